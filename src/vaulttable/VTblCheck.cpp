/*
 * Checks one table of a store and collects findings as UTF-8 sentences. CheckVaultTable first
 * decodes T.dat's raw bytes in ReadTableFile and stops there if the table cannot be examined
 * further. It then reads T.idx whole before any open can rebuild it, and opens the table read-only
 * through VTblReadOnlyTable. On that open table it runs CheckRecords, CheckIndexFile and, for
 * tables with blob fields, CheckBlobs. Every step appends to the same problems and notes vectors
 * of the report. Only a wrong table password leaves as an exception; any other failed open becomes
 * one problem.
 */
#include "vaulttable/VTblCheck.h"

#include <algorithm>
#include <map>
#include <optional>
#include <span>

#include "dataset/Stream.h"
#include "platform/ByteOrder.h"
#include "platform/Cp1252.h"
#include "storage/VTblFileManage.h"
#include "vaulttable/VTblIndex.h"
#include "vaulttable/VTblIndexFile.h"
#include "vaulttable/VTblTableFile.h"

namespace hf {

namespace {

// Tables whose format version is below this get a "must be converted" problem and no further
// checks, once their lengths have been checked.
constexpr double kConvertedFrom = 2.199;
// A blob compression level above this is recorded as a problem, but the check goes on.
constexpr int32_t kMaxCompressionLevel = 3;

// Names go into findings in double quotes, converted from CP1252 so that every finding is UTF-8.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  quoted += Cp1252ToUtf8(text);
  quoted += '"';
  return quoted;
}

// A whole file of the store, read-only; none when it cannot be read.
std::optional<std::vector<uint8_t>> ReadWhole(TAbstractPlainFileSystem& files,
                                              const std::string& name) {
  // A missing file gives no value, and an empty file gives an empty vector, so callers can tell
  // the two apart. Errors from opening or reading propagate to the caller.
  if (!files.Exists(name)) return std::nullopt;
  TAbstractFile* f = files.OpenFile(name, false, true, false);
  // The guard closes the file on every exit, including when GetSize, Seek or ReadBuffer throws.
  struct CloseOnExit {
    TAbstractPlainFileSystem& fs;
    TAbstractFile* file;
    ~CloseOnExit() { fs.CloseFile(file); }
  } close{files, f};
  std::vector<uint8_t> bytes(size_t(f->GetSize()));
  f->Seek(0, 0);
  // A zero-length file skips the read and returns an empty vector.
  if (!bytes.empty()) f->ReadBuffer(bytes.data(), int32_t(bytes.size()));
  return bytes;
}

// What T.dat says of itself, read from its bytes.
struct TableFile {
  VTblTableHeader header;
  // Set from the version probe; it picks the header layout and the width of the field-name slot.
  bool oldLayout = false;
  // Always engaged when ReadTableFile returns a value.
  std::optional<VTblRecordLayout> layout;
};

// Reads T.dat's header and field headers; every fault is a problem. None when the table cannot
// be looked at further.
std::optional<TableFile> ReadTableFile(TAbstractPlainFileSystem& files, const std::string& table,
                                       std::vector<std::string>& problems,
                                       std::vector<std::string>& notes) {
  std::optional<std::vector<uint8_t>> bytes;
  try {
    bytes = ReadWhole(files, table + ".dat");
  } catch (const std::exception& e) {
    problems.push_back(table + ".dat cannot be read: " + EngineErrorText(e));
    return std::nullopt;
  }
  if (!bytes) {
    problems.push_back("there is no table " + Quoted(table) + " (no " + table + ".dat)");
    return std::nullopt;
  }
  const int64_t size = int64_t(bytes->size());
  // The probe gets at most the first 276 bytes plus the full length.
  const VTblVersionProbe probe =
      ProbeTableVersion(bytes->data(), std::min<int64_t>(size, 276), size);
  const VTblHeaderLayout& l = TableHeaderLayout(probe.old);
  // The length is checked before decoding, so DecodeTableHeader stays inside the buffer.
  if (size < l.size) {
    problems.push_back(table + ".dat is too short for a table header");
    return std::nullopt;
  }
  TableFile t;
  t.oldLayout = probe.old;
  t.header = DecodeTableHeader(bytes->data(), probe.old);
  // The probed version replaces the decoded one.
  t.header.version = probe.version;
  // Accepted versions run from 1 to 4.5 inclusive, and 4.5 is the version the engine writes.
  if (t.header.version < 1 || t.header.version > 4.5) {
    problems.push_back(table + ".dat has format version " + VersionText(t.header.version) +
                       ", which this engine cannot read");
    return std::nullopt;
  }
  // Negative counts stop the check here, before any size is computed from them.
  if (t.header.fieldCount < 0 || t.header.RecordCount < 0) {
    problems.push_back(table + ".dat counts " + std::to_string(t.header.fieldCount) +
                       " fields and " + std::to_string(t.header.RecordCount) + " records");
    return std::nullopt;
  }
  const int32_t fieldBytes = FieldHeaderBytes(l.nameSlot);
  // Computed in 64 bits so a huge field count cannot overflow. For example, 3 fields give l.size +
  // 3 * fieldBytes.
  const int64_t fieldsEnd = l.size + int64_t(t.header.fieldCount) * fieldBytes;
  if (fieldsEnd > size) {
    problems.push_back(table + ".dat ends inside its field headers");
    return std::nullopt;
  }
  std::vector<VTblFieldHeader> fields;
  for (int32_t i = 0; i < t.header.fieldCount; ++i)
    fields.push_back(
        DecodeFieldHeader(bytes->data() + l.size + size_t(i) * size_t(fieldBytes), l.nameSlot));
  try {
    // The layout constructor throws on field headers that cannot describe a record, and the throw
    // becomes a problem.
    t.layout.emplace(std::move(fields), t.header.version);
  } catch (const std::exception& e) {
    problems.push_back("the field headers cannot form a record: " + EngineErrorText(e));
    return std::nullopt;
  }
  if (t.header.blobCompression > kMaxCompressionLevel)
    problems.push_back("blob compression level " + std::to_string(t.header.blobCompression) +
                       " is not one of 0 to 3");
  // For example, fieldsEnd 1000 and 10 records of 50 bytes give 1500. A file of 1480 bytes is a
  // problem; one of 1520 bytes gives a note about 20 extra bytes.
  const int64_t expected = fieldsEnd + int64_t(t.header.RecordCount) * t.layout->RecordSize();
  if (size < expected) {
    problems.push_back(table + ".dat holds " + std::to_string(size) + " bytes, fewer than its " +
                       std::to_string(t.header.RecordCount) + " records need (" +
                       std::to_string(expected) + ")");
    return std::nullopt;
  }
  if (size > expected)
    notes.push_back(table + ".dat is " + std::to_string(size - expected) +
                    " bytes longer than its records (records a write did not count yet; they are "
                    "cut when the table is next opened for writing)");
  // The conversion check comes after the length checks, so an old table still gets its length
  // findings.
  if (t.header.version < kConvertedFrom) {
    problems.push_back("format " + VersionText(t.header.version) +
                       " must be converted: open the table once for writing; it is not checked "
                       "further");
    return std::nullopt;
  }
  return t;
}

// A view of one record's bytes in the manager's cache, RecordSize bytes long.
std::span<const uint8_t> RecordOf(TVaultDataManager& t, int32_t recNo) {
  return {t.Cache()->RecordAddress(recNo), size_t(t.RecordSize())};
}

void CheckRecords(TVaultDataManager& t, std::vector<std::string>& problems) {
  // Maps each id to the first record number that holds it.
  std::map<uint32_t, int32_t> ids;
  const uint32_t last = uint32_t(t.Header().lastRecordId);
  for (int32_t r = 0; r < t.RecordCount(); ++r) {
    uint32_t id = 0;
    try {
      id = GetRecordId(RecordOf(t, r), t.Layout());
    } catch (const std::exception& e) {
      problems.push_back("record " + std::to_string(r) + " cannot be read: " + EngineErrorText(e));
      continue;
    }
    if (id > last)
      problems.push_back("record " + std::to_string(r) + " has the id " + std::to_string(id) +
                         ", above the last id handed out (" + std::to_string(last) + ")");
    // emplace keeps the first holder, so each later duplicate is reported against that first
    // record.
    auto [it, fresh] = ids.emplace(id, r);
    if (!fresh)
      problems.push_back("records " + std::to_string(it->second) + " and " + std::to_string(r) +
                         " have the same id " + std::to_string(id));
  }
}

// T.idx as it lies on disk: the head, the headers, and each array a permutation of the record
// numbers in the order of its key (under this engine's comparison).
// `bytes`: T.idx as read before the table was opened (none when it is missing).
void CheckIndexFile(const std::optional<std::vector<uint8_t>>& bytes, TVaultDataManager& t,
                    std::vector<std::string>& problems, std::vector<std::string>& notes) {
  const std::string name = t.TableName() + ".idx";
  const std::string lost = " (taken as lost: only the default indexes are made again)";
  // A missing T.idx is reported as a problem rather than a note.
  if (!bytes) {
    problems.push_back(name +
                       " is missing (the indexes are made again when the table is next "
                       "opened for writing)");
    return;
  }
  // The head is decoded only once the buffer is known to hold it.
  if (bytes->size() < size_t(kIndexFileHeadSize)) {
    problems.push_back(name + " is shorter than its head" + lost);
    return;
  }
  const VTblIndexFileHead head = DecodeIndexFileHead(bytes->data());
  if (head.indexCount <= 0) {
    problems.push_back(name + " holds no index" + lost);
    return;
  }
  const VTblRecordLayout& layout = t.Layout();
  const VTblIndexFileLayout fileLayout = IndexFileLayout(t.OldLayout(), t.Header().version);
  const int64_t fields = layout.FieldCount();
  std::vector<IndexHeaderType> headers;
  size_t pos = kIndexFileHeadSize;
  for (int32_t i = 0; i < head.indexCount; ++i) {
    IndexHeaderType h;
    // DecodeIndexHeader advances pos, so the arrays start where the last header ends. The bound
    // passed grows with the field count: 4 fields give 5 * 5 * 10 = 250.
    if (!DecodeIndexHeader(*bytes, pos, fileLayout, (fields + 1) * (fields + 1) * 10, h)) {
      problems.push_back(name + ": index header " + std::to_string(i) + " cannot be read" + lost);
      return;
    }
    // The record-id field number is allowed even though it lies outside 0 to fields-1. Every other
    // number must name an existing field of an orderable type.
    for (int32_t no : h.fieldNumbers)
      if (no != kRecordIdFieldNo &&
          (no < 0 || no >= fields || !IsIndexFieldType(uint8_t(layout.Field(no).type)))) {
        problems.push_back("index " + Quoted(h.name) +
                           " names a field the table does not have or cannot order" + lost);
        return;
      }
    headers.push_back(std::move(h));
  }

  // A stamp one below the table's is how this engine saves arrays over text keys; any other
  // unequal stamp means the table changed after its indexes were last saved, which is what a
  // write cut short between T.dat and T.idx leaves: a note.
  const int32_t count = t.RecordCount();
  const int32_t stamp = t.Header().changeStamp;
  const bool textKey = std::any_of(headers.begin(), headers.end(),
                                   [&layout](const auto& h) { return HasTextKey(h, layout); });
  const bool stampAsSaved =
      head.changeStamp == stamp || head.changeStamp == IndexFileStamp(stamp, count, textKey);
  if (!stampAsSaved)
    notes.push_back(name + " was saved at change stamp " + std::to_string(head.changeStamp) +
                    ", the table is at " + std::to_string(stamp) +
                    ": the table changed after its indexes were saved (each index is checked "
                    "against the records, and rebuilt where it disagrees, when the table is "
                    "opened)");
  // An empty table has no arrays to check.
  if (count == 0) return;
  // One array of 4-byte entries per header, stored back to back. For example, 3 indexes and 100
  // records need 1200 bytes after the headers. A short file is a problem only when the stamp
  // matched; otherwise the note above already covers it.
  if (uint64_t(bytes->size() - pos) < uint64_t(count) * 4 * headers.size()) {
    if (stampAsSaved)
      problems.push_back(name +
                         " ends before its index arrays (they are rebuilt when the table "
                         "is opened)");
    return;
  }
  const std::string rebuilt = "; the index is rebuilt when the table is opened";
  // A single buffer is reused for each index in header order.
  std::vector<int32_t> entries(static_cast<size_t>(count));
  for (const IndexHeaderType& h : headers) {
    for (int32_t k = 0; k < count; ++k, pos += 4) entries[size_t(k)] = GetI32(bytes->data() + pos);
    // An entry out of range or repeated is reported, and `continue` skips the order check so
    // RecordOf is never given a bad record number.
    const int32_t bad = FirstNonPermutationEntry(entries, count);
    if (bad >= 0) {
      const int32_t n = entries[size_t(bad)];
      problems.push_back("index " + Quoted(h.name) + ": entry " + std::to_string(bad) +
                         " holds record " + std::to_string(n) +
                         (n < 0 || n >= count ? ", which is not in the table"
                                              : ", which an earlier entry holds already") +
                         rebuilt);
      continue;
    }
    // Keys are compared on the cached record bytes. The result is the later entry of the first
    // unordered pair, hence `disorder - 1` in the message.
    const int32_t disorder = FirstOutOfOrderEntry(
        entries, [&t](int32_t recNo) { return RecordOf(t, recNo); }, layout, IndexKeyDef(h));
    if (disorder >= 0)
      problems.push_back("index " + Quoted(h.name) + ": entries " + std::to_string(disorder - 1) +
                         " and " + std::to_string(disorder) +
                         " are out of order under this engine's comparison" + rebuilt);
  }
}

// Every blob block belongs to at most one value or free run and lies inside T.bdf; every value
// reads back with its checksum.
void CheckBlobs(TVaultDataManager& t, std::vector<std::string>& problems) {
  const VTblRecordLayout& layout = t.Layout();
  const TVaultBLOBStore& blobs = t.BLOBs();
  // A mismatch is reported, and the loop below walks only the smaller of the two counts.
  if (blobs.RecordCount() != t.RecordCount())
    problems.push_back(t.TableName() + ".bif holds the blob headers of " +
                       std::to_string(blobs.RecordCount()) + " records, the table has " +
                       std::to_string(t.RecordCount()));
  // Counts the uses of each block of T.bdf.
  std::vector<uint8_t> owners(size_t(blobs.BlockCount()), 0);
  const auto mark = [&](const TaaBLOBPart& run, const std::string& owner) {
    // The loop runs in 64 bits so StartBlock + BlockCount cannot overflow. The first block outside
    // the file ends that run with a single problem.
    for (int64_t b = run.StartBlock; b < int64_t(run.StartBlock) + run.BlockCount; ++b) {
      if (b < 0 || b >= blobs.BlockCount()) {
        problems.push_back(owner + ": block " + std::to_string(b) + " lies beyond " +
                           t.TableName() + ".bdf");
        return;
      }
      // The post-increment fires only on a block's second use, so a block used three times gives
      // one problem.
      if (owners[size_t(b)]++ == 1)
        problems.push_back(owner + ": block " + std::to_string(b) + " is used twice");
    }
  };
  const int32_t records = std::min(blobs.RecordCount(), t.RecordCount());
  for (int32_t r = 0; r < records; ++r) {
    // Counts blob fields only, giving the position of this field among the record's blob headers.
    int32_t ordinal = 0;
    for (int f = 0; f < layout.FieldCount(); ++f) {
      if (!IsBlobFieldType(uint8_t(layout.Field(f).type))) continue;
      const std::string owner =
          "record " + std::to_string(r) + ", field " + Quoted(layout.Field(f).name);
      for (const TaaBLOBPart& run : blobs.Header(r, ordinal).Runs) mark(run, owner);
      ++ordinal;
      try {
        TMemoryStream stream;
        // The value is read into memory just to see whether it reads back; any throw, including a
        // checksum error, becomes the finding.
        t.ReadBLOBValue(&stream, f, r);
      } catch (const std::exception& e) {
        problems.push_back(owner + ": the value cannot be read: " + EngineErrorText(e));
      }
    }
  }
  // The free list is marked after all values, so a free run overlapping a value is reported under
  // "the free list".
  for (const TaaBLOBPart& run : blobs.FreeList()) mark(run, "the free list");
}

}  // namespace

