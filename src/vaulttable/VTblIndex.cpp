/*
 * Keeps the table's indexes, each a header of key fields, an array of record numbers in key order,
 * a built flag and, when the key allows, a store of byte sort keys per record so comparisons run
 * on keys in memory rather than on cached records. Arrays are sorted when first needed
 * (EnsureBuilt, BuildIndex, Sort) and kept up by RecordAppended, RecordChanging and
 * RecordDeleting; an index whose upkeep cannot be done in place is marked unbuilt and sorted again
 * at its next use. LoadIndexes reads the index file, keeping an array only when it holds each
 * record once and, where its order is in doubt, passes an order check; a lost file is replaced by
 * default indexes. SaveIndexes writes headers and then arrays, skips temporary indexes, and notes
 * the stamp it saved for so FileIsCurrent can answer. Searches (probes, key ranges, MatchRecords)
 * run over built arrays, and the public methods take the table lock first.
 */
#include "vaulttable/VTblIndex.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <numeric>
#include <random>
#include <stdexcept>
#include <utility>

#include "dataset/DbCommon.h"
#include "platform/ByteOrder.h"
#include "storage/VTblEngineConst.h"
#include "storage/VTblFileManage.h"
#include "vaulttable/VTblConst.h"
#include "vaulttable/VTblDataManager.h"
#include "vaulttable/VTblExcept.h"

namespace hf {

namespace {

// Passed to EVTblException, with the table's name, when Record or FillKeys find the table has no
// record cache.
constexpr int32_t kErrTableNotOpened = 7;
// The longest index name a name slot holds.
constexpr size_t kMaxIndexName = 255;
// The name slot's limit when the table uses the old layout (OldLayout()); MakeIndexHeader,
// MakeDefaultIndexes and ConvertIndexes choose between this and kMaxIndexName.
constexpr size_t kMaxOldIndexName = 20;

// Used by MakeIndexHeader to decide, field by field, whether a key field is named in the
// descending or the case-insensitive list.
bool ContainsIgnoringCase(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(),
                     [&name](const std::string& n) { return SameText(n, name); });
}

// Order counts: "a;b" and "b;a" differ, and lists of different lengths never match.
bool SameListIgnoringCase(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](const std::string& x, const std::string& y) { return SameText(x, y); });
}

// Names separated by "," or ";", blanks around them trimmed; empty names are skipped, so an empty
// list has no names.
std::vector<std::string> SplitNames(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  // Looping while start <= size lets the piece after a trailing separator be read too; e.g. "A,
  // b;;c;" gives A, b and c, because the pieces between ";;" and after the last ";" hold no
  // non-blank character.
  while (start <= list.size()) {
    size_t end = list.find_first_of(",;", start);
    if (end == std::string::npos) end = list.size();
    std::string name = list.substr(start, end - start);
    const size_t first = name.find_first_not_of(" \t");
    if (first != std::string::npos) {
      const size_t last = name.find_last_not_of(" \t");
      names.push_back(name.substr(first, last - first + 1));
    }
    // One past the separator; after the last piece this passes list.size() and ends the loop.
    start = end + 1;
  }
  return names;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string joined;
  // Gives back what SplitNames splits only for names without "," ";" or blanks at their ends,
  // which is why ChooseIndex checks that before comparing names directly.
  for (const std::string& n : names) joined += (joined.empty() ? "" : ";") + n;
  return joined;
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

bool IsDateOrTime(TFieldType type) {
  return type == ftDate || type == ftTime || type == ftDateTime;
}

// One generator for all callers, seeded once; the mutex serializes draws. The number drawn in 0 ..
// INT32_MAX - 1 is appended to the temporary prefix, and CreateTemporaryIndex draws again while
// the name is in use.
std::string RandomTemporaryName() {
  static std::mutex lock;
  static std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int32_t> draw(0, std::numeric_limits<int32_t>::max() - 1);
  std::lock_guard guard(lock);
  return vtbl::kTemporaryIndexPrefix + std::to_string(draw(random));
}

// SaveIndexes and AnyTextKey pass over indexes whose name starts with "$".
bool IsTemporary(const std::string& name) {
  return !name.empty() && name[0] == '$';
}

}  // namespace

// Field numbers outside the layout, kRecordIdFieldNo among them, never count as text.
bool HasTextKey(const IndexHeaderType& h, const VTblRecordLayout& layout) {
  return std::any_of(h.fieldNumbers.begin(), h.fieldNumbers.end(), [&layout](int32_t no) {
    return no >= 0 && no < layout.FieldCount() && IsStringFieldType(uint8_t(layout.Field(no).type));
  });
}

// With a text key and at least two records the stamp written is the table's minus one, computed
// unsigned so it wraps (INT32_MIN gives INT32_MAX) rather than overflowing; LoadFromFile then sees
// the stamps differ and checks the order again. E.g. stamp 42, 100 records, a string key: 41. With
// 0 or 1 record no order can be wrong and the stamp is kept.
int32_t IndexFileStamp(int32_t tableStamp, int32_t recordCount, bool textKey) {
  return textKey && recordCount >= 2 ? int32_t(uint32_t(tableStamp) - 1u) : tableStamp;
}

// Turns a stored header into the definition used by CompareRecordKeys and the sort key functions:
// each field's number, direction and case bit, plus the two all- flags.
VTblKeyDef IndexKeyDef(const IndexHeaderType& h) {
  VTblKeyDef key;
  key.allCaseInsensitive = h.allCaseInsensitive != 0;
  key.allDescending = h.allDescending != 0;
  for (int32_t i = 0; i < h.FieldCount(); ++i)
    key.fields.push_back({h.fieldNumbers[size_t(i)], h.Ascending(i), h.CaseInsensitive(i)});
  return key;
}

// The first position k whose record sorts strictly before the one at k - 1, or -1; equal
// neighbours pass. The previous record is copied so it outlives the next call to `record`.
int32_t FirstOutOfOrderEntry(std::span<const int32_t> records,
                             const std::function<std::span<const uint8_t>(int32_t)>& record,
                             const VTblRecordLayout& layout, const VTblKeyDef& key) {
  std::vector<uint8_t> previous;
  for (size_t k = 0; k < records.size(); ++k) {
    const std::span<const uint8_t> current = record(records[k]);
    if (k > 0 && CompareRecordKeys(previous, current, layout, key) > 0) return int32_t(k);
    previous.assign(current.begin(), current.end());
  }
  return -1;
}

// ---- The table ----------------------------------------------------------------------------------

TVaultDataManager& VTblIndexes::Table() const {
  // Every method reaches the table through here, so use before attachment throws rather than
  // dereferencing null.
  if (!table_) throw std::logic_error("VTblIndexes used before it was attached to its table");
  return *table_;
}

// A view into the record cache; callers that must keep a record across further reads take
// CopyRecord instead (the pivot in Sort, the keys in RecordDeleting).
std::span<const uint8_t> VTblIndexes::Record(int32_t recNo) const {
  TVaultDataManager& t = Table();
  if (!t.Cache()) throw EVTblException(kErrTableNotOpened, {}, {t.TableName()});
  if (recNo < 0 || recNo >= t.RecordCount())
    throw std::out_of_range("record number outside the table");
  return {t.Cache()->RecordAddress(recNo), size_t(t.Layout().RecordSize())};
}

std::vector<uint8_t> VTblIndexes::CopyRecord(int32_t recNo) const {
  std::span<const uint8_t> r = Record(recNo);
  return {r.begin(), r.end()};
}

// ---- Sort keys ----------------------------------------------------------------------------------

void VTblIndexes::SortKeys::Clear() {
  arena_.clear();
  offsets_.clear();
  sizes_.clear();
  unused_ = 0;
}

