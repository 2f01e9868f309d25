/*
 * Turns a JSON schema description into a TableSchema. Every malformed or wrongly typed key throws
 * std::invalid_argument through Bad, naming the key. All text values are converted from UTF-8 to
 * Windows-1252. version and memo_block_size are optional, while fields and indexes must be arrays.
 * The finished schema goes through LayoutSchema before it is returned, so errors appear at parse
 * time.
 */
#include "minitable-tool/SchemaJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <stdexcept>

#include "dataset/DbCommon.h"
#include "minitable/usMiniTbConst.h"
#include "platform/Cp1252.h"

namespace hf {

namespace {

[[noreturn]] void Bad(const char* pattern, const std::string& what) {
  throw std::invalid_argument(FormatMsg(pattern, {what}));
}

// A missing key or a non-string value fails with the label given in key, such as "field name", not
// the JSON key itself.
std::string Text(const QJsonValue& v, const char* key) {
  if (!v.isString()) Bad(kSchemaBadKey, key);
  return Utf8ToCp1252(v.toString().toStdString());
}

}  // namespace

TableSchema SchemaFromJson(const std::string& json) {
  QJsonParseError error{};
  QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray(json.data(), qsizetype(json.size())), &error);
  // Valid JSON whose top level is not an object also fails here, with Qt's error text.
  if (!doc.isObject()) Bad(kSchemaNotJson, error.errorString().toStdString());
  QJsonObject o = doc.object();
  TableSchema s;
  if (o.contains("version")) {
    if (!o["version"].isDouble()) Bad(kSchemaBadKey, "version");
    s.version = o["version"].toDouble();
  }
  if (o.contains("memo_block_size")) {
    if (!o["memo_block_size"].isDouble()) Bad(kSchemaBadKey, "memo_block_size");
    s.memoBlockSize = o["memo_block_size"].toInt();
  }
  if (!o["fields"].isArray()) Bad(kSchemaBadKey, "fields");
  for (const QJsonValue& fv : o["fields"].toArray()) {
    if (!fv.isObject()) Bad(kSchemaBadKey, "fields");
    QJsonObject fo = fv.toObject();
    TableSchema::Field f;
    f.name = Text(fo["name"], "field name");
    std::string type = Text(fo["type"], "field type");
    // The type must be exactly one character after conversion, for example "S"; "Str" or "" is
    // refused.
    if (type.size() != 1) Bad(kSchemaBadKey, "field type");
    f.type = type[0];
    if (fo.contains("size")) {
      if (!fo["size"].isDouble()) Bad(kSchemaBadKey, "field size");
      f.size = fo["size"].toInt();
    }
    if (fo.contains("required")) {
      if (!fo["required"].isBool()) Bad(kSchemaBadKey, "required");
      f.required = fo["required"].toBool();
    }
    if (fo.contains("default")) f.defaultValue = Text(fo["default"], "default");
    if (fo.contains("min")) f.minValue = Text(fo["min"], "min");
    if (fo.contains("max")) f.maxValue = Text(fo["max"], "max");
    s.fields.push_back(std::move(f));
  }
  if (!o["indexes"].isArray()) Bad(kSchemaBadKey, "indexes");
  for (const QJsonValue& iv : o["indexes"].toArray()) {
    if (!iv.isObject()) Bad(kSchemaBadKey, "indexes");
    QJsonObject io = iv.toObject();
    TableSchema::Index x;
    x.name = Text(io["name"], "index name");
    if (!io["fields"].isArray()) Bad(kSchemaBadKey, "index fields");
    for (const QJsonValue& k : io["fields"].toArray()) x.fields.push_back(Text(k, "index fields"));
    if (io.contains("options")) {
      if (!io["options"].isArray()) Bad(kSchemaBadKey, "index options");
      // Repeated option names set the same bit again, so repeats do no harm. Any unknown name
      // throws kSchemaBadOption.
      for (const QJsonValue& opt : io["options"].toArray()) {
        std::string name = Text(opt, "index options");
        if (name == "primary")
          x.options |= kIxPrimary;
        else if (name == "descending")
          x.options |= kIxDescending;
        else if (name == "caseinsensitive")
          x.options |= kIxCaseInsensitive;
        else
          Bad(kSchemaBadOption, name);
      }
    }
    s.indexes.push_back(std::move(x));
  }
  LayoutSchema(s);  // refuse what the table writer would refuse, now
  return s;
}

}  // namespace hf
