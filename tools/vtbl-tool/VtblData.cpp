// vtbl-tool's dataset commands: make, dump, insert, edit, delete and locate, all through
// TVaultTable over a database component of their own.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "VtblToolSupport.h"
#include "dataset/DbCommon.h"
#include "platform/ByteOrder.h"
#include "platform/FileSystem.h"
#include "platform/JsonText.h"
#include "storage/VTblFileManage.h"
#include "vaulttable/VTblConst.h"
#include "vaulttable/VaultTable.h"

namespace hf::vtbl_tool {

namespace {

// The database name datasets are given when DEST is a container; with a folder, Attach uses the
// folder path instead.
constexpr const char* kDatabaseName = "vtbl-tool";
// TDateTime counts days, so a millisecond value is the day fraction times this.
constexpr int64_t kMsPerDay = 86400000;

// The sessions and the database component of one command over DEST.
class ToolDatabase {
 public:
  // `create`: a missing folder is made, a missing container file created (encrypted when
  // VSFS_PASSWORD is set). Otherwise DEST must exist.
  ToolDatabase(const Destination& dest, const VtblToolEnv& env, bool create, bool readOnly)
      : dest_(dest) {
    FileSystem& disk = DiskFileSystem();
    if (!dest.container) {
      if (!disk.IsDirectory(dest.path)) {
        if (!create) throw ToolError(kExitFailure, "there is no folder \"" + dest.path + "\"");
        std::error_code ec;
        // The error_code overload turns a failure into a ToolError carrying the system's message
        // instead of a filesystem exception.
        std::filesystem::create_directories(dest.path, ec);
        if (ec)
          throw ToolError(kExitFailure,
                          "the folder \"" + dest.path + "\" cannot be made: " + ec.message());
      }
      // A name with a path separator stands for a folder.
      folder_ = dest.path.find('/') == std::string::npos ? "./" + dest.path : dest.path;
      return;
    }
    std::string password;
    // An existing container gets its password from ContainerPassword. A new one takes
    // VSFS_PASSWORD if it is set; otherwise the password stays empty.
    if (disk.Exists(dest.path)) {
      password = ContainerPassword(env, dest.path);
    } else if (!create) {
      throw ToolError(kExitFailure, "there is no container file \"" + dest.path + "\"");
    } else if (std::optional<std::string> value = env.variable("VSFS_PASSWORD")) {
      password = ToTable(*value);
    }
    // The database component is built over engine_, and its name is the one Attach later gives to
    // datasets.
    database_ = std::make_unique<TVaultDatabase>(nullptr, "VtblToolDatabase", engine_);
    database_->SetDatabaseName(kDatabaseName);
    database_->SetDatabaseFileName(dest.path);
    database_->SetPassword(password);
    database_->SetReadOnly(readOnly);
    try {
      database_->Open();
    } catch (const std::exception& e) {
      // An open failure is reported with the container's path and EngineErrorText, with exit 1.
      throw ToolError(kExitFailure, "the container \"" + dest.path +
                                        "\" cannot be opened: " + EngineErrorText(e));
    }
  }
  ~ToolDatabase() {
    // Only the container form has a database component to close; the folder form holds none.
    if (database_) database_->Close();
  }
  ToolDatabase(const ToolDatabase&) = delete;
  ToolDatabase& operator=(const ToolDatabase&) = delete;

  TVaultSessionList& Engine() { return engine_; }
  // Points a dataset at `table` in DEST.
  void Attach(TVaultTable& t, const std::string& table) const {
    t.SetTableName(table);
    // Container form: the registered database name. Folder form: the folder path itself.
    t.SetDatabaseName(database_ ? std::string(kDatabaseName) : folder_);
  }

