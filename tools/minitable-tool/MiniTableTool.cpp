/*
 * Runs one command line of the tool and answers its exit code. RunMiniTableTool handles --help and
 * --version itself, passes any write command to RunWriteCommand, and sends check and dump to Check
 * and Dump. Everything else becomes a usage error with code 2. Check prints each problem
 * CheckTable finds. Dump opens the table for reading without denying anyone else, picks an index,
 * and prints one JSON line per record in that index's order.
 */
#include "minitable-tool/MiniTableTool.h"

#include "dataset/DbCommon.h"
#include "minitable-tool/RecordJson.h"
#include "minitable-tool/ToolWrite.h"
#include "minitable/IndexCheck.h"
#include "minitable/TableCheck.h"
#include "minitable/usMiniTbEng.h"

namespace hf {

namespace {

constexpr const char* kToolName = "minitable-tool";

// The usage line of `command` ("" when there is none).
std::string UsageLine(const std::string& command) {
  // Searches the whole help text, so write commands documented in kToolWriteUsage get their usage
  // lines too.
  const std::string all = std::string(kToolUsage) + kToolWriteUsage;
  // The trailing space keeps a command from matching a longer command that starts with it. For
  // "check" the result is "minitable-tool check TABLE", cut at the newline.
  const std::string start = std::string(kToolName) + " " + command + " ";
  const size_t at = all.find(start);
  if (command.empty() || at == std::string::npos) return {};
  return all.substr(at, all.find('\n', at) - at);
}

int Check(const std::string& table, std::ostream& out, FileSystem& fs) {
  TableCheckResult r = CheckTable(fs, table);
  for (const auto& p : r.problems) out << p << "\n";
  if (r.Clean()) {
    out << FormatMsg(kToolCheckClean, {table}) << "\n";
    return 0;
  }
  out << FormatMsg(kToolCheckProblems, {table, std::to_string(r.problems.size())}) << "\n";
  return 1;
}

int Dump(const std::string& table, const std::string* indexName, std::ostream& out,
         std::ostream& err, FileSystem& fs) {
  TmtbDBEng eng(fs);
  int32_t code = eng.Open(table, kFmOpenRead | kFmShareDenyNone, 0);
  if (code < 0) {
    // The cause names the file when it comes from the file system; else the table is named here.
    const std::string cause =
        eng.LastError().empty() ? OpenFailedText(table, code) : eng.LastError();
    err << kToolName << ": "
        << (cause.find(table) != std::string::npos ? cause : "cannot open " + table + ": " + cause)
        << "\n";
    return 1;
  }
  // Without --index, records come out in the order of index 0.
  int32_t index = 0;
  if (indexName) {
    index = eng.IndexNumber(*indexName);
    if (index < 0) {
      err << kToolName << ": " << table << ": " << *indexName << kSmtNotValidIndexName << "\n";
      return 1;
    }
  }
  try {
    std::vector<uint8_t> rec(size_t(eng.RecordSize()));
    for (int32_t r : RecordsInIndexOrder(eng.Indexes().Get(index))) {
      eng.RecMgr().ReadRecord(rec.data(), r);
      // Runs before each record is turned into JSON, because its memo values are read through the
      // engine's blob cache.
      eng.ResetBlobs();
      out << RecordToJson(eng, rec.data(), r) << "\n";
    }
  } catch (const std::exception& e) {
    err << kToolName << ": " << table << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int ToolUsageError(std::ostream& err, const std::string& command, const std::string& problem) {
  const std::string usage = UsageLine(command);
  // Example: "minitable-tool: wrong arguments; usage: minitable-tool dump TABLE [--index NAME]".
  // An empty or unknown command points to --help instead.
  err << kToolName << ": " << problem << "; "
      << (usage.empty() ? "see " + std::string(kToolName) + " --help" : "usage: " + usage) << "\n";
  return 2;
}

int RunMiniTableTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                     FileSystem& fs) {
  if (args.empty()) return ToolUsageError(err, "", "no command given");
  if (args[0] == "--help" || args[0] == "-h") {
    out << kToolUsage << kToolWriteUsage;
    return 0;
  }
  if (args[0] == "--version") {
    out << kToolName << " " << HF_VERSION << "\n";
    return 0;
  }
  // Write commands are tested before check and dump.
  if (IsWriteCommand(args)) return RunWriteCommand(args, out, err, fs);
  if (args.size() == 2 && args[0] == "check") return Check(args[1], out, fs);
  if (args.size() == 2 && args[0] == "dump") return Dump(args[1], nullptr, out, err, fs);
  if (args.size() == 4 && args[0] == "dump" && args[2] == "--index")
    return Dump(args[1], &args[3], out, err, fs);
  // check or dump with the wrong number or shape of arguments gets that command's usage line.
  if (args[0] == "check" || args[0] == "dump")
    return ToolUsageError(err, args[0], "wrong arguments");
  return ToolUsageError(err, "", "unknown command: " + args[0]);
}

}  // namespace hf