std::string EngineErrorText(const std::exception& e) {
  std::string text = e.what();
  // Strips the 9-character "Error in " prefix.
  if (text.rfind("Error in ", 0) == 0) text.erase(0, 9);
  // "Class.Operation - what happened": the sentence is what happened.
  const size_t dash = text.find(" - ");
  if (dash != std::string::npos) {
    const std::string head = text.substr(0, dash);
    // Only a head without spaces and with a dot is taken as Class.Operation. For example,
    // "TVaultDataManager.OpenTable - x" becomes "x", while "Table is corrupted - blob ..." stays
    // whole.
    if (head.find(' ') == std::string::npos && head.find('.') != std::string::npos)
      text.erase(0, dash + 3);
  }
  return Cp1252ToUtf8(text);
}

VTblReadOnlyTable::VTblReadOnlyTable(TAbstractPlainFileSystem& files, const std::string& table,
                                     const VTblPasswordSource& password)
    : manager_(table, files) {
  // Read-only must be set before the first connect.
  link_.readOnly = true;
  int status = manager_.ConnectDataset(link_);
  // An enciphered table refuses an empty password before it reads any record.
  if (status == TVaultDataManager::kConnectBadPassword && password) {
    link_.password = password(table);
    if (!link_.password.empty()) status = manager_.ConnectDataset(link_);
  }
  switch (status) {
    case TVaultDataManager::kConnectOk:
      return;
    case TVaultDataManager::kConnectNoTable:
      throw EVTblCheckOpen("there is no table " + Quoted(table), false);
    case TVaultDataManager::kConnectBadPassword:
      throw EVTblCheckOpen("the table password does not open table " + Quoted(table), true);
    case TVaultDataManager::kConnectFilesMissing:
      throw EVTblCheckOpen(
          "some files of table " + Quoted(table) + " are missing or cannot be opened", false);
    // Any other status is reported as damaged blob information.
    default:
      throw EVTblCheckOpen("the blob information of table " + Quoted(table) + " cannot be read (" +
                               Cp1252ToUtf8(table) + ".bif is damaged)",
                           false);
  }
}