// Keys live in one byte arena, located by offsets_ and sizes_ per record number. `recNo` either
// replaces an existing key or, when it equals Count(), appends one, so keys must be added in
// record order with no gaps. A key no longer than the old one is written over it; a longer one
// goes to the arena's end.
void VTblIndexes::SortKeys::Set(int32_t recNo, std::string_view key) {
  if (recNo < 0 || recNo > Count()) throw std::out_of_range("sort key of a record number");
  if (recNo == Count()) {
    offsets_.push_back(arena_.size());
    sizes_.push_back(uint32_t(key.size()));
    arena_.insert(arena_.end(), key.begin(), key.end());
    return;
  }
  const size_t r = size_t(recNo);
  if (key.size() <= sizes_[r]) {
    // In place; the bytes it no longer needs stay unused.
    std::copy(key.begin(), key.end(), arena_.begin() + ptrdiff_t(offsets_[r]));
    unused_ += sizes_[r] - key.size();
    sizes_[r] = uint32_t(key.size());
    return;
  }
  // The old slot is dead from here on, whether or not compaction runs.
  unused_ += sizes_[r];
  // Compacts when more than half the arena is dead; e.g. 1000 bytes with 600 unused are packed
  // down to the live keys of the other records before the new key is appended, so the arena stays
  // within about twice its live bytes.
  if (unused_ > arena_.size() / 2) {
    // Most of the arena is dead: the live keys move together first.
    std::vector<char> packed;
    packed.reserve(arena_.size() - unused_ + key.size());
    for (size_t i = 0; i < offsets_.size(); ++i) {
      const size_t from = offsets_[i];
      // Record r keeps no bytes here: its old key was counted dead and the new one is appended
      // below at the packed end.
      offsets_[i] = packed.size();
      if (i != r)
        packed.insert(packed.end(), arena_.begin() + ptrdiff_t(from),
                      arena_.begin() + ptrdiff_t(from + sizes_[i]));
    }
    arena_.swap(packed);
    unused_ = 0;
  }
  offsets_[r] = arena_.size();
  sizes_[r] = uint32_t(key.size());
  arena_.insert(arena_.end(), key.begin(), key.end());
}

// Record recNo takes over the last record's key slot and the last slot is dropped, matching
// RecordDeleting, where the last record's entry takes the number recNo. The old key's bytes become
// dead and are reclaimed by a later compacting Set; when recNo is the last, its own slot simply
// goes.
void VTblIndexes::SortKeys::MoveLastTo(int32_t recNo) {
  if (recNo < 0 || recNo >= Count()) throw std::out_of_range("sort key of a record number");
  const size_t r = size_t(recNo), last = offsets_.size() - 1;
  unused_ += sizes_[r];
  offsets_[r] = offsets_[last];
  sizes_[r] = sizes_[last];
  offsets_.pop_back();
  sizes_.pop_back();
}

// Fills sort keys for several indexes in one pass, so each record is read once whatever the number
// of indexes. An index whose key SortKeyable refuses keeps an empty store, and Keyed then sends
// its comparisons to whole records.
void VTblIndexes::FillKeys(const std::vector<Index*>& targets) {
  TVaultDataManager& t = Table();
  const VTblRecordLayout& layout = t.Layout();
  std::vector<std::pair<Index*, VTblKeyDef>> filled;
  for (Index* x : targets) {
    const VTblKeyDef key = IndexKeyDef(x->header);
    x->keyable = SortKeyable(layout, key);
    x->keys.Clear();
    if (x->keyable) filled.emplace_back(x, key);
  }
  const int32_t count = t.RecordCount();
  // Nothing to read: the keyable indexes are left with empty, consistent stores.
  if (filled.empty() || count == 0) return;
  if (!t.Cache()) throw EVTblException(kErrTableNotOpened, {}, {t.TableName()});
  const size_t size = size_t(layout.RecordSize());
  // Records are read in pieces of about a megabyte, straight from the files.
  const int32_t chunk =
      int32_t(std::clamp<size_t>((size_t(1) << 20) / std::max<size_t>(size, 1), 1, 4096));
  // The records per read are clamped to 1..4096: 200-byte records give 1 MiB / 200 = 5242, cut to
  // 4096, and a record over 1 MiB still gives 1.
  std::vector<uint8_t> records(size_t(chunk) * size);
  std::string key;
  for (int32_t first = 0; first < count; first += chunk) {
    // The last chunk may be short: 10000 records read as 4096, 4096 and 1808.
    const int32_t n = std::min(chunk, count - first);
    t.Cache()->CopyRecordsOut(first, n, records.data());
    for (int32_t i = 0; i < n; ++i) {
      const std::span<const uint8_t> record(records.data() + size_t(i) * size, size);
      for (auto& [x, def] : filled) {
        // The buffer is reused for every record and index; AppendSortKey appends, hence the clear.
        key.clear();
        AppendSortKey(record, layout, def, key);
        // Record numbers rise by one each time, which is the order Set needs to append.
        x->keys.Set(first + i, key);
      }
    }
  }
}

// Makes a key from record bytes that are not stored, such as an appended record or the old and new
// images in RecordChanging, in the same form as the stored keys.
std::string VTblIndexes::SortKeyOf(const Index& index, std::span<const uint8_t> record) const {
  std::string key;
  AppendSortKey(record, Table().Layout(), IndexKeyDef(index.header), key);
  return key;
}

namespace {

// A position among the first `count` at which `compareAt` answers 0, the one a binary probe meets,
// else the position where such an entry belongs; `compareAt(i)` compares entry i with the sought
// key.
template <class CompareAt>
int32_t BinaryProbe(int32_t count, CompareAt compareAt) {
  // A lower-bound search that stops at the first equal entry it meets, so with duplicates it
  // returns any of them; Find therefore looks outwards. E.g. entries 10, 20, 30 and sought 25: mid
  // 1 (20 before) sets low 2, mid 2 (30 after) sets high 2, and 2 is returned.
  int32_t low = 0, high = count;
  while (low < high) {
    const int32_t mid = low + (high - low) / 2;
    const int c = compareAt(mid);
    if (c == 0) return mid;
    if (c > 0)
      high = mid;
    else
      low = mid + 1;
  }
  return low;
}

// Looks outwards from `at` until `recNo` is found (its position) or both ends are passed (-1).
int32_t FindOutwards(const std::vector<int32_t>& records, int32_t at, int32_t recNo) {
  const int32_t count = int32_t(records.size());
  // Distance d grows by one, testing at - d and then at + d, so the nearest match is found first;
  // `at` may equal count (a probe past the end), which the checks allow. At worst every entry is
  // visited.
  for (int32_t d = 0; at - d >= 0 || at + d < count; ++d) {
    if (at - d >= 0 && at - d < count && records[size_t(at - d)] == recNo) return at - d;
    if (d > 0 && at + d < count && records[size_t(at + d)] == recNo) return at + d;
  }
  return -1;
}

}  // namespace

int32_t VTblIndexes::ProbeKey(const Index& index, std::string_view key, int32_t count) const {
  // Each step looks up the stored key of the record number held at entry i; only the first `count`
  // entries take part.
  return BinaryProbe(count, [&](int32_t i) {
    return CompareSortKeys(index.keys.Key(index.records[size_t(i)]), key);
  });
}

int32_t VTblIndexes::FindKey(const Index& index, int32_t recNo, std::string_view key) const {
  // -1 when the record's number is not among the entries; the upkeep then treats the array as out
  // of step.
  return FindOutwards(index.records, ProbeKey(index, key, int32_t(index.records.size())), recNo);
}

// The position of an entry equal to `key` that the binary probe meets, else where `key` belongs
// among the first `count` entries.
int32_t VTblIndexes::Probe(const Index& index, std::span<const uint8_t> key, int32_t count) const {
  // A keyed index turns the probe record into one sort key and compares keys; otherwise every step
  // compares whole records from the cache.
  if (Keyed(index)) return ProbeKey(index, SortKeyOf(index, key), count);
  const VTblKeyDef def = IndexKeyDef(index.header);
  const VTblRecordLayout& layout = Table().Layout();
  return BinaryProbe(count, [&](int32_t i) {
    return CompareRecordKeys(Record(index.records[size_t(i)]), key, layout, def);
  });
}

// Probes with the record's own key, then looks outwards from there until the record number is
// found or both ends are passed.
int32_t VTblIndexes::Find(const Index& index, int32_t recNo, std::span<const uint8_t> key) const {
  if (Keyed(index)) return FindKey(index, recNo, SortKeyOf(index, key));
  return FindOutwards(index.records, Probe(index, key, int32_t(index.records.size())), recNo);
}

// ---- The list -----------------------------------------------------------------------------------

const IndexHeaderType& VTblIndexes::Header(int32_t index) const {
  // Also the range check for IsBuilt, EnsureBuilt and BuildIndex, which call it only for that.
  if (index < 0 || index >= Count())
    throw std::out_of_range(vtbl::kIndexOutOfRange + std::to_string(index));
  return indexes_[size_t(index)].header;
}

