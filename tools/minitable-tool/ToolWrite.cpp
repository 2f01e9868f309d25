/*
 * Runs minitable-tool's writing subcommands by turning JSON input into calls on a TMiniTable
 * dataset over the given FileSystem. RunWriteCommand picks a branch from args[0] and the argument
 * count. make builds the table from SchemaFromJson and then posts the schema's "records" array.
 * insert, edit and delete read a JSON-lines file through ForEachLine and apply each object with
 * PostRecord, LocateObject and SetObject. A record that throws is reported on err with its line or
 * record number and counted, and any count above zero gives exit code 1; other exceptions end the
 * command with exit 1.
 */
#include "minitable-tool/ToolWrite.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include "dataset/DataSet.h"
#include "dataset/DbCommon.h"
#include "minitable-tool/MiniTableTool.h"
#include "minitable-tool/RecordJson.h"
#include "minitable-tool/SchemaJson.h"
#include "minitable/MiniTable.h"
#include "minitable/TableWriter.h"
#include "minitable/usMiniTbConst.h"
#include "platform/Cp1252.h"

namespace hf {

namespace {

// Sizes the string from Size() and fills it in one read; the empty check skips ReadExactly for a
// zero-length file.
std::string ReadWholeFile(FileSystem& fs, const std::string& path) {
  auto file = fs.Open(path, OpenOptions{});
  std::string text(size_t(file->Size()), '\0');
  if (!text.empty()) file->ReadExactly(0, text.data(), text.size());
  return text;
}

// Splits on '\n' only and drops the separator; a trailing newline adds no extra line, e.g.
// "a\n\nb\n" gives "a", "", "b". A '\r' before the newline stays in the line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Sets one field from a JSON value as dump writes it.
void SetFromJson(TField& field, const QJsonValue& v) {
  // A JSON null or a missing value makes the field null instead of storing zero or an empty text.
  if (v.isNull() || v.isUndefined()) {
    field.Clear();
    return;
  }
  switch (field.DataType()) {
    case ftBoolean:
      field.SetAsBoolean(v.toBool());
      return;
    case ftInteger:
    case ftAutoInc:
    case ftSmallint:
    case ftLargeint:
      // JSON numbers are doubles, and the cast truncates toward zero, e.g. 3.9 is stored as 3.
      field.SetAsInteger(int64_t(v.toDouble()));
      return;
    case ftFloat:
    case ftCurrency:
      field.SetAsFloat(v.toDouble());
      return;
    case ftDate:
    case ftTime:
    case ftDateTime:
      // A number is taken as the raw TDateTime value; a string is left to the field's own text
      // conversion.
      if (v.isDouble()) {
        field.SetAsDateTime(v.toDouble());
      } else {
        field.SetAsString(v.toString().toStdString());
      }
      return;
    case ftBlob:
    case ftGraphic: {
      // Blob and graphic values are base64 text; the decoded bytes are stored as they are, with no
      // code-page conversion.
      QByteArray bytes = QByteArray::fromBase64(v.toString().toUtf8());
      field.SetAsString(std::string(bytes.constData(), size_t(bytes.size())));
      return;
    }
    default:
      // Text is converted from UTF-8 to Windows-1252. A number is written with 17 significant
      // digits so the double survives the round trip, e.g. 0.1 becomes "0.10000000000000001".
      if (v.isString()) {
        field.SetAsString(Utf8ToCp1252(v.toString().toStdString()));
      } else {
        field.SetAsString(QString::number(v.toDouble(), 'g', 17).toStdString());
      }
  }
}

void SetObject(TDataSet& ds, const QJsonObject& o) {
  // Keys are converted to Windows-1252 before FindField, matching how field names are stored. An
  // unknown key throws and leaves the fields set by earlier keys in place, so the caller has to
  // Cancel.
  for (auto it = o.begin(); it != o.end(); ++it) {
    std::string name = Utf8ToCp1252(it.key().toStdString());
    TField* f = ds.FindField(name);
    if (!f) throw std::invalid_argument(FormatMsg(kToolUnknownField, {it.key().toStdString()}));
    SetFromJson(*f, it.value());
  }
}

// Locate exactly on the object's fields.
bool LocateObject(TDataSet& ds, const QJsonObject& o) {
  // Builds Locate's "A;B" name list and the value list in the same pass, so the two stay paired by
  // position.
  std::string names;
  std::vector<TVariant> values;
  for (auto it = o.begin(); it != o.end(); ++it) {
    if (!names.empty()) names += ';';
    names += Utf8ToCp1252(it.key().toStdString());
    const QJsonValue& v = it.value();
    if (v.isNull()) {
      values.push_back(TVariant::Null());
    } else if (v.isBool()) {
      values.push_back(TVariant(v.toBool()));
    } else if (v.isDouble()) {
      values.push_back(TVariant(v.toDouble()));
    } else {
      values.push_back(TVariant(Utf8ToCp1252(v.toString().toStdString())));
    }
  }
  // An empty object matches nothing: it returns false without calling Locate, and edit or delete
  // then report kToolNoMatch.
  if (values.empty()) return false;
  // A single value goes to Locate as itself; two or more go as a variant array.
  return ds.Locate(names, values.size() == 1 ? values[0] : VarArrayOf(values), {});
}

// Copies the engine's current record buffer out and formats it, together with its record number,
// through RecordToJson.
std::string CurrentJson(TMiniTable& t) {
  TmtbDBEng& eng = t.Iface().Engine();
  std::vector<uint8_t> rec(size_t(eng.RecordSize()));
  eng.CopyCurrentOut(rec.data());
  return RecordToJson(eng, rec.data(), eng.CurrentRecNo());
}

QJsonObject ParseObject(const std::string& line, bool& ok) {
  QJsonParseError e{};
  QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &e);
  // ok is true only for text that parses to an object; on a syntax error or an array, doc.object()
  // returns an empty object.
  ok = e.error == QJsonParseError::NoError && doc.isObject();
  return doc.object();
}

// Runs `work` for every non-blank line; a line whose work throws is reported and counted.
int ForEachLine(const std::string& file, FileSystem& fs, std::ostream& err,
                const std::function<void(const QJsonObject&)>& work) {
  // Line numbers are 1-based and count blank lines too, so they match the file's own line numbers.
  int failures = 0;
  std::vector<std::string> lines = Lines(ReadWholeFile(fs, file));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (Trim(lines[i]).empty()) continue;
    bool ok;
    QJsonObject o = ParseObject(lines[i], ok);
    try {
      // The bad-JSON error is thrown inside the try, so it is reported and counted like a refused
      // record instead of ending the run.
      if (!ok) throw std::invalid_argument(kToolBadJson);
      work(o);
    } catch (const std::exception& e) {
      err << FormatMsg(kToolLineError, {file, std::to_string(i + 1), e.what()}) << "\n";
      ++failures;
    }
  }
  return failures;
}