 private:
  Destination dest_;
  // files_ must stay declared before engine_, because engine_ is initialised from it and members
  // are built in declaration order.
  TPFSManager files_{DiskFileSystem()};
  TVaultSessionList engine_{files_, DiskFileSystem()};
  std::unique_ptr<TVaultDatabase> database_;
  std::string folder_;
};

// Opens a dataset, asking for the table password when the table is enciphered.
void OpenTable(TVaultTable& t, const VtblToolEnv& env) {
  // The first attempt uses VTBL_PASSWORD if it is set. Only an error whose text equals
  // kOpenInvalidPassword leads to another try; any other error propagates.
  if (std::optional<std::string> value = env.variable("VTBL_PASSWORD"))
    t.SetPassword(ToTable(*value));
  try {
    t.Open();
    return;
  } catch (const std::exception& e) {
    if (std::string(e.what()) != vtbl::kOpenInvalidPassword) throw;
  }
  // The fallback asks TablePassword only when VTBL_PASSWORD is unset; otherwise the password that
  // already failed is reported at once as a usage error.
  if (!env.variable("VTBL_PASSWORD")) {
    t.SetPassword(TablePassword(env, t.TableName()));
    try {
      t.Open();
      return;
    } catch (const std::exception& e) {
      if (std::string(e.what()) != vtbl::kOpenInvalidPassword) throw;
    }
  }
  throw ToolError(kExitUsage, "the table password does not open table \"" +
                                  FromTable(t.TableName()) + "\" (set VTBL_PASSWORD)");
}

std::string ReadText(const std::string& path) {
  auto file = DiskFileSystem().Open(path, OpenOptions{});
  std::string text(size_t(file->Size()), '\0');
  // A zero-length file skips ReadExactly and yields an empty string.
  if (!text.empty()) file->ReadExactly(0, text.data(), text.size());
  return text;
}

// ---- Values ------------------------------------------------------------------------------------

std::string Base64(const std::string& bytes) {
  return QByteArray(bytes.data(), qsizetype(bytes.size())).toBase64().toStdString();
}

std::u16string WideValue(TField& f) {
  // Two extra zero bytes make sure even a value that fills the field ends in a zero unit; units
  // are read with GetU16 up to the first zero.
  std::vector<uint8_t> buffer(size_t(f.DataSize()) + 2, 0);
  std::u16string text;
  if (!f.GetData(buffer.data())) return text;
  for (size_t i = 0; i + 1 < buffer.size(); i += 2) {
    const uint16_t unit = GetU16(buffer.data() + i);
    if (unit == 0) break;
    text.push_back(char16_t(unit));
  }
  return text;
}

void SetWideValue(TField& f, const QString& text) {
  std::vector<uint8_t> buffer(size_t(f.DataSize()), 0);
  // One unit is kept for the terminator, e.g. a DataSize of 20 holds at most 9 units and longer
  // text is cut. The buffer starts zeroed, so the terminator and the rest of the field are zero.
  const size_t units = std::min(size_t(text.size()), buffer.size() / 2 - 1);
  for (size_t i = 0; i < units; ++i) PutU16(buffer.data() + 2 * i, text[qsizetype(i)].unicode());
  f.SetData(buffer.data());
}

// Milliseconds since 30 December 1899, rounded.
int64_t Milliseconds(TDateTime value) {
  // llround rounds to the nearest millisecond, with halves away from zero.
  return std::llround(value * double(kMsPerDay));
}

std::string DateText(int64_t days) {
  int year, month, day;
  DecodeDate(TDateTime(days), year, month, day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

std::string TimeText(int64_t ms) {
  char text[16];
  // e.g. 45296789 ms prints as "12:34:56.789".
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", int(ms / 3600000), int(ms / 60000 % 60),
                int(ms / 1000 % 60), int(ms % 1000));
  return text;
}

std::string DateTimeText(TFieldType type, TDateTime value) {
  const int64_t ms = Milliseconds(value);
  // Splits the value into whole days and milliseconds into the day, borrowing a day when the
  // remainder is negative so the time stays within 0 to one day. e.g. 1.5 gives day 1 and 43200000
  // ms, shown as "12:00:00.000".
  int64_t days = ms / kMsPerDay, rest = ms % kMsPerDay;
  if (rest < 0) {
    --days;
    rest += kMsPerDay;
  }
  if (type == ftDate) return DateText(days);
  if (type == ftTime) return TimeText(rest);
  return DateText(days) + "T" + TimeText(rest);
}

// "YYYY-MM-DD", "HH:MM:SS[.mmm]" or both joined by "T" (or a blank), as the field's type takes it.
std::optional<TDateTime> ParseDateTime(TFieldType type, const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  char sep = 0;
  int used = 0;
  TDateTime value = 0;
  size_t at = 0;
  if (type != ftTime) {
    // %n records how many characters the date used, so the code can check what follows. For ftDate
    // nothing may follow; for ftDateTime a date alone means midnight.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &used) != 3)
      return std::nullopt;
    try {
      // EncodeDate throws for a day that does not exist, and that becomes nullopt.
      value = EncodeDate(year, month, day);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    at = size_t(used);
    if (type == ftDate) return at == text.size() ? std::optional(value) : std::nullopt;
    if (at == text.size()) return value;
    sep = text[at++];
    if (sep != 'T' && sep != ' ') return std::nullopt;
  }
  const std::string time = text.substr(at);
  used = 0;
  if (std::sscanf(time.c_str(), "%2d:%2d:%2d%n", &hour, &minute, &second, &used) != 3)
    return std::nullopt;
  // After HH:MM:SS, only a '.' and up to three digits may follow, and they must end the text.
  if (size_t(used) < time.size()) {
    int more = 0;
    if (std::sscanf(time.c_str() + used, ".%3d%n", &ms, &more) != 1 ||
        size_t(used + more) != time.size())
      return std::nullopt;
  }
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // e.g. 06:00:00 is 21600000 ms, a fraction of 0.25. For a negative day value the fraction is
  // subtracted, so the time moves the value away from zero.
  const double fraction = double(((hour * 60 + minute) * 60 + second) * 1000 + ms) / kMsPerDay;
  return value + (value < 0 ? -fraction : fraction);
}

bool IsDateOrTime(TFieldType type) {
  return type == ftDate || type == ftTime || type == ftDateTime;
}

std::string ValueJson(TField& f) {
  const TFieldType type = f.DataType();
  switch (type) {
    // Memo and blob fields return before the null check, so they are always written from AsString
    // and never as null.
    case ftMemo:
    case ftFmtMemo:
      return JsonString(FromTable(f.AsString()));
    case ftBlob:
    case ftGraphic: {
      const std::string bytes = f.AsString();
      return "{\"base64\": " + JsonString(Base64(bytes)) + "}";
    }
    default:
      break;
  }
  if (f.IsNull()) return "null";
  switch (type) {
    case ftString:
      return JsonString(FromTable(f.AsString()));
    case ftWideString:
      // Wide strings are read as UTF-16 units and converted to UTF-8 through QString.
      return JsonString(QString::fromStdU16String(WideValue(f)).toStdString());
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
      return std::to_string(f.AsInteger());
    case ftBoolean:
      return f.AsBoolean() ? "true" : "false";
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return JsonNumber(f.AsFloat());
    case ftDate:
    case ftTime:
    case ftDateTime:
      return JsonString(DateTimeText(type, f.AsDateTime()));
    case ftBytes:
      return "{\"base64\": " + JsonString(Base64(f.AsString())) + "}";
    // Types with no case here are written as null.
    default:
      return "null";
  }
}

// The current record as one JSON object.
std::string RecordJson(TDataSet& t) {
  std::string out = "{";
  // Every field in field order; names are converted from the table's encoding.
  for (int i = 0; i < t.Fields().Count(); ++i) {
    TField& f = t.Fields()[i];
    if (i > 0) out += ", ";
    out += JsonString(FromTable(f.FieldName())) + ": " + ValueJson(f);
  }
  return out + "}";
}

// Marked noreturn, so the switch cases in SetFromJson that end with it never fall through at run
// time.
[[noreturn]] void WrongValue(const TField& f, const char* wanted) {
  throw std::invalid_argument("field \"" + FromTable(f.FieldName()) + "\" takes " + wanted);
}

// The bytes of {"base64": "..."}; none for any other value.
std::optional<std::string> Base64Value(const QJsonValue& v) {
  // Only an object with the single key "base64" holding a string qualifies; the text is base64, so
  // toLatin1 passes it through unchanged.
  if (!v.isObject() || v.toObject().size() != 1 || !v.toObject().value("base64").isString())
    return std::nullopt;
  const QByteArray bytes =
      QByteArray::fromBase64(v.toObject().value("base64").toString().toLatin1());
  return std::string(bytes.constData(), size_t(bytes.size()));
}

void SetFromJson(TField& f, const QJsonValue& v) {
  // Only an explicit null clears the field; a key absent from the object never reaches here.
  if (v.isNull()) {
    f.Clear();
    return;
  }
  const TFieldType type = f.DataType();
  switch (type) {
    case ftString:
    case ftMemo:
    case ftFmtMemo:
      if (v.isString()) return f.SetAsString(ToTable(v.toString().toStdString()));
      // Memo fields also accept {"base64": ...} and store the raw bytes, the form ValueJson writes
      // for blobs; an ftString field refuses it.
      if (auto bytes = Base64Value(v); bytes && type != ftString) return f.SetAsString(*bytes);
      WrongValue(f, "text");
    case ftWideString:
      if (!v.isString()) WrongValue(f, "text");
      return SetWideValue(f, v.toString());
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
      // Requires a whole JSON number, e.g. 2.5 or "2" is refused.
      if (!v.isDouble() || v.toDouble() != std::floor(v.toDouble())) WrongValue(f, "an integer");
      return f.SetAsInteger(v.toInteger());
    case ftBoolean:
      if (!v.isBool()) WrongValue(f, "true or false");
      return f.SetAsBoolean(v.toBool());
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      if (!v.isDouble()) WrongValue(f, "a number");
      return f.SetAsFloat(v.toDouble());
    case ftDate:
    case ftTime:
    case ftDateTime: {
      // Dates and times must be strings in the form ParseDateTime reads, the same form
      // DateTimeText writes; a JSON number is refused.
      const std::optional<TDateTime> value =
          v.isString() ? ParseDateTime(type, v.toString().toStdString()) : std::nullopt;
      if (!value)
        WrongValue(f, type == ftDate   ? "a date \"YYYY-MM-DD\""
                      : type == ftTime ? "a time \"HH:MM:SS.mmm\""
                                       : "a date-time \"YYYY-MM-DDTHH:MM:SS.mmm\"");
      return f.SetAsDateTime(*value);
    }
    case ftBytes:
    case ftBlob:
    case ftGraphic:
      if (auto bytes = Base64Value(v)) return f.SetAsString(*bytes);
      WrongValue(f, "{\"base64\": \"...\"}");
    default:
      WrongValue(f, "no value this tool can write");
  }
}

TField& FieldNamed(TDataSet& t, const QString& name) {
  TField* f = t.FindField(ToTable(name.toStdString()));
  if (!f) throw std::invalid_argument("there is no field \"" + name.toStdString() + "\"");
  return *f;
}

void SetObject(TDataSet& t, const QJsonObject& o) {
  for (auto it = o.begin(); it != o.end(); ++it) {
    // Fields are set in the object's key order; an unknown name throws through FieldNamed.
    TField& f = FieldNamed(t, it.key());
    // A visible record id is read-only where the table hands it out.
    if (f.DataType() == ftAutoInc && f.ReadOnly()) continue;
    SetFromJson(f, it.value());
  }
}

// A Locate value for a field: dates and times as date-times, everything else as Locate turns
// it into the field's type.
TVariant LocateValue(const TField& f, const QJsonValue& v) {
  if (v.isNull()) return TVariant::Null();
  if (v.isBool()) return TVariant(v.toBool());
  // Whole numbers below 9e15 in magnitude, inside the range where doubles hold integers exactly,
  // become int64 variants, e.g. 5.0 locates as 5; larger or fractional values stay doubles.
  if (v.isDouble())
    return v.toDouble() == std::floor(v.toDouble()) && std::abs(v.toDouble()) < 9e15
               ? TVariant(int64_t(v.toInteger()))
               : TVariant(v.toDouble());
  const std::string text = v.toString().toStdString();
  // Text for a date or time field is parsed into a date-time variant; text that does not parse
  // falls through as plain text.
  if (IsDateOrTime(f.DataType()))
    if (std::optional<TDateTime> value = ParseDateTime(f.DataType(), text))
      return TVariant::FromDateTime(*value);
  return TVariant(ToTable(text));
}

bool LocateFields(TDataSet& t, const std::vector<std::pair<TField*, TVariant>>& keys,
                  TLocateOptions options) {
  // An empty match would locate on no field, so it is refused instead.
  if (keys.empty()) throw std::invalid_argument("the match names no field");
  std::string names;
  std::vector<TVariant> values;
  for (const auto& [field, value] : keys) {
    if (!names.empty()) names += ';';
    names += field->FieldName();
    values.push_back(value);
  }
  // One value is passed as itself, two or more as a variant array, in the same order as the names.
  return t.Locate(names, values.size() == 1 ? values[0] : TVariant(values), options);
}

// An exact Locate on the object's fields.
bool LocateObject(TDataSet& t, const QJsonObject& o) {
  std::vector<std::pair<TField*, TVariant>> keys;
  for (auto it = o.begin(); it != o.end(); ++it) {
    TField& f = FieldNamed(t, it.key());
    keys.emplace_back(&f, LocateValue(f, it.value()));
  }
  return LocateFields(t, keys, {});
}

QJsonObject ParseObject(const std::string& text) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  // The message carries Qt's parse error text; a parsed value that is not an object is refused
  // separately.
  if (error.error != QJsonParseError::NoError)
    throw std::invalid_argument("not JSON: " + error.errorString().toStdString());
  if (!doc.isObject()) throw std::invalid_argument("not a JSON object");
  return doc.object();
}

void PostRecord(TVaultTable& t, const QJsonObject& o) {
  t.Append();
  try {
    SetObject(t, o);
    t.Post();
  } catch (...) {
    t.Cancel();
    throw;
  }
}

// ---- Schemas -----------------------------------------------------------------------------------

const std::map<std::string, TFieldType>& TypeNames() {
  // Keys must match exactly in lower case, e.g. "String" is an unknown type.
  static const std::map<std::string, TFieldType> names = {
      {"string", ftString},     {"smallint", ftSmallint}, {"integer", ftInteger},
      {"word", ftWord},         {"boolean", ftBoolean},   {"float", ftFloat},
      {"currency", ftCurrency}, {"bcd", ftBCD},           {"date", ftDate},
      {"time", ftTime},         {"datetime", ftDateTime}, {"bytes", ftBytes},
      {"autoinc", ftAutoInc},   {"blob", ftBlob},         {"memo", ftMemo},
      {"graphic", ftGraphic},   {"fmtmemo", ftFmtMemo},   {"widestring", ftWideString},
      {"largeint", ftLargeint}};
  return names;
}

[[noreturn]] void BadSchema(const std::string& table, const std::string& what) {
  // Exit 1; the table's name appears when it is known, so an error about "tables" itself names
  // none.
  throw ToolError(
      kExitFailure,
      "the schema" + (table.empty() ? "" : " of table \"" + table + "\"") + ": " + what);
}

std::string SchemaText(const QJsonValue& v, const std::string& table, const std::string& key) {
  if (!v.isString() || v.toString().isEmpty()) BadSchema(table, key + " must be a non-empty text");
  return v.toString().toStdString();
}

int SchemaInt(const QJsonObject& o, const char* key, int fallback, const std::string& table) {
  // A missing key gives the fallback; a present value must be a whole JSON number.
  if (!o.contains(key)) return fallback;
  const QJsonValue v = o.value(key);
  if (!v.isDouble() || v.toDouble() != std::floor(v.toDouble()))
    BadSchema(table, std::string(key) + " must be a whole number");
  return v.toInt();
}

// Sets up `t` (closed, attached to its database) from one schema table.
void DefineTable(TVaultTable& t, const QJsonObject& o, const std::string& name,
                 const VtblToolEnv& env) {
  // "fields" must be a non-empty array. Each field needs a name and a known type. size defaults to
  // 0 and required to false.
  if (!o.value("fields").isArray() || o.value("fields").toArray().isEmpty())
    BadSchema(name, "\"fields\" must list the fields");
  for (const QJsonValue& fv : o.value("fields").toArray()) {
    if (!fv.isObject()) BadSchema(name, "every field must be an object");
    const QJsonObject fo = fv.toObject();
    const std::string field = SchemaText(fo.value("name"), name, "a field's \"name\"");
    const std::string typeName = SchemaText(fo.value("type"), name, "the type of " + field);
    const auto type = TypeNames().find(typeName);
    if (type == TypeNames().end()) BadSchema(name, "unknown type \"" + typeName + "\" of " + field);
    const int size = SchemaInt(fo, "size", 0, name);
    if (fo.contains("required") && !fo.value("required").isBool())
      BadSchema(name, "\"required\" of " + field + " must be true or false");
    t.FieldDefs().Add(ToTable(field), type->second, size, fo.value("required").toBool());
  }
  if (o.contains("indexes") && !o.value("indexes").isArray())
    BadSchema(name, "\"indexes\" must be a list");
  // "indexes" is optional. Each index needs a name and at least one field, and its field names are
  // joined with ';' as IndexDefs expects.
  for (const QJsonValue& iv : o.value("indexes").toArray()) {
    const QJsonObject io = iv.toObject();
    const std::string index = SchemaText(io.value("name"), name, "an index's \"name\"");
    std::string fields;
    for (const QJsonValue& k : io.value("fields").toArray()) {
      if (!fields.empty()) fields += ';';
      fields += ToTable(SchemaText(k, name, "an index field"));
    }
    if (fields.empty()) BadSchema(name, "index " + index + " lists no field");
    TIndexOptions options;
    for (const QJsonValue& option : io.value("options").toArray()) {
      const std::string text = option.toString().toStdString();
      if (text == "primary")
        options.Include(ixPrimary);
      else if (text == "unique")
        options.Include(ixUnique);
      else if (text == "descending")
        options.Include(ixDescending);
      else if (text == "caseinsensitive")
        options.Include(ixCaseInsensitive);
      else
        BadSchema(name, "unknown option \"" + text + "\" of index " + index);
    }
    t.IndexDefs().Add(ToTable(index), fields, options);
  }
  // compression must be 0 to 3 and block_size at least 1, with defaults of 0 and 512.
  const int compression = SchemaInt(o, "compression", 0, name);
  if (compression < 0 || compression > 3) BadSchema(name, "\"compression\" must be 0 to 3");
  t.SetBLOBCompression(TCompressionLevel(compression));
  const int blockSize = SchemaInt(o, "block_size", 512, name);
  if (blockSize < 1) BadSchema(name, "\"block_size\" must be above 0");
  t.SetBLOBBlockSize(blockSize);
  if (o.contains("encrypted") && !o.value("encrypted").isBool())
    BadSchema(name, "\"encrypted\" must be true or false");
  // An encrypted table needs a password from TablePassword; an empty one is a usage error, raised
  // before anything is created.
  if (o.value("encrypted").toBool()) {
    const std::string password = TablePassword(env, ToTable(name));
    if (password.empty())
      throw ToolError(kExitUsage, "table \"" + name + "\" is encrypted: set VTBL_PASSWORD");
    t.SetEncrypted(true);
    t.SetPassword(password);
  }
}

// Runs `work` for every non-blank line of a JSON-lines file; a line whose work throws is
// reported and counted.
int ForEachLine(const std::string& file, std::ostream& err,
                const std::function<void(const QJsonObject&)>& work) {
  const std::string text = ReadText(file);
  int failures = 0;
  size_t number = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    // Lines holding only spaces, tabs or '\r' are skipped but still counted, so the reported
    // numbers match the file.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    try {
      work(ParseObject(line));
    } catch (const ToolError&) {
      throw;
    } catch (const std::exception& e) {
      err << file << " line " << number << ": " << EngineErrorText(e) << "\n";
      ++failures;
    }
  }
  return failures;
}

}  // namespace