int32_t VTblIndexes::IndexOf(const std::string& name) const {
  // Names are matched ignoring case, so "Name" and "NAME" are one index.
  for (int32_t i = 0; i < Count(); ++i)
    if (SameText(indexes_[size_t(i)].header.name, name)) return i;
  return -1;
}

bool VTblIndexes::IsBuilt(int32_t index) const {
  Header(index);
  return indexes_[size_t(index)].built;
}

VTblKeyDef VTblIndexes::KeyOf(int32_t index) const {
  return IndexKeyDef(Header(index));
}

std::span<const int32_t> VTblIndexes::IndexArray(int32_t index) {
  auto guard = Table().Lock();
  // The returned view points into the array and is good only until upkeep or a rebuild changes it;
  // the lock is released on return.
  EnsureBuilt(index);
  return indexes_[size_t(index)].records;
}

// Rebuilds text definitions from the headers: field numbers back to names (kRecordIdFieldNo to the
// record id's name) and the per-field descending and case-insensitive lists joined by ";". With
// `userOnly`, names that are empty or start with "@" or "$" are left out.
std::vector<VTblIndexDefinition> VTblIndexes::IndexDefinitions(bool userOnly) const {
  TVaultDataManager& t = Table();
  auto guard = t.Lock();
  const auto fieldName = [&t](int32_t no) {
    return no == kRecordIdFieldNo ? t.Header().recordIdName : t.Layout().Field(no).name;
  };
  std::vector<VTblIndexDefinition> defs;
  for (const Index& index : indexes_) {
    const IndexHeaderType& h = index.header;
    if (userOnly && (h.name.empty() || h.name[0] == '@' || h.name[0] == '$')) continue;
    std::vector<std::string> fields, descending, caseInsensitive;
    for (int32_t i = 0; i < h.FieldCount(); ++i) {
      fields.push_back(fieldName(h.fieldNumbers[size_t(i)]));
      if (!h.Ascending(i)) descending.push_back(fields.back());
      if (h.CaseInsensitive(i)) caseInsensitive.push_back(fields.back());
    }
    uint8_t options = 0;
    if (h.allCaseInsensitive) options |= vtbl_ix::kCaseInsensitive;
    if (h.allDescending) options |= vtbl_ix::kDescending;
    if (h.options & vtbl_ix::kPrimary) options |= vtbl_ix::kPrimary;
    // Unique is passed on except for an index whose first field is the record id while the record
    // id marker is not kRecordIdVisible.
    if ((h.options & vtbl_ix::kUnique) && (t.Header().recordIdMarker == kRecordIdVisible ||
                                           h.fieldNumbers.front() != kRecordIdFieldNo))
      options |= vtbl_ix::kUnique;
    defs.push_back(
        {h.name, JoinNames(fields), JoinNames(caseInsensitive), JoinNames(descending), options});
  }
  return defs;
}

int32_t VTblIndexes::ChooseIndex(const std::string& fields, bool caseInsensitive,
                                 const std::string& descendingFields) const {
  // The first index whose leading fields are `fields`, in order, with more fields after them
  // allowed; -1 if none. Case must agree only when every wanted field is a string, and
  // `descendingFields` "*" accepts any direction while any other value must equal the index's
  // whole descending list. E.g. "Name" picks an index on Name;Date but not one on Date;Name.
  TVaultDataManager& t = Table();
  auto guard = t.Lock();
  const std::vector<std::string> wanted = SplitNames(fields);
  if (wanted.empty()) return -1;
  bool allStrings = true;
  for (const std::string& name : wanted) {
    // An unknown name, or the record id (its number is FieldCount()), turns allStrings off, so
    // case is then not compared.
    const int no = t.InternalGetFieldNo(name, false);
    if (no < 0 || no >= t.FieldCount() || !IsStringFieldType(uint8_t(t.Layout().Field(no).type)))
      allStrings = false;
  }
  const auto fieldName = [&t](int32_t no) -> const std::string& {
    return no == kRecordIdFieldNo ? t.Header().recordIdName : t.Layout().Field(no).name;
  };
  // Names that a list joined by ";" gives back unchanged: then each index's field names are
  // compared as they are, without making the index definitions.
  const auto plain = [](const std::string& name) {
    return !name.empty() && name.find_first_of(",;") == std::string::npos && name.front() != ' ' &&
           name.front() != '\t' && name.back() != ' ' && name.back() != '\t';
  };
  // A single field named, say, "a;b" or " x" sends every call down the slower definition path
  // below.
  bool allPlain = plain(t.Header().recordIdName);
  for (const VTblFieldHeader& f : t.Layout().Fields()) allPlain = allPlain && plain(f.name);
  if (allPlain) {
    const std::vector<std::string> wantedDescending =
        descendingFields == "*" ? std::vector<std::string>{} : SplitNames(descendingFields);
    for (int32_t i = 0; i < Count(); ++i) {
      const IndexHeaderType& h = indexes_[size_t(i)].header;
      // An index with fewer fields than wanted cannot lead with all of them.
      if (size_t(h.FieldCount()) < wanted.size()) continue;
      bool same = true;
      for (size_t j = 0; j < wanted.size() && same; ++j)
        same = SameText(fieldName(h.fieldNumbers[j]), wanted[j]);
      if (!same) continue;
      if (allStrings && (h.allCaseInsensitive != 0) != caseInsensitive) continue;
      if (descendingFields != "*") {
        std::vector<std::string> descending;
        for (int32_t j = 0; j < h.FieldCount(); ++j)
          if (!h.Ascending(j)) descending.push_back(fieldName(h.fieldNumbers[size_t(j)]));
        if (!SameListIgnoringCase(descending, wantedDescending)) continue;
      }
      return i;
    }
    return -1;
  }
  // IndexDefinitions takes the table lock again while it is held here, as many calls in this file
  // do. With userOnly false the list keeps every index in order, so position i is the index number
  // returned.
  const std::vector<VTblIndexDefinition> defs = IndexDefinitions(false);
  for (size_t i = 0; i < defs.size(); ++i) {
    const std::vector<std::string> have = SplitNames(defs[i].fields);
    if (have.size() < wanted.size() ||
        !SameListIgnoringCase({have.begin(), have.begin() + ptrdiff_t(wanted.size())}, wanted))
      continue;
    if (allStrings && ((defs[i].options & vtbl_ix::kCaseInsensitive) != 0) != caseInsensitive)
      continue;
    if (descendingFields != "*" &&
        !SameListIgnoringCase(SplitNames(defs[i].descendingFields), SplitNames(descendingFields)))
      continue;
    return int32_t(i);
  }
  return -1;
}

// ---- Adding and deleting ------------------------------------------------------------------------

