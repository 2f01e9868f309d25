// vtbl-tool describe and check: a table's files read through the engine's lower layers, opened
// read-only, so that damage the dataset would repair or refuse is seen as it lies on disk (the
// check itself is the engine's table check, VTblCheck.h).
#include "vaulttable/VTblCheck.h"

#include <memory>

#include "VtblToolSupport.h"
#include "storage/VTblFileManage.h"
#include "vaulttable/VTblIndex.h"
#include "vaulttable/VTblTableFile.h"

namespace hf::vtbl_tool {

namespace {

// Converts the table-encoded text with FromTable and wraps it in double quotes.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  quoted += FromTable(text);
  quoted += '"';
  return quoted;
}

}  // namespace

// Checks the table named in the second argument, or else every vault table VaultTablesOf finds in
// DEST. The password callback is asked per table. Problems are printed with their table's name,
// and their total sets the exit code, e.g. three clean tables print "DEST: 3 tables checked, no
// problems found".
int Check(const Arguments& args, const VtblToolEnv& env, std::ostream& out) {
  const Destination dest = ResolveDestination(args.positional[0]);
  std::unique_ptr<TAbstractPlainFileSystem> files = OpenForReading(dest, env);
  std::vector<std::string> tables;
  if (args.positional.size() > 1)
    tables.push_back(ToTable(args.positional[1]));
  else
    tables = VaultTablesOf(*files);
  size_t found = 0;
  for (const std::string& table : tables) {
    VTblCheckReport report;
    try {
      report = CheckVaultTable(*files, table,
                               [&env](const std::string& t) { return TablePassword(env, t); });
    } catch (const EVTblCheckOpen& e) {
      // Any failure to open a table here becomes a usage exit with the VTBL_PASSWORD hint, and the
      // remaining tables are not checked.
      throw ToolError(kExitUsage, std::string(e.what()) + " (set VTBL_PASSWORD)");
    }
    for (const std::string& p : report.problems) out << FromTable(table) << ": " << p << "\n";
    for (const std::string& n : report.notes) out << FromTable(table) << ": note: " << n << "\n";
    found += report.problems.size();
  }
  if (found == 0) {
    out << dest.path << ": " << tables.size() << (tables.size() == 1 ? " table" : " tables")
        << " checked, no problems found\n";
    return kExitOk;
  }
  out << dest.path << ": " << found << (found == 1 ? " problem" : " problems") << " found\n";
  return kExitFailure;
}

// Opens one table read-only and prints its header, each field with its offset, each index, and the
// blob store when there is one. A bad password is a usage error; any other open failure is exit 1.
int Describe(const Arguments& args, const VtblToolEnv& env, std::ostream& out) {
  const Destination dest = ResolveDestination(args.positional[0]);
  std::unique_ptr<TAbstractPlainFileSystem> files = OpenForReading(dest, env);
  const std::string table = ToTable(args.positional[1]);
  std::unique_ptr<VTblReadOnlyTable> opened;
  try {
    opened = std::make_unique<VTblReadOnlyTable>(
        *files, table, [&env](const std::string& t) { return TablePassword(env, t); });
  } catch (const EVTblCheckOpen& e) {
    if (e.BadPassword())
      throw ToolError(kExitUsage, std::string(e.what()) + " (set VTBL_PASSWORD)");
    throw ToolError(kExitFailure, e.what());
  }
  VTblReadOnlyTable& t = *opened;
  const VTblTableHeader& h = t->Header();
  const VTblRecordLayout& layout = t->Layout();
  out << "table " << FromTable(table) << ": format " << VersionText(h.version)
      << (t->OldLayout() ? ", old layout" : ", current layout") << ", " << h.RecordCount
      << " records of " << layout.RecordSize() << " bytes from byte " << t->DataStart() << "\n";
  out << "record id " << Quoted(h.recordIdName) << " ("
      << (h.recordIdMarker == kRecordIdVisible ? "visible" : "hidden") << "), last "
      << h.lastRecordId << ", change stamp " << h.changeStamp << "\n";
  out << "blob compression " << int(h.blobCompression) << ", "
      << (h.encrypted ? "encrypted" : "not encrypted") << "\n";
  for (int i = 0; i < layout.FieldCount(); ++i) {
    const VTblFieldHeader& f = layout.Field(i);
    out << "field " << i << " " << FromTable(f.name) << ": type " << int(f.type) << ", size "
        << f.size << ", offset " << layout.Offset(i) << (f.required ? ", required" : "") << "\n";
  }
  VTblIndexes& indexes = t->Indexes();
  // Definitions and index headers are read by the same position i, up to indexes.Count().
  const std::vector<VTblIndexDefinition> defs = indexes.IndexDefinitions(false);
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const VTblIndexDefinition& d = defs[size_t(i)];
    out << "index " << i << " " << FromTable(d.name) << ": fields " << FromTable(d.fields);
    if (!d.descendingFields.empty()) out << ", descending " << FromTable(d.descendingFields);
    if (!d.caseInsensitiveFields.empty())
      out << ", ignoring case " << FromTable(d.caseInsensitiveFields);
    out << ", options " << int(indexes.Header(i).options) << "\n";
  }
  // The blob line is printed only when the layout has blob fields.
  if (layout.HasBlobFields()) {
    const TVaultBLOBStore& blobs = t->BLOBs();
    out << "blob files: " << layout.BlobFieldCount() << " fields, block size " << blobs.BlockSize()
        << ", " << blobs.BlockCount() << " blocks, " << blobs.FreeList().size() << " free runs\n";
  }
  return kExitOk;
}

}  // namespace hf::vtbl_tool