int Make(const Arguments& args, const VtblToolEnv& env, std::ostream&, std::ostream& err) {
  const std::string& schemaFile = args.positional[0];
  QJsonObject root;
  try {
    // Only parse errors are rephrased as schema errors; a file that cannot be read propagates
    // unchanged.
    root = ParseObject(ReadText(schemaFile));
  } catch (const std::invalid_argument& e) {
    throw ToolError(kExitFailure, "the schema " + schemaFile + " is " + e.what());
  }
  if (!root.value("tables").isArray()) BadSchema("", "\"tables\" must list the tables");
  // create is true, so a missing folder or container file is made here.
  ToolDatabase database(ResolveDestination(args.positional[1]), env, true, false);
  int failures = 0;
  for (const QJsonValue& tv : root.value("tables").toArray()) {
    const QJsonObject o = tv.toObject();
    const std::string name = SchemaText(o.value("name"), "", "a table's \"name\"");
    TVaultTable t(database.Engine());
    database.Attach(t, ToTable(name));
    DefineTable(t, o, name, env);
    try {
      // Failing to create a table stops the command, leaving any tables made before it in place;
      // failing records are only counted.
      t.CreateTable();
    } catch (const std::exception& e) {
      throw ToolError(kExitFailure, "table \"" + name + "\" cannot be made: " + EngineErrorText(e));
    }
    OpenTable(t, env);
    const QJsonArray records = o.value("records").toArray();
    for (qsizetype i = 0; i < records.size(); ++i) {
      try {
        // Records are numbered from 1 in messages; a non-object entry is counted as a failure like
        // a refused record.
        if (!records[i].isObject()) throw std::invalid_argument("not a JSON object");
        PostRecord(t, records[i].toObject());
      } catch (const std::exception& e) {
        err << schemaFile << ": table \"" << name << "\", record " << i + 1 << ": "
            << EngineErrorText(e) << "\n";
        ++failures;
      }
    }
    t.Close();
  }
  return failures ? kExitFailure : kExitOk;
}

