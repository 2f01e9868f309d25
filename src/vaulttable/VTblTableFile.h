// The header of a relational table's .dat file: the record id, the counts, the format version, the
// record id marker, the blob compression level, the encrypted byte and the change stamp.
//
// Two layouts exist. The current one (little-endian, file offsets):
//
//   0    int32   last record id handed out
//   4    256     record id's name, length-prefixed
//   260  int32   field count (stored fields, the record id excluded)
//   264  int32   record count
//   268  double  format version (4.5)
//   276  byte    record id marker: 240 visible ftAutoInc field, 252 hidden
//   277  byte    blob compression level 0-3
//   278  byte    encrypted (1)
//   279  byte    ignored on reading; written as the low byte of the change stamp
//   280  int32   change stamp
//   284  ...     the field headers, 267 bytes each
//
// Tables of format 4.49 and older keep the names in 21-byte slots, naturally aligned: the counts
// at 28 and 32, four more bytes at 36, the version at 40, the four bytes at 48 to 51, the stamp at
// 52 and the field headers (32 bytes each) from 56. A table keeps the layout it was found in, also
// when its version is raised by the conversion (the version then reads 4.5 at offset 40).
// docs/formats/vaulttable-table.md has the worked example.
//
// Plain functions over bytes; the table manager calls them. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace hf {

inline constexpr uint8_t kRecordIdVisible = 240;
inline constexpr uint8_t kRecordIdHidden = 252;

struct VTblTableHeader {
  int32_t lastRecordId = 0;
  std::string recordIdName;
  int32_t fieldCount = 0;
  int32_t RecordCount = 0;
  double version = 4.5;
  uint8_t recordIdMarker = kRecordIdHidden;
  uint8_t blobCompression = 0;
  uint8_t encrypted = 0;
  int32_t changeStamp = 0;
};

// Where the fields of one layout lie.
struct VTblHeaderLayout {
  bool old;
  int32_t nameSlot;
  int32_t fieldCountAt, recordCountAt, versionAt, markerAt, compressionAt, encryptedAt, stampAt;
  int32_t size;  // where the field headers start
};
const VTblHeaderLayout& TableHeaderLayout(bool old);

// Writes the values the header models over `out`, which holds the header as it was read (zeros
// for a new table): bytes not modelled (alignment, unused bytes, the rest of the name slot) keep
// what the table's writer put there. Requires: `out` holds TableHeaderLayout(old).size bytes. A
// longer name is cut to its slot.
void EncodeTableHeader(const VTblTableHeader& header, bool old, uint8_t* out);
// Requires: TableHeaderLayout(old).size bytes. An empty record id name reads as "id".
VTblTableHeader DecodeTableHeader(const uint8_t* in, bool old);

// Which layout and version a .dat file has, from its first bytes (`head` holds min(fileSize, 276)
// of them):
//  - the file is longer than 272 bytes and the double at offset 268 is above 4.499 and below
//    4.501: the current layout of that version, whatever offset 40 (inside the record id's name
//    slot) holds;
//  - otherwise the double at offset 40 above 1.11 and below 4.501: the old layout of that version;
//  - otherwise a double at offset 268 from 4.501 up to 100 marks a table of a newer format: the
//    current layout of that version, which the caller refuses (rather than misreading the file as
//    2.1);
//  - otherwise the version is taken as 2.1 (old layout).
struct VTblVersionProbe {
  bool old;
  double version;
};
VTblVersionProbe ProbeTableVersion(const uint8_t* head, int64_t headSize, int64_t fileSize);

// A version as the messages show it: two decimals and a point ("4.50").
std::string VersionText(double version);

}  // namespace hf