// If a field assignment or Post throws (for example on a duplicate key), Cancel drops the appended
// record before rethrowing, so the next record does not start in insert state.
void PostRecord(TMiniTable& t, const QJsonObject& o) {
  t.Append();
  try {
    SetObject(t, o);
    t.Post();
  } catch (...) {
    t.Cancel();
    throw;
  }
}

}  // namespace

bool IsWriteCommand(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  const std::string& c = args[0];
  return c == "make" || c == "insert" || c == "edit" || c == "delete" || c == "locate";
}

int RunWriteCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    FileSystem& fs) {
  // With no arguments cmd is empty, no branch matches, and the call falls through to the usage
  // error.
  const std::string cmd = args.empty() ? "" : args[0];
  try {
    if (cmd == "make" && args.size() == 3) {
      // The schema text is read once and parsed twice: SchemaFromJson builds the structure and
      // CreateTable writes the files, then the table is opened to post "records".
      std::string json = ReadWholeFile(fs, args[1]);
      TableSchema schema = SchemaFromJson(json);
      CreateTable(fs, args[2], schema);
      QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
      TMiniTable t(fs);
      t.SetTableName(args[2]);
      t.Open();
      int failures = 0;
      // A missing "records" key gives an empty array, so make only creates the table.
      QJsonArray records = root.value("records").toArray();
      for (int i = 0; i < records.size(); ++i) {
        try {
          PostRecord(t, records[i].toObject());
        } catch (const std::exception& e) {
          err << FormatMsg(kToolLineError, {args[1], "record " + std::to_string(i + 1), e.what()})
              << "\n";
          ++failures;
        }
      }
      t.Close();
      // The table is closed even when records failed; any failure makes the exit code 1.
      return failures ? 1 : 0;
    }
    if ((cmd == "insert" || cmd == "edit" || cmd == "delete") && args.size() == 3) {
      TMiniTable t(fs);
      t.SetTableName(args[1]);
      t.Open();
      int failures = ForEachLine(args[2], fs, err, [&](const QJsonObject& o) {
        if (cmd == "insert") {
          PostRecord(t, o);
        } else if (cmd == "edit") {
          // An edit line without a "match" object locates with an empty object, which finds
          // nothing and is reported as no match.
          if (!LocateObject(t, o.value("match").toObject())) throw std::runtime_error(kToolNoMatch);
          t.Edit();
          try {
            SetObject(t, o.value("set").toObject());
            t.Post();
          } catch (...) {
            t.Cancel();
            throw;
          }
        } else {
          // For delete, the whole line is the match object.
          if (!LocateObject(t, o)) throw std::runtime_error(kToolNoMatch);
          t.Delete();
        }
      });
      t.Close();
      return failures ? 1 : 0;
    }
    if (cmd == "locate" && args.size() >= 4) {
      TLocateOptions options;
      // Options come after TABLE FIELDS VALUES; an unknown option is a usage error raised before
      // the table is opened.
      for (size_t i = 4; i < args.size(); ++i) {
        if (args[i] == "--case-insensitive") {
          options.Include(loCaseInsensitive);
        } else if (args[i] == "--partial") {
          options.Include(loPartialKey);
        } else {
          return ToolUsageError(err, cmd, "unknown option: " + args[i]);
        }
      }
      TMiniTable t(fs);
      t.SetTableName(args[1]);
      t.SetReadOnly(true);
      t.Open();
      std::vector<TVariant> values;
      // VALUES is split on ';' into text variants for Locate to convert, e.g. "a;;b" gives "a",
      // "", "b".
      const std::string text = Utf8ToCp1252(args[3]);
      for (size_t start = 0;;) {
        size_t end = text.find(';', start);
        values.push_back(
            TVariant(text.substr(start, end == std::string::npos ? end : end - start)));
        if (end == std::string::npos) break;
        start = end + 1;
      }
      bool found = t.Locate(Utf8ToCp1252(args[2]),
                            values.size() == 1 ? values[0] : VarArrayOf(values), options);
      if (found) {
        out << CurrentJson(t) << "\n";
      } else {
        // A miss prints to err and gives exit 1 after the table is closed.
        err << kToolNotFound << "\n";
      }
      t.Close();
      return found ? 0 : 1;
    }
  } catch (const std::exception& e) {
    // Covers a table that cannot be opened or a schema that is refused: the message gets the tool
    // prefix and the exit code is 1.
    err << "minitable-tool: " << e.what() << "\n";
    return 1;
  }
  return ToolUsageError(err, cmd, "wrong arguments");
}

}  // namespace hf