namespace {

// Checks an index definition as adding one does and makes its header.
IndexHeaderType MakeIndexHeader(TVaultDataManager& t, const std::string& name,
                                const std::string& fields, const std::string& caseInsensitiveFields,
                                const std::string& descendingFields, uint8_t options,
                                bool nameInUse) {
  // Checks run in this order: unknown fields, empty name, name length, no fields, a name in use,
  // then each field's type while the header is filled. The all- options set a flag on every field;
  // otherwise a field gets it only when named in the matching list, and names in those lists that
  // are not key fields have no effect.
  const std::vector<std::string> names = SplitNames(fields);
  const std::vector<std::string> descending = SplitNames(descendingFields);
  const std::vector<std::string> caseless = SplitNames(caseInsensitiveFields);
  std::vector<bool> down, ignoreCase;
  for (const std::string& n : names) {
    down.push_back((options & vtbl_ix::kDescending) != 0 || ContainsIgnoringCase(descending, n));
    ignoreCase.push_back((options & vtbl_ix::kCaseInsensitive) != 0 ||
                         ContainsIgnoringCase(caseless, n));
  }
  for (const std::string& n : names)
    if (t.InternalGetFieldNo(n, false) < 0)
      throw EVTblException(vtbl::kErrIndexFieldNotFound, {}, {n});
  if (name.empty()) throw EVTblError(vtbl::kAddIndexNameEmpty);
  // E.g. with the old layout a 21-character name is refused; the message carries the constant
  // kAddIndexNameLengthShown.
  if (name.size() > (t.OldLayout() ? kMaxOldIndexName : kMaxIndexName))
    throw EVTblError(vtbl::kAddIndexNameLength + std::to_string(vtbl::kAddIndexNameLengthShown));
  if (names.empty()) throw EVTblError(vtbl::kAddIndexNoFields);
  if (down.empty()) throw EVTblError(vtbl::kAddIndexNoOrders);
  if (nameInUse) throw EVTblError(vtbl::kAddIndexExists + Quoted(name) + vtbl::kAddIndexExistsEnd);

  IndexHeaderType h;
  h.name = name;
  h.SetFieldCount(int32_t(names.size()));
  for (size_t i = 0; i < names.size(); ++i) {
    const int no = t.InternalGetFieldNo(names[i], false);
    // InternalGetFieldNo gives FieldCount() for the record id's name; it is stored as
    // kRecordIdFieldNo and gets neither a type check nor a case flag.
    if (no == t.FieldCount()) {
      h.fieldNumbers[i] = kRecordIdFieldNo;
    } else {
      const uint8_t type = uint8_t(t.Layout().Field(no).type);
      if (!IsIndexFieldType(type)) throw EVTblError(vtbl::kAddIndexFieldType);
      h.fieldNumbers[i] = no;
      // Case-insensitivity is stored only for string fields; asked for any other type it has no
      // effect.
      if (ignoreCase[i] && IsStringFieldType(type)) h.SetCaseInsensitive(int32_t(i), true);
    }
    if (down[i]) h.SetAscending(int32_t(i), false);
  }
  // The all- flags are kept besides the per-field bits, and IndexDefinitions reports its options
  // from them.
  h.allCaseInsensitive = (options & vtbl_ix::kCaseInsensitive) ? 1 : 0;
  h.allDescending = (options & vtbl_ix::kDescending) ? 1 : 0;
  h.options = options;
  return h;
}

}  // namespace

void VTblIndexes::InternalAddIndex(const std::string& name, const std::string& fields,
                                   bool bFromCreate, const std::string& caseInsensitiveFields,
                                   const std::string& descendingFields, uint8_t options) {
  TVaultDataManager& t = Table();
  auto guard = t.Lock();
  // Appended and built at once (with progress when it is on); a failure while building or saving
  // removes it again, so no half-added index stays. bFromCreate skips the save, as CreateIndexes
  // and temporary indexes do.
  IndexHeaderType h = MakeIndexHeader(t, name, fields, caseInsensitiveFields, descendingFields,
                                      options, IndexOf(name) >= 0);
  indexes_.push_back(Index{std::move(h), {}, false, false, {}});
  try {
    BuildIndex(Count() - 1, true);
    if (!bFromCreate) SaveIndexes();
  } catch (...) {
    indexes_.pop_back();
    throw;
  }
}

// Refuses to remove the only index left. Returns the position the index had; those after it move
// down by one.
int32_t VTblIndexes::DeleteIndex(const std::string& name, bool bFromCreate) {
  TVaultDataManager& t = Table();
  auto guard = t.Lock();
  if (!bFromCreate && !t.IsOpen()) throw EVTblError(vtbl::kDeleteIndexNotOpen);
  if (name.empty()) throw EVTblError(vtbl::kDeleteIndexNameEmpty);
  const int32_t at = IndexOf(name);
  if (at < 0)
    throw EVTblError(vtbl::kDeleteIndexUnknown + Quoted(name) + vtbl::kDeleteIndexUnknownEnd);
  if (Count() == 1) throw EVTblError(vtbl::kDeleteLastIndex);
  indexes_.erase(indexes_.begin() + at);
  if (!bFromCreate) SaveIndexes();
  return at;
}

// Draws names until one is unused, then adds it with bFromCreate true: it is built, but no save
// runs.
std::string VTblIndexes::CreateTemporaryIndex(const std::string& fields,
                                              const std::string& descendingFields,
                                              const std::string& caseInsensitiveFields) {
  auto guard = Table().Lock();
  std::string name;
  do {
    name = RandomTemporaryName();
  } while (IndexOf(name) >= 0);
  InternalAddIndex(name, fields, true, caseInsensitiveFields, descendingFields, 0);
  return name;
}

// ---- Building -----------------------------------------------------------------------------------

void VTblIndexes::Notify(bool start, bool finish, double percent) const {
  // The datasets are taken into a local vector before the callbacks run.
  const std::vector<VTblDatasetLink*> datasets = Table().Datasets();
  for (VTblDatasetLink* d : datasets)
    if (d->buildIndexesProgress) d->buildIndexesProgress(start, finish, percent);
}

void VTblIndexes::EnsureBuilt(int32_t index) {
  Header(index);
  Index& x = indexes_[size_t(index)];
  // An array that lost step with the record count (a record operation that skipped its upkeep)
  // is rebuilt rather than trusted.
  if (x.built && int64_t(x.records.size()) != Table().RecordCount()) x.built = false;
  // BuildIndex returns at once for a built index, so this costs little when the array is current.
  BuildIndex(index, false);
}

void VTblIndexes::BuildIndex(int32_t index, bool reportProgress) {
  auto guard = Table().Lock();
  Header(index);
  Index& x = indexes_[size_t(index)];
  // built is set before sorting and cleared with the array when the sort throws, so a failed sort
  // leaves the index to be rebuilt at its next use instead of half sorted.
  if (x.built) return;
  x.built = true;
  try {
    Sort(x, reportProgress && progressOn_);
  } catch (...) {
    x.built = false;
    x.records.clear();
    throw;
  }
}

// Quicksort under the index's key: the middle element is the pivot, both ends scan towards it
// swapping pairs out of place, and the smaller part is sorted first so the pending ranges stay
// few. The scans never leave their range, so a comparison that contradicts itself cannot run off
// the array: a partition that does not shrink is reported instead.
void VTblIndexes::Sort(Index& x, bool report) {
  TVaultDataManager& t = Table();
  const int32_t count = t.RecordCount();
  // Starts from 0 .. count - 1; afterwards a[p] is the number of the record at position p.
  x.records.resize(size_t(count));
  std::iota(x.records.begin(), x.records.end(), 0);
  // Sends the finishing notification on every way out, normal or thrown, with the last percentage
  // reached; its own exceptions are swallowed, since a destructor must not throw during unwinding.
  struct FinishOnExit {
    const VTblIndexes* self;
    bool armed;
    double percent = 0;
    ~FinishOnExit() {
      if (armed) {
        try {
          self->Notify(false, true, percent);
        } catch (...) {
        }
      }
    }
  } finish{this, report};
  if (report) Notify(true, false, 0);

  const VTblKeyDef key = IndexKeyDef(x.header);
  const VTblRecordLayout& layout = t.Layout();
  // With sort keys every comparison is one of keys in memory; the records are read once.
  FillKeys({&x});
  const bool keyed = Keyed(x);
  std::vector<uint8_t> pivot;
  std::string_view pivotKey;
  int64_t done = 0;
  int32_t shown = 0;
  // Counts entries that reached their final place: a partition fixes the i - j - 1 entries between
  // the two scans and a one-entry range fixes one. E.g. 250 of 1000 placed sends 25; 100 is never
  // sent from here, the finisher carries it.
  const auto placed = [&](int64_t n) {
    done += n;
    const int32_t percent = count > 0 ? int32_t(done * 100 / count) : 100;
    if (report && percent > shown && percent < 100) {
      shown = percent;
      finish.percent = percent;
      Notify(false, false, percent);
    }
  };
  // Negative when the entry sorts before the pivot, positive when after.
  const auto before = [&](int32_t recNo) {
    if (keyed) return CompareSortKeys(x.keys.Key(recNo), pivotKey);
    return CompareRecordKeys(Record(recNo), pivot, layout, key);
  };

  std::vector<std::pair<int32_t, int32_t>> pending;
  if (count > 0) pending.emplace_back(0, count - 1);
  std::vector<int32_t>& a = x.records;
  while (!pending.empty()) {
    auto [left, right] = pending.back();
    pending.pop_back();
    while (left < right) {
      // The pivot's value is fixed before the scans (its key view, or a copy of the record), since
      // swaps move record numbers and the pivot's own entry may move.
      const int32_t middle = a[size_t(left + (right - left) / 2)];
      if (keyed)
        pivotKey = x.keys.Key(middle);
      else
        pivot = CopyRecord(middle);
      int32_t i = left, j = right;
      while (i <= j) {
        while (i <= right && before(a[size_t(i)]) < 0) ++i;
        while (j >= left && before(a[size_t(j)]) > 0) --j;
        if (i <= j) {
          std::swap(a[size_t(i)], a[size_t(j)]);
          ++i;
          --j;
        }
      }
      // A pivot in the range stops both scans, so a sound partition leaves j < right and i > left.
      // A comparison that says every entry, the pivot too, sorts before the pivot drives i to
      // right + 1 with j still at right; this throws kSortingError rather than looping forever.
      if (j >= right || i <= left) throw EVTblError(vtbl::kSortingError);
      placed(i - j - 1);
      // E.g. left 0, right 99, j 29, i 31: [0, 29] is smaller, so [31, 99] is pushed and the loop
      // goes on with [0, 29]; the stack then holds about log2(count) ranges at most.
      if (j - left < right - i) {
        pending.emplace_back(i, right);
        right = j;
      } else {
        pending.emplace_back(left, j);
        left = i;
      }
    }
    // A range shrunk to one entry is in place; an empty one (left > right) places nothing.
    if (left == right) placed(1);
  }
  // The finisher reports 100 only for a sort that got through; after a throw it reports the last
  // percentage sent.
  finish.percent = 100;
}