// Runs only for a table whose constructor returned, that is, one that connected.
VTblReadOnlyTable::~VTblReadOnlyTable() {
  manager_.DisconnectDataset(link_);
}

VTblCheckReport CheckVaultTable(TAbstractPlainFileSystem& files, const std::string& table,
                                const VTblPasswordSource& password) {
  VTblCheckReport report;
  std::vector<std::string>& problems = report.problems;
  const std::optional<TableFile> file = ReadTableFile(files, table, problems, report.notes);
  // Without a readable T.dat, only its problems are reported.
  if (!file) return report;
  // The index file is read as it lies, before the open could rebuild anything.
  std::optional<std::vector<uint8_t>> index;
  try {
    // A read failure here ends the check before the table is opened.
    index = ReadWhole(files, table + ".idx");
  } catch (const std::exception& e) {
    problems.push_back(table + ".idx cannot be read: " + EngineErrorText(e));
    return report;
  }
  try {
    // The table stays open for all checks and is disconnected when the try block ends.
    VTblReadOnlyTable t(files, table, password);
    CheckRecords(*t, problems);
    CheckIndexFile(index, *t, problems, report.notes);
    if (t->Layout().HasBlobFields()) CheckBlobs(*t, problems);
  } catch (const EVTblCheckOpen& e) {
    // A wrong password goes to the caller; every other open failure becomes one problem.
    if (e.BadPassword()) throw;
    problems.push_back(e.what());
  }
  return report;
}

std::vector<std::string> VaultTablesOf(TAbstractPlainFileSystem& files) {
  std::vector<std::string> names;
  files.List(".dat", names);
  // Sorted, so the order does not depend on how the file system lists names.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace hf