int Dump(const Arguments& args, const VtblToolEnv& env, std::ostream& out) {
  ToolDatabase database(ResolveDestination(args.positional[0]), env, false, true);
  TVaultTable t(database.Engine());
  database.Attach(t, ToTable(args.positional[1]));
  t.SetReadOnly(true);
  OpenTable(t, env);
  // --index picks the order the records are listed in; without it the dataset's default order is
  // used.
  if (const std::string* index = args.Option("index")) t.SetIndexName(ToTable(*index));
  for (t.First(); !t.Eof(); t.Next()) out << RecordJson(t) << "\n";
  t.Close();
  return kExitOk;
}

int Change(const std::string& command, const Arguments& args, const VtblToolEnv& env, std::ostream&,
           std::ostream& err) {
  // The same dataset is kept open for every line, so each line sees the changes made by the lines
  // before it.
  ToolDatabase database(ResolveDestination(args.positional[0]), env, false, false);
  TVaultTable t(database.Engine());
  database.Attach(t, ToTable(args.positional[1]));
  OpenTable(t, env);
  const int failures = ForEachLine(args.positional[2], err, [&](const QJsonObject& o) {
    if (command == "insert") {
      PostRecord(t, o);
    } else if (command == "edit") {
      // Both parts must be objects, so an empty or partial edit line is refused before any Locate.
      if (!o.value("match").isObject() || !o.value("set").isObject())
        throw std::invalid_argument("an edit line is {\"match\": {...}, \"set\": {...}}");
      if (!LocateObject(t, o.value("match").toObject()))
        throw std::invalid_argument("no record matches");
      t.Edit();
      try {
        SetObject(t, o.value("set").toObject());
        t.Post();
      } catch (...) {
        t.Cancel();
        throw;
      }
    } else {
      if (!LocateObject(t, o)) throw std::invalid_argument("no record matches");
      t.Delete();
    }
  });
  t.Close();
  return failures ? kExitFailure : kExitOk;
}