void VTblIndexes::BuildAllIndexes() {
  auto guard = Table().Lock();
  // Only stale arrays are sorted; EnsureBuilt also catches those whose length disagrees with the
  // record count.
  for (int32_t i = 0; i < Count(); ++i) EnsureBuilt(i);
}

void VTblIndexes::RebuildAllIndexes() {
  auto guard = Table().Lock();
  // Every array is made again from the records, without per-index progress; one finishing
  // notification at 100 follows when there are two or more indexes.
  for (Index& x : indexes_) x.built = false;
  for (int32_t i = 0; i < Count(); ++i) BuildIndex(i, false);
  if (Count() >= 2) Notify(false, true, 100);
}

// ---- Default indexes, creating, converting ------------------------------------------------------

// The record id's index, then with `autoIndexes` per field (not bytes, not blob) a case-insensitive
// "@@" index for a string field and a "@" index. A name that does not fit the table's name slot is
// cut (the record id's) or left out (the per-field ones), as is one already in use.
void VTblIndexes::MakeDefaultIndexes(bool autoIndexes) {
  // Takes no lock itself; it runs from CreateIndexes and from Lost through LoadIndexes, both under
  // the table lock and with the list just cleared.
  TVaultDataManager& t = Table();
  const size_t limit = t.OldLayout() ? kMaxOldIndexName : kMaxIndexName;
  const std::string& recordId = t.Header().recordIdName;
  // Cut to the slot: e.g. a 25-character prefixed name with the old layout's limit of 20 keeps its
  // first 20 characters. This index is unique.
  const std::string idName = (vtbl::kDefaultIndexPrefix + recordId).substr(0, limit);
  indexes_.push_back(Index{
      MakeIndexHeader(t, idName, recordId, {}, {}, vtbl_ix::kUnique, false), {}, false, false, {}});
  if (!autoIndexes) return;
  const auto add = [&](const std::string& name, const std::string& field, uint8_t options) {
    // A name already in use is skipped, so two fields whose prefixed names are equal ignoring case
    // get one index between them.
    if (name.size() > limit || IndexOf(name) >= 0) return;
    indexes_.push_back(
        Index{MakeIndexHeader(t, name, field, {}, {}, options, false), {}, false, false, {}});
  };
  for (const VTblFieldHeader& f : t.Layout().Fields()) {
    if (f.type == ftBytes || IsBlobFieldType(uint8_t(f.type))) continue;
    if (IsStringFieldType(uint8_t(f.type)))
      add(vtbl::kDefaultCaseIndexPrefix + f.name, f.name, vtbl_ix::kCaseInsensitive);
    add(vtbl::kDefaultIndexPrefix + f.name, f.name, 0);
  }
}

void VTblIndexes::CreateIndexes(const std::vector<VTblIndexDefinition>& indexes, bool autoIndexes) {
  // Defaults are made and built first, then the given definitions are added without saving;
  // definitions whose name starts with "@" are skipped, since the defaults made here hold those
  // names.
  auto guard = Table().Lock();
  indexes_.clear();
  MakeDefaultIndexes(autoIndexes);
  BuildAllIndexes();
  for (const VTblIndexDefinition& d : indexes)
    if (d.name.empty() || d.name[0] != '@')
      InternalAddIndex(d.name, d.fields, true, d.caseInsensitiveFields, d.descendingFields,
                       d.options);
}

// Adds the case-insensitive default index of every string field that lacks one and fits the name
// slot, then marks unbuilt every index that has a date, time or date-time field, so all of these
// are sorted again by BuildAllIndexes.
void VTblIndexes::ConvertIndexes() {
  TVaultDataManager& t = Table();
  auto guard = t.Lock();
  const size_t limit = t.OldLayout() ? kMaxOldIndexName : kMaxIndexName;
  for (const VTblFieldHeader& f : t.Layout().Fields()) {
    const std::string name = vtbl::kDefaultCaseIndexPrefix + f.name;
    if (!IsStringFieldType(uint8_t(f.type)) || name.size() > limit || IndexOf(name) >= 0) continue;
    indexes_.push_back(
        Index{MakeIndexHeader(t, name, f.name, {}, {}, vtbl_ix::kCaseInsensitive, false),
              {},
              false,
              false,
              {}});
  }
  for (Index& x : indexes_)
    for (int32_t no : x.header.fieldNumbers)
      if (no >= 0 && no < t.FieldCount() && IsDateOrTime(t.Layout().Field(no).type))
        x.built = false;
  BuildAllIndexes();
}

void VTblIndexes::FreeIndexes() {
  // Drops all state without saving: FileIsCurrent answers false until the next load or save, and
  // the append burst counters start again.
  indexes_.clear();
  fileCurrentAt_.reset();
  progressOn_ = false;
  quickAppends_ = 0;
  lastAppendTick_.reset();
}

// ---- Saving and loading -------------------------------------------------------------------------

// A file that can be replaced whole (in a container) is: an interruption leaves the old file or the
// new one. Elsewhere the file is written behind a head that counts no index (a lost file, made
// again at the next open), and the real head goes last: a save that fails half-way never leaves
// headers and arrays that look valid but disagree. T.dat is flushed first, so that the stamp on
// disk is the one the file is saved for: a file one stamp behind must never meet a T.dat that has
// not caught up.
void VTblIndexes::SaveIndexes() {
  // The body is each saved index's header, then each saved index's array in the same order, four
  // bytes per record number through PutI32; an empty table gets no arrays.
  TVaultDataManager& t = Table();
  auto guard = t.Lock();
  TAbstractFile* idx = t.IndexFile();
  if (!idx) return;
  t.FlushBuffers();
  // Cleared first, so a save that throws leaves the file counted as not current.
  fileCurrentAt_.reset();
  const VTblIndexFileLayout layout = IndexFileLayout(t.OldLayout(), t.Header().version);
  std::vector<uint8_t> body;
  int32_t saved = 0;
  for (const Index& x : indexes_) {
    if (IsTemporary(x.header.name)) continue;
    EncodeIndexHeader(x.header, layout, body);
    ++saved;
  }
  if (t.RecordCount() > 0) {
    for (int32_t i = 0; i < Count(); ++i) {
      if (IsTemporary(indexes_[size_t(i)].header.name)) continue;
      // EnsureBuilt may sort here, so a save can take as long as a rebuild.
      EnsureBuilt(i);
      const std::vector<int32_t>& records = indexes_[size_t(i)].records;
      const size_t at = body.size();
      body.resize(at + 4 * records.size());
      for (size_t r = 0; r < records.size(); ++r) PutI32(body.data() + at + 4 * r, records[r]);
    }
  }
  // E.g. 3 indexes over 1,000,000 records need 12,000,000 bytes of arrays plus the heads; more
  // than INT32_MAX bytes in all is refused, since the file calls take 32-bit sizes.
  const int64_t size = int64_t(kIndexFileHeadSize) + int64_t(body.size());
  if (size > std::numeric_limits<int32_t>::max()) throw EVTblStorageError(vtbl_msg::kWriteBuffer);

  const int32_t stamp = t.Header().changeStamp;
  if (idx->ReplacesWhole()) {
    std::vector<uint8_t> file(static_cast<size_t>(size));
    EncodeIndexFileHead({StampToSave(), saved, t.Header().version}, file.data());
    std::copy(body.begin(), body.end(), file.begin() + kIndexFileHeadSize);
    idx->Replace(file.data(), int32_t(file.size()));
    fileCurrentAt_ = stamp;
    return;
  }
  uint8_t head[kIndexFileHeadSize];
  // The placeholder head also carries the table's stamp minus one, never the stamp itself.
  EncodeIndexFileHead({int32_t(uint32_t(stamp) - 1u), 0, t.Header().version}, head);
  if (idx->Seek(0, 0) != 0) throw EVTblStorageError(vtbl_msg::kWriteBuffer);
  idx->WriteBuffer(head, kIndexFileHeadSize);
  if (!body.empty()) idx->WriteBuffer(body.data(), int32_t(body.size()));
  // Trims a longer earlier file, so old bytes past the new body cannot be read as arrays.
  idx->SetSize(int32_t(size));
  EncodeIndexFileHead({StampToSave(), saved, t.Header().version}, head);
  if (idx->Seek(0, 0) != 0) throw EVTblStorageError(vtbl_msg::kWriteBuffer);
  idx->WriteBuffer(head, kIndexFileHeadSize);
  fileCurrentAt_ = stamp;
}

