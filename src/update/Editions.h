// The installed database editions: the nine kinds the cheat database program comes in, where each
// records itself in the registry, and the probe that decides whether one is installed and where
// its files are.
#pragma once

#include <array>
#include <string>

namespace hf {

class Registry;

enum class EditionId { e2001, e2002v1, e2002v2, e2003, e2004, e2005, e2006, e2007, e2008 };

enum class StorageKind {
  TableFiles,  // flat-file tables in the database folder
  Container,   // one encrypted container file "hintfolio.edb"
};

struct Edition {
  EditionId id;
  const char* cliName;      // "2001", "2002v1", "2002v2", "2003" ... "2008"
  const char* key;          // below HKEY_LOCAL_MACHINE
  StorageKind storage;
  const char* rowCaption;   // the row of the installed panel
  const char* windowTitle;  // of the running database program; nullptr: not looked for
};

// The nine editions in the order of the table that defines them.
const std::array<Edition, 9>& Editions();
const Edition& EditionOf(EditionId id);

// Probe orders: the main window's (also the CLI's) and the start dialog's.
extern const std::array<EditionId, 9> kMainWindowProbeOrder;
extern const std::array<EditionId, 9> kStartDialogProbeOrder;

struct ProbeResult {
  bool installed = false;
  std::string folder;   // "Cheat": the database folder as stored, ending with a separator
  std::string tabelle;  // read, not used
  std::string pfad;     // read, not used
};

// The probe: opens the edition's key (never creating it), reads "Tabelle", "Pfad" and "Cheat" as
// strings (missing or empty: empty text; present with a type other than string or expandable
// string: absent) and "Zahl" as a 32-bit integer (missing, unreadable or of another type:
// absent). Every failure, a registry that throws included, means "absent"; nothing is reported.
ProbeResult ProbeEdition(Registry& registry, const Edition& edition) noexcept;

}  // namespace hf
