#include "vaulttable/VTblTableFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/ByteOrder.h"

namespace hf {

namespace {

constexpr VTblHeaderLayout kCurrent{false, 256, 260, 264, 268, 276, 277, 278, 280, 284};
constexpr VTblHeaderLayout kOld{true, 21, 28, 32, 40, 48, 49, 50, 52, 56};

// The highest version taken as a newer table's rather than as bytes of an older layout.
constexpr double kNewestPlausibleVersion = 100.0;

}  // namespace

const VTblHeaderLayout& TableHeaderLayout(bool old) {
  return old ? kOld : kCurrent;
}

void EncodeTableHeader(const VTblTableHeader& header, bool old, uint8_t* out) {
  const VTblHeaderLayout& l = TableHeaderLayout(old);
  PutI32(out, header.lastRecordId);
  // The name is written only when the slot does not already hold it, and never past its
  // characters: the rest of the slot keeps whatever the table's writer left there.
  if (DecodeTableHeader(out, old).recordIdName != header.recordIdName) {
    const size_t length = std::min(header.recordIdName.size(), size_t(l.nameSlot - 1));
    out[4] = uint8_t(length);
    std::memcpy(out + 5, header.recordIdName.data(), length);
  }
  PutI32(out + l.fieldCountAt, header.fieldCount);
  PutI32(out + l.recordCountAt, header.RecordCount);
  PutF64(out + l.versionAt, header.version);
  out[l.markerAt] = header.recordIdMarker;
  out[l.compressionAt] = header.blobCompression;
  out[l.encryptedAt] = header.encrypted;
  out[l.encryptedAt + 1] = uint8_t(header.changeStamp);
  PutI32(out + l.stampAt, header.changeStamp);
}

VTblTableHeader DecodeTableHeader(const uint8_t* in, bool old) {
  const VTblHeaderLayout& l = TableHeaderLayout(old);
  VTblTableHeader header;
  header.lastRecordId = GetI32(in);
  const size_t length = std::min<size_t>(in[4], size_t(l.nameSlot - 1));
  header.recordIdName.assign(reinterpret_cast<const char*>(in + 5), length);
  if (header.recordIdName.empty()) header.recordIdName = "id";
  header.fieldCount = GetI32(in + l.fieldCountAt);
  header.RecordCount = GetI32(in + l.recordCountAt);
  header.version = GetF64(in + l.versionAt);
  header.recordIdMarker = in[l.markerAt];
  header.blobCompression = in[l.compressionAt];
  header.encrypted = in[l.encryptedAt];
  header.changeStamp = GetI32(in + l.stampAt);
  return header;
}

VTblVersionProbe ProbeTableVersion(const uint8_t* head, int64_t headSize, int64_t fileSize) {
  // Offset 40 of the current layout lies inside the record id's name slot, where any bytes may
  // stand: a version at 268 is therefore believed first.
  const bool has268 = fileSize > 272 && headSize >= 276;
  const double at268 = has268 ? GetF64(head + 268) : 0;
  if (has268 && at268 > 4.499 && at268 < 4.501) return {false, at268};
  if (headSize >= 48) {
    const double at40 = GetF64(head + 40);
    if (at40 > 1.11 && at40 < 4.501) return {true, at40};
  }
  if (has268 && at268 >= 4.501 && at268 < kNewestPlausibleVersion) return {false, at268};
  return {true, 2.1};
}

std::string VersionText(double version) {
  // Not printf: the user's locale may use a decimal comma once the GUI has set it.
  char text[400];
  const auto result = std::to_chars(text, text + sizeof text, version, std::chars_format::fixed, 2);
  return std::string(text, result.ptr);
}

}  // namespace hf