// Temporary indexes are never saved, so their keys do not change the stamp written.
bool VTblIndexes::AnyTextKey() const {
  const VTblRecordLayout& layout = Table().Layout();
  return std::any_of(indexes_.begin(), indexes_.end(), [&layout](const Index& x) {
    return !IsTemporary(x.header.name) && HasTextKey(x.header, layout);
  });
}

int32_t VTblIndexes::StampToSave() const {
  TVaultDataManager& t = Table();
  return IndexFileStamp(t.Header().changeStamp, t.RecordCount(), AnyTextKey());
}

bool VTblIndexes::FileIsCurrent() const {
  // True only after a load or save for the table's present stamp; any change of changeStamp since
  // then makes it false.
  return fileCurrentAt_ && *fileCurrentAt_ == Table().Header().changeStamp;
}

// Reads T.idx into the list; false when the file is lost (too short, no index, a header cut off
// or out of bounds). An array is used as read when it holds every record once and, where it could
// be out of order, is confirmed in order by one pass over its keys; the others are rebuilt.
//
// An array could be out of order when its key holds text, since the program that wrote it sorted
// it under its own collation, which ours cannot be proven to equal; and whatever its key, when the
// file's stamp is not the table's: the table may have changed after the file was saved (our own
// saves leave the stamp one behind when a key holds text, and a program stopped before it saved
// its indexes leaves older ones). Rebuilding every index of such a file would do too, but the pass
// costs a fraction of a rebuild, and an array it passes holds every record in key order: one a
// rebuild could have made.
bool VTblIndexes::LoadFromFile() {
  TVaultDataManager& t = Table();
  TAbstractFile* idx = t.IndexFile();
  if (!idx) return false;
  const int32_t size = idx->GetSize();
  if (size < kIndexFileHeadSize) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  // A short or failed read counts as a lost file, not an error.
  if (idx->Seek(0, 0) != 0 || idx->Read(bytes.data(), size) != size) return false;
  const VTblIndexFileHead head = DecodeIndexFileHead(bytes.data());
  // Zero or fewer indexes is what the placeholder head of an unfinished save says.
  if (head.indexCount <= 0) return false;

  const VTblIndexFileLayout layout = IndexFileLayout(t.OldLayout(), t.Header().version);
  const int64_t fields = t.FieldCount();
  // The bound given to DecodeIndexHeader for a header's field count; e.g. a table of 4 fields
  // gives (4 + 1) * (4 + 1) * 10 = 250, computed in 64 bits.
  const int64_t maxFieldCount = (fields + 1) * (fields + 1) * 10;
  size_t pos = kIndexFileHeadSize;
  for (int32_t i = 0; i < head.indexCount; ++i) {
    IndexHeaderType h;
    if (!DecodeIndexHeader(bytes, pos, layout, maxFieldCount, h)) return false;
    // Headers read so far stay in the list even when false is returned: LoadIndexes counts their
    // "@" names to choose the default set.
    indexes_.push_back(Index{std::move(h), {}, false, false, {}});
    // A key on a field the table does not have, or cannot order, would fail every comparison.
    for (int32_t no : indexes_.back().header.fieldNumbers)
      if (no != kRecordIdFieldNo &&
          (no < 0 || no >= fields || !IsIndexFieldType(uint8_t(t.Layout().Field(no).type))))
        return false;
  }

  const int32_t stamp = t.Header().changeStamp;
  const bool stampsAgree = head.changeStamp == stamp;
  // Closing leaves the file alone when it holds what a save would write.
  const bool stampAsSaved = stampsAgree || head.changeStamp == StampToSave();
  const int32_t count = t.RecordCount();
  // An empty table has nothing to read or order: every index is built as an empty array and its
  // key store left empty.
  if (count == 0) {
    std::vector<Index*> all;
    for (Index& x : indexes_) {
      x.built = true;
      all.push_back(&x);
    }
    FillKeys(all);
    if (stampAsSaved) fileCurrentAt_ = stamp;
    return true;
  }
  // Headers read but arrays too short: they are rebuilt from the records. E.g. 1000 records and 3
  // indexes need 12000 bytes after the headers.
  if (uint64_t(bytes.size() - pos) < uint64_t(count) * 4 * indexes_.size()) {
    RebuildAllIndexes();
    return true;
  }
  bool anyStale = false;
  std::vector<Index*> intact;
  for (Index& x : indexes_) {
    x.records.resize(size_t(count));
    for (int32_t r = 0; r < count; ++r, pos += 4) x.records[size_t(r)] = GetI32(bytes.data() + pos);
    // An array with an entry out of range or repeated is not used at all, even in part.
    x.built = FirstNonPermutationEntry(x.records, count) < 0;
    if (x.built) intact.push_back(&x);
  }
  // Keys are filled only for the arrays that can be kept; the others are rebuilt below, which
  // fills their keys again.
  FillKeys(intact);
  for (Index& x : indexes_) {
    if (x.built && (!stampsAgree || HasTextKey(x.header, t.Layout()))) {
      if (Keyed(x)) {
        // Adjacent keys are compared; equal ones pass, so any order among duplicates is accepted.
        for (size_t k = 1; k < x.records.size() && x.built; ++k)
          x.built = CompareSortKeys(x.keys.Key(x.records[k - 1]), x.keys.Key(x.records[k])) <= 0;
      } else {
        x.built = FirstOutOfOrderEntry(
                      x.records, [this](int32_t n) { return Record(n); }, t.Layout(),
                      IndexKeyDef(x.header)) < 0;
      }
    }
    if (!x.built) anyStale = true;
  }
  // Once any array is rebuilt the file no longer holds what memory does, so fileCurrentAt_ stays
  // unset.
  if (anyStale)
    BuildAllIndexes();
  else if (stampAsSaved)
    fileCurrentAt_ = stamp;
  return true;
}

// A lost file: what was read goes, the default indexes are made again (one per field when the
// lost file had more than one "@" name), built and saved unless the table is read-only.
void VTblIndexes::Lost(bool autoIndexes) {
  TVaultDataManager& t = Table();
  indexes_.clear();
  MakeDefaultIndexes(autoIndexes);
  try {
    RebuildAllIndexes();
  } catch (const std::exception&) {
    for (Index& x : indexes_) x.built = false;  // built on their first use, which reports why
    return;
  }
  // A read-only table keeps the rebuilt indexes in memory only; the lost file stays as it is and
  // the next open makes them again.
  if (t.IsReadOnly()) return;
  try {
    SaveIndexes();
  } catch (const std::exception&) {
    // Saved again when the table closes: the file does not hold these indexes.
  }
}

