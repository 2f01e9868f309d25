/*
 * Builds one record's JSON object by walking the engine's fields in table order. Each key is the
 * field name converted from Windows-1252 to UTF-8. Each value is chosen by the field type, and any
 * field whose presence flag is unset becomes null.
 */
#include "minitable-tool/RecordJson.h"

#include <QByteArray>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "minitable/usMiniTbEng.h"
#include "platform/Cp1252.h"
#include "platform/JsonText.h"

namespace hf {

std::string RecordToJson(TmtbDBEng& eng, const uint8_t* rec, int32_t recNo) {
  std::string out = "{";
  for (int32_t f = 0; f < eng.FieldCount(); ++f) {
    const MtFieldDesc& d = eng.Field(f);
    if (f > 0) out += ", ";
    out += JsonString(Cp1252ToUtf8(d.name)) + ": ";
    // The byte at offset d.number is the field's presence flag; any value other than
    // kMtFlagPresent is written as null.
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
        // Memo, formatted memo, graphic and blob values come from the engine, not from rec. Memo
        // text is converted from Windows-1252, while graphic and blob bytes are written as base64
        // through Qt.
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
      // Field types not listed above are written as null rather than failing.
      default:
        out += "null";
        break;
    }
  }
  out += "}";
  return out;
}

}  // namespace hf
