#include "minitable-tool/RecordJson.h"

#include <QByteArray>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "minitable/usMiniTbEng.h"
#include "platform/Cp1252.h"

namespace hf {

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string JsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

std::string RecordToJson(TmtbDBEng& eng, const uint8_t* rec, int32_t recNo) {
  std::string out = "{";
  for (int32_t f = 0; f < eng.FieldCount(); ++f) {
    const MtFieldDesc& d = eng.Field(f);
    if (f > 0) out += ", ";
    out += JsonString(Cp1252ToUtf8(d.name)) + ": ";
    if (rec[d.number] != kMtFlagPresent) {
      out += "null";
      continue;
    }
    switch (d.type) {
      case kMtString:
        out += JsonString(Cp1252ToUtf8(GetFieldString(rec, d)));
        break;
      case kMtInteger:
      case kMtAutoInc:
        out += std::to_string(GetFieldInt(rec, d));
        break;
      case kMtFloat:
      case kMtCurrency:
      case kMtDateTime:
      case kMtReal:
        out += JsonNumber(GetFieldDouble(rec, d));
        break;
      case kMtBoolean:
        out += GetFieldBool(rec, d) ? "true" : "false";
        break;
      case kMtMemo:
      case kMtFmtMemo:
      case kMtGraphic:
      case kMtBlob: {
        TBlob* b = eng.GetBlob(f, rec, recNo);
        std::string bytes(b->Data().begin(), b->Data().end());
        if (d.type == kMtMemo || d.type == kMtFmtMemo) {
          out += JsonString(Cp1252ToUtf8(bytes));
        } else {
          QByteArray b64 = QByteArray(bytes.data(), qsizetype(bytes.size())).toBase64();
          out += JsonString(std::string_view(b64.constData(), size_t(b64.size())));
        }
        break;
      }
      default:
        out += "null";
        break;
    }
  }
  out += "}";
  return out;
}

}  // namespace hf