void VTblIndexes::LoadIndexes() {
  auto guard = Table().Lock();
  indexes_.clear();
  fileCurrentAt_.reset();
  bool loaded = false;
  try {
    // Any exception while reading is taken as a lost file and never passed on.
    loaded = LoadFromFile();
  } catch (const std::exception&) {
    loaded = false;
  }
  if (loaded) return;
  // E.g. a lost file whose headers held two or more names starting with "@" makes the per-field
  // default indexes again; with one or none only the record id's index is made.
  int32_t defaults = 0;
  for (const Index& x : indexes_)
    if (!x.header.name.empty() && x.header.name[0] == '@') ++defaults;
  Lost(defaults > 1);
}

// ---- Upkeep -------------------------------------------------------------------------------------

bool VTblIndexes::UpdatedInPlace(int32_t index, int32_t currentIndex) const {
  // In a burst (more than kBurstAppends quick appends while the table has at most kBurstRecords
  // records) only the current index is kept up; the others are marked unbuilt and sorted once at
  // their next use.
  const bool burst = Table().RecordCount() <= kBurstRecords && quickAppends_ > kBurstAppends;
  return indexes_[size_t(index)].built && (index == currentIndex || !burst);
}

void VTblIndexes::BuildBeforeUpkeep() {
  // Above kBurstRecords stale arrays are built before a change so the upkeep can adjust them; on
  // small tables they stay stale until used.
  if (Table().RecordCount() > kBurstRecords) BuildAllIndexes();
}

int32_t VTblIndexes::RecordAppended(std::span<const uint8_t> recordBytes, int32_t currentIndex) {
  TVaultDataManager& t = Table();
  auto guard = t.Lock();
  // Called once the table has grown: the new record's number is n = RecordCount() - 1, and each
  // kept array still holds the other n entries. Returns the new record's position in currentIndex,
  // or -1 when that index was not kept up.
  const int32_t n = t.RecordCount() - 1;
  if (n < 0) throw std::out_of_range("no appended record");
  const std::vector<uint8_t> record(recordBytes.begin(), recordBytes.end());
  const uint32_t now = t.Figures().tickCount();
  // Appends closer than kBurstGap ticks apart raise the count and a slower one resets it to 0;
  // unsigned subtraction keeps the gap right across a wrap of the tick counter.
  quickAppends_ = lastAppendTick_ && now - *lastAppendTick_ < kBurstGap ? quickAppends_ + 1 : 0;
  lastAppendTick_ = now;
  const bool burst = n <= kBurstRecords && quickAppends_ > kBurstAppends;

  int32_t position = -1;
  for (int32_t i = 0; i < Count(); ++i) {
    Index& x = indexes_[size_t(i)];
    // An array whose length is not n missed an earlier change and cannot take an insert.
    if (x.built && int64_t(x.records.size()) != n) x.built = false;
    if (!x.built) {
      // A table that had more than 10 records builds its stale indexes first; the build takes
      // the new record in with the others.
      if (n > kBurstRecords) {
        BuildIndex(i, false);
        if (i == currentIndex) position = Find(x, n, record);
      }
      continue;
    }
    // In a burst the other indexes are dropped instead of inserted into.
    if (i != currentIndex && burst) {
      x.built = false;
      continue;
    }
    int32_t at;
    if (Keyed(x)) {
      const std::string key = SortKeyOf(x, record);
      // Probes among the first n entries, then stores the key at number n, which Set appends
      // because n is the store's count.
      at = ProbeKey(x, key, n);
      x.keys.Set(n, key);
    } else {
      at = Probe(x, record, n);
    }
    // Inserting at the probe position keeps key order; among equal keys the new record lands where
    // the probe met them.
    x.records.insert(x.records.begin() + at, n);
    if (i == currentIndex) position = at;
  }
  return position;
}

int32_t VTblIndexes::RecordChanging(int32_t recNo, std::span<const uint8_t> oldBytes,
                                    std::span<const uint8_t> newBytes, int32_t currentIndex) {
  TVaultDataManager& t = Table();
  auto guard = t.Lock();
  // Copies: the caller may hand in addresses inside the record cache, which reading moves.
  const std::vector<uint8_t> oldRecord(oldBytes.begin(), oldBytes.end());
  const std::vector<uint8_t> newRecord(newBytes.begin(), newBytes.end());
  if (recNo < 0 || recNo >= t.RecordCount()) throw std::out_of_range("record number");
  BuildBeforeUpkeep();
  // Moves an entry only when its key changed: it is found under the old key, removed, and put back
  // where the new key belongs. Returns its position in currentIndex, or -1.
  int32_t position = -1;
  for (int32_t i = 0; i < Count(); ++i) {
    Index& x = indexes_[size_t(i)];
    if (x.built && int64_t(x.records.size()) != t.RecordCount()) x.built = false;
    if (!UpdatedInPlace(i, currentIndex)) {
      x.built = false;
      continue;
    }
    if (Keyed(x)) {
      const std::string oldKey = SortKeyOf(x, oldRecord), newKey = SortKeyOf(x, newRecord);
      const int32_t at = FindKey(x, recNo, oldKey);
      // An entry not found under its old key means the array is out of step; the index is marked
      // unbuilt and the change goes on.
      if (at < 0) {
        x.built = false;
        continue;
      }
      // Set before the early exit so the stored key is the new record's even when its position
      // stays.
      x.keys.Set(recNo, newKey);
      if (CompareSortKeys(oldKey, newKey) == 0) {
        if (i == currentIndex) position = at;
        continue;
      }
      x.records.erase(x.records.begin() + at);
      // The entry is already removed, so the probe runs over one entry fewer than the record
      // count.
      const int32_t to = ProbeKey(x, newKey, int32_t(x.records.size()));
      x.records.insert(x.records.begin() + to, recNo);
      if (i == currentIndex) position = to;
      continue;
    }
    const int32_t at = Find(x, recNo, oldRecord);
    if (at < 0) {
      x.built = false;
      continue;
    }
    if (CompareRecordKeys(oldRecord, newRecord, t.Layout(), IndexKeyDef(x.header)) == 0) {
      if (i == currentIndex) position = at;
      continue;
    }
    x.records.erase(x.records.begin() + at);
    const int32_t to = Probe(x, newRecord, int32_t(x.records.size()));
    x.records.insert(x.records.begin() + to, recNo);
    if (i == currentIndex) position = to;
  }
  return position;
}

int32_t VTblIndexes::RecordDeleting(int32_t recNo, int32_t currentIndex) {
  TVaultDataManager& t = Table();
  auto guard = t.Lock();
  // Called before the table removes recNo and gives the last record that number; both records'
  // bytes are copied first, and their entries are looked up by them.
  const int32_t last = t.RecordCount() - 1;
  if (recNo < 0 || recNo > last) throw std::out_of_range("record number");
  BuildBeforeUpkeep();
  const std::vector<uint8_t> key = CopyRecord(recNo);
  // When the deleted record is the last, no number changes and no second entry is sought.
  const std::vector<uint8_t> lastKey = recNo != last ? CopyRecord(last) : std::vector<uint8_t>{};

  // Every entry is found before any array changes, so a missing one leaves the others untouched.
  std::vector<std::pair<int32_t, int32_t>> entries(indexes_.size(), {-1, -1});
  for (int32_t i = 0; i < Count(); ++i) {
    Index& x = indexes_[size_t(i)];
    if (x.built && int64_t(x.records.size()) != t.RecordCount()) x.built = false;
    if (!UpdatedInPlace(i, currentIndex)) continue;
    entries[size_t(i)].first = Find(x, recNo, key);
    if (entries[size_t(i)].first < 0) {
      x.built = false;
      // The throw leaves this index unbuilt and every array as it was; the record is not removed
      // from any index.
      throw EVTblError(vtbl::kDeleteRecordNoEntry + std::to_string(recNo));
    }
    if (recNo != last) {
      entries[size_t(i)].second = Find(x, last, lastKey);
      if (entries[size_t(i)].second < 0) {
        x.built = false;
        throw EVTblError(vtbl::kDeleteRecordNoLastEntry + std::to_string(last));
      }
    }
  }
  int32_t position = -1;
  for (int32_t i = 0; i < Count(); ++i) {
    Index& x = indexes_[size_t(i)];
    // Indexes not kept up, such as those dropped in a burst, become unbuilt here.
    if (!UpdatedInPlace(i, currentIndex)) {
      x.built = false;
      continue;
    }
    const auto [at, lastAt] = entries[size_t(i)];
    if (Keyed(x)) x.keys.MoveLastTo(recNo);
    // The last record's entry takes number recNo before the deleted entry is erased, so lastAt is
    // still right when used. E.g. [3, 0, 2, 1], delete 0 with last 3: lastAt 0 is set to 0, giving
    // [0, 0, 2, 1], then at 1 is erased: [0, 2, 1].
    if (recNo != last) x.records[size_t(lastAt)] = recNo;
    x.records.erase(x.records.begin() + at);
    if (i == currentIndex) position = at;
  }
  return position;
}