int Locate(const Arguments& args, const VtblToolEnv& env, std::ostream& out, std::ostream& err) {
  ToolDatabase database(ResolveDestination(args.positional[0]), env, false, true);
  TVaultTable t(database.Engine());
  database.Attach(t, ToTable(args.positional[1]));
  t.SetReadOnly(true);
  OpenTable(t, env);
  // FIELDS and VALUES are ";"-separated, in the same order.
  std::vector<std::string> names, values;
  // FIELDS and VALUES are split the same way into equal-length lists; e.g. "A;B" with "1;x" pairs
  // A with "1".
  for (auto [text, list] : {std::pair{&args.positional[2], &names}, {&args.positional[3], &values}})
    for (size_t start = 0;;) {
      const size_t end = text->find(';', start);
      list->push_back(text->substr(start, end == std::string::npos ? end : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  if (names.size() != values.size())
    throw UsageProblem("FIELDS names " + std::to_string(names.size()) +
                       " fields but VALUES holds " + std::to_string(values.size()));
  std::vector<std::pair<TField*, TVariant>> keys;
  for (size_t i = 0; i < names.size(); ++i) {
    TField& f = FieldNamed(t, QString::fromStdString(names[i]));
    // Each value goes through LocateValue as a JSON string, so "5" stays text and Locate converts
    // it for a numeric field; only date and time fields are parsed here.
    keys.emplace_back(&f, LocateValue(f, QJsonValue(QString::fromStdString(values[i]))));
  }
  TLocateOptions options;
  if (args.Flag("case-insensitive")) options.Include(loCaseInsensitive);
  if (args.Flag("partial")) options.Include(loPartialKey);
  const bool found = LocateFields(t, keys, options);
  if (found)
    out << RecordJson(t) << "\n";
  else
    err << "vtbl-tool locate: no record matches\n";
  t.Close();
  // Exit 1 when no record matches, after the table is closed.
  return found ? kExitOk : kExitFailure;
}

}  // namespace hf::vtbl_tool
