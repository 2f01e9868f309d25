#include "update/Editions.h"

#include <optional>

#include "platform/Registry.h"

namespace hf {
namespace {

constexpr std::array<Edition, 9> kEditions = {{
    {EditionId::e2001, "2001", "SOFTWARE\\hintfolio\\Base2001", StorageKind::TableFiles,
     " Hintfolio-Database 2001", nullptr},
    {EditionId::e2002v1, "2002v1", "SOFTWARE\\hintfolio\\Base2002", StorageKind::TableFiles,
     " Hintfolio-Database 2002 v1.0", nullptr},
    {EditionId::e2002v2, "2002v2", "SOFTWARE\\hintfolio\\Base20022", StorageKind::TableFiles,
     " Hintfolio-Database 2002 v2.0", nullptr},
    // The 2003 title ends in a small letter o, not a zero.
    {EditionId::e2003, "2003", "SOFTWARE\\hintfolio\\Base2003", StorageKind::Container,
     " Hintfolio-Database 2003", "Hintfolio-DataBase 2003 v1.o"},
    {EditionId::e2004, "2004", "SOFTWARE\\hintfolio\\Base2004", StorageKind::Container,
     " Hintfolio-Database 2004", "Hintfolio-DataBase 2004"},
    {EditionId::e2005, "2005", "SOFTWARE\\hintfolio\\Base2005", StorageKind::Container,
     " Hintfolio-Database 2005", "Hintfolio-DataBase 2005"},
    {EditionId::e2006, "2006", "SOFTWARE\\hintfolio\\Base2006", StorageKind::Container,
     " Hintfolio-Database 2006", "Hintfolio-DataBase 2006"},
    {EditionId::e2007, "2007", "SOFTWARE\\hintfolio\\Base2007", StorageKind::Container,
     " Hintfolio-Database 2007", "Hintfolio-DataBase 2007"},
    {EditionId::e2008, "2008", "SOFTWARE\\hintfolio\\Base2008", StorageKind::Container,
     " Hintfolio-Database 2008", "Hintfolio-DataBase 2008"},
}};

struct ProbeFailed {};

// A string value: missing or without data reads as empty text; data of another type fails.
std::string ReadString(const RegistryKey* key, const char* name) {
  if (!key) return "";
  std::optional<RegistryValue> v = key->Value(name);
  if (!v || v->data.empty()) return "";
  if (v->type != kRegSz && v->type != kRegExpandSz) throw ProbeFailed{};
  return v->Text();
}

// A 32-bit integer value: must exist, be of the dword type and hold four bytes.
void ReadInteger(const RegistryKey* key, const char* name) {
  if (!key) throw ProbeFailed{};
  std::optional<RegistryValue> v = key->Value(name);
  if (!v || v->type != kRegDword || v->data.size() != 4) throw ProbeFailed{};
}

}  // namespace

const std::array<EditionId, 9> kMainWindowProbeOrder = {
    EditionId::e2001, EditionId::e2002v1, EditionId::e2002v2, EditionId::e2003, EditionId::e2004,
    EditionId::e2005, EditionId::e2006,   EditionId::e2007,   EditionId::e2008};

const std::array<EditionId, 9> kStartDialogProbeOrder = {
    EditionId::e2001, EditionId::e2002v2, EditionId::e2003, EditionId::e2004, EditionId::e2005,
    EditionId::e2006, EditionId::e2007,   EditionId::e2008, EditionId::e2002v1};

const std::array<Edition, 9>& Editions() { return kEditions; }

const Edition& EditionOf(EditionId id) { return kEditions[static_cast<size_t>(id)]; }

ProbeResult ProbeEdition(Registry& registry, const Edition& edition) noexcept {
  ProbeResult r;
  try {
    // Opening never creates the key: a missing key is the "creating it is refused" case, where
    // the strings read empty and the integer read fails.
    std::unique_ptr<RegistryKey> key = registry.OpenLocalMachineKey(edition.key);
    r.tabelle = ReadString(key.get(), "Tabelle");
    r.pfad = ReadString(key.get(), "Pfad");
    r.folder = ReadString(key.get(), "Cheat");
    ReadInteger(key.get(), "Zahl");
    r.installed = true;
  } catch (...) {
    r = ProbeResult{};
  }
  return r;
}

}  // namespace hf