// ---- Searching ----------------------------------------------------------------------------------

int32_t VTblIndexes::FindEntry(int32_t index, int32_t recNo) {
  auto guard = Table().Lock();
  EnsureBuilt(index);
  // An out-of-range record number gives -1 after the array is built; a keyed index probes with the
  // stored key, the others with a copy of the record.
  if (recNo < 0 || recNo >= Table().RecordCount()) return -1;
  const Index& x = indexes_[size_t(index)];
  if (Keyed(x)) return FindKey(x, recNo, x.keys.Key(recNo));
  return Find(x, recNo, CopyRecord(recNo));
}

int32_t VTblIndexes::InsertionPoint(int32_t index, std::span<const uint8_t> record) {
  auto guard = Table().Lock();
  EnsureBuilt(index);
  const Index& x = indexes_[size_t(index)];
  const std::vector<uint8_t> key(record.begin(), record.end());
  // With equal keys present this is one of their positions, the one BinaryProbe meets first.
  return Probe(x, key, int32_t(x.records.size()));
}

int32_t VTblIndexes::FindEqualKeyEntry(int32_t index, std::span<const uint8_t> recordBytes) {
  TVaultDataManager& t = Table();
  auto guard = t.Lock();
  EnsureBuilt(index);
  const std::vector<uint8_t> record(recordBytes.begin(), recordBytes.end());
  const Index& x = indexes_[size_t(index)];
  const VTblKeyDef key = IndexKeyDef(x.header);
  // Entries with an equal key are told apart from the probe record by the record id. Returns the
  // first such record with a different id, or -1.
  const uint32_t id = GetRecordId(record, t.Layout());
  const int32_t count = int32_t(x.records.size());
  const bool keyed = Keyed(x);
  const std::string recordKey = keyed ? SortKeyOf(x, record) : std::string();
  const int32_t at = keyed ? ProbeKey(x, recordKey, count) : Probe(x, record, count);
  // The equal entries lie around the probe's position.
  for (int32_t step : {-1, 1})
    for (int32_t p = step < 0 ? at : at + 1; p >= 0 && p < count; p += step) {
      const int32_t recNo = x.records[size_t(p)];
      if (keyed && CompareSortKeys(x.keys.Key(recNo), recordKey) != 0) break;
      std::span<const uint8_t> other = Record(recNo);
      if (!keyed && CompareRecordKeys(other, record, t.Layout(), key) != 0) break;
      // The record that shares the id, normally the probe record itself, is passed over.
      if (GetRecordId(other, t.Layout()) != id) return recNo;
    }
  return -1;
}

VTblIndexes::KeyRange VTblIndexes::FindKeyRange(int32_t index, int32_t fieldNo,
                                                std::span<const uint8_t> search,
                                                bool caseInsensitive, bool partial) {
  TVaultDataManager& t = Table();
  auto guard = t.Lock();
  EnsureBuilt(index);
  const std::vector<uint8_t> value(search.begin(), search.end());
  // Returns the positions [first, last) of the entries equal to the search value on one field: a
  // lower bound, then an upper bound.
  const Index& x = indexes_[size_t(index)];
  const std::vector<int32_t>& a = x.records;
  // The sort keys answer when their first run is this field's under the search's case handling.
  const VTblKeyDef key = IndexKeyDef(x.header);
  // E.g. a case-insensitive search on a case-sensitive string index falls back to whole-record
  // comparisons through CompareWithSearchValue.
  const bool keyed = Keyed(x) && !key.fields.empty() && key.fields[0].fieldNo == fieldNo &&
                     key.fields[0].ascending && !key.allDescending &&
                     (fieldNo < 0 || !IsStringFieldType(uint8_t(t.Layout().Field(fieldNo).type)) ||
                      (key.fields[0].caseInsensitive || key.allCaseInsensitive) == caseInsensitive);
  const std::string searchKey =
      keyed ? SearchSortKey(value, t.Layout(), fieldNo, caseInsensitive, partial) : std::string();
  const auto compare = [&](int32_t p) {
    if (keyed) return CompareSortKeyWithSearch(x.keys.Key(a[size_t(p)]), searchKey);
    return CompareWithSearchValue(Record(a[size_t(p)]), value, t.Layout(), fieldNo, caseInsensitive,
                                  partial);
  };
  // The first position whose entry is not before the value (`orEqual` false) or after it.
  const auto bound = [&](bool pastEqual) {
    int32_t low = 0, high = int32_t(a.size());
    while (low < high) {
      const int32_t mid = low + (high - low) / 2;
      const int c = compare(mid);
      // With pastEqual the search moves past equal entries: values 1, 2, 2, 2, 3 searched for 2
      // give 1 without it and 4 with it, the range [1, 4).
      if (c < 0 || (pastEqual && c == 0))
        low = mid + 1;
      else
        high = mid;
    }
    return low;
  };
  return KeyRange{bound(false), bound(true)};
}

std::vector<int32_t> VTblIndexes::MatchRecords(int32_t fieldNo, VTblSearchOp op,
                                               std::span<const uint8_t> search,
                                               bool caseInsensitive, bool partial, bool firstOnly) {
  TVaultDataManager& t = Table();
  auto guard = t.Lock();
  if (fieldNo < 0 || fieldNo >= t.FieldCount()) throw std::out_of_range("field number");
  const std::vector<uint8_t> value(search.begin(), search.end());
  std::vector<int32_t> matches;
  // The empty descending list asks for an index with no descending field; the checks below confirm
  // that its first field is this one, ascending.
  const int32_t index = ChooseIndex(t.Layout().Field(fieldNo).name, caseInsensitive, "");
  if (index >= 0 && Header(index).fieldNumbers.front() == fieldNo && Header(index).Ascending(0) &&
      !Header(index).allDescending) {
    const KeyRange r = FindKeyRange(index, fieldNo, value, caseInsensitive, partial);
    const std::vector<int32_t>& a = indexes_[size_t(index)].records;
    const int32_t end = int32_t(a.size());
    const auto take = [&](int32_t from, int32_t to) {
      // With firstOnly, taking stops once one match is held.
      for (int32_t p = from; p < to && !(firstOnly && !matches.empty()); ++p)
        matches.push_back(a[size_t(p)]);
    };
    // With the equal range [first, last): for 1, 2, 2, 2, 3 and the value 2 it is [1, 4); Less
    // takes position 0, GreaterOrEqual 1..4, NotEqual 0 and 4. Matches come in index order.
    switch (op) {
      case VTblSearchOp::Equal:
        take(r.first, r.last);
        break;
      case VTblSearchOp::NotEqual:
        take(0, r.first);
        take(r.last, end);
        break;
      case VTblSearchOp::Less:
        take(0, r.first);
        break;
      case VTblSearchOp::LessOrEqual:
        take(0, r.last);
        break;
      case VTblSearchOp::Greater:
        take(r.last, end);
        break;
      case VTblSearchOp::GreaterOrEqual:
        take(r.first, end);
        break;
    }
    return matches;
  }
  // No fitting index: every record is compared, in record number order.
  for (int32_t n = 0; n < t.RecordCount(); ++n) {
    const int c =
        CompareWithSearchValue(Record(n), value, t.Layout(), fieldNo, caseInsensitive, partial);
    bool holds = false;
    switch (op) {
      case VTblSearchOp::Equal:
        holds = c == 0;
        break;
      case VTblSearchOp::NotEqual:
        holds = c != 0;
        break;
      case VTblSearchOp::Less:
        holds = c < 0;
        break;
      case VTblSearchOp::LessOrEqual:
        holds = c <= 0;
        break;
      case VTblSearchOp::Greater:
        holds = c > 0;
        break;
      case VTblSearchOp::GreaterOrEqual:
        holds = c >= 0;
        break;
    }
    if (!holds) continue;
    matches.push_back(n);
    if (firstOnly) break;
  }
  return matches;
}

}  // namespace hf
