#include "minitable-tool/MiniTableTool.h"

#include "minitable-tool/RecordJson.h"
#include "minitable-tool/ToolWrite.h"
#include "minitable/IndexCheck.h"
#include "minitable/TableCheck.h"
#include "minitable/usMiniTbEng.h"

namespace hf {

namespace {

int Usage(std::ostream& err) {
  err << kToolUsage << kToolWriteUsage;
  return 2;
}

int Check(const std::string& table, std::ostream& out, FileSystem& fs) {
  TableCheckResult r = CheckTable(fs, table);
  for (const auto& p : r.problems) out << p << "\n";
  if (r.Clean()) {
    out << FormatMessage(kToolCheckClean, {table}) << "\n";
    return 0;
  }
  out << FormatMessage(kToolCheckProblems, {table, std::to_string(r.problems.size())}) << "\n";
  return 1;
}

int Dump(const std::string& table, const std::string* indexName, std::ostream& out,
         std::ostream& err, FileSystem& fs) {
  TmtbDBEng eng(fs);
  int32_t code = eng.Open(table, kFmOpenRead | kFmShareDenyNone, 0);
  if (code < 0) {
    err << OpenFailedText(table, code) << "\n";
    if (!eng.LastError().empty()) err << eng.LastError() << "\n";
    return 1;
  }
  int32_t index = 0;
  if (indexName) {
    index = eng.IndexNumber(*indexName);
    if (index < 0) {
      err << *indexName << kSmtNotValidIndexName << "\n";
      return 1;
    }
  }
  try {
    std::vector<uint8_t> rec(size_t(eng.RecordSize()));
    for (int32_t r : RecordsInIndexOrder(eng.Indexes().Get(index))) {
      eng.RecMgr().ReadRecord(rec.data(), r);
      eng.ResetBlobs();
      out << RecordToJson(eng, rec.data(), r) << "\n";
    }
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int RunMiniTableTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                     FileSystem& fs) {
  if (IsWriteCommand(args)) return RunWriteCommand(args, out, err, fs);
  if (args.size() == 2 && args[0] == "check") return Check(args[1], out, fs);
  if (args.size() == 2 && args[0] == "dump") return Dump(args[1], nullptr, out, err, fs);
  if (args.size() == 4 && args[0] == "dump" && args[2] == "--index")
    return Dump(args[1], &args[3], out, err, fs);
  return Usage(err);
}

}  // namespace hf
