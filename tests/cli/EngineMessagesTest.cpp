// The relational engine's messages on the command line: a table that could not be flushed when it
// closed is printed on stderr and makes the command fail.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/Cli.h"
#include "vaulttable/VTblConst.h"
#include "vaulttable/VTblDataManager.h"

namespace hf::cli {
namespace {

// A command whose table fails to flush when it closes, as a full disk would make it.
int CloseFailsCommand(const std::vector<std::string>&, std::ostream&, std::ostream&) {
  TVaultDataManager::ShowMessage(vtbl::kCloseCannotFlush);
  return kExitOk;
}
const CommandRegistration reg({"test-close-fails", "test-close-fails",
                               "(test) a table that cannot be flushed at close",
                               CloseFailsCommand});

TEST(EngineMessages, CloseFailureWasNeverShown) {
  std::ostringstream out, err;
  EXPECT_EQ(RunCli({"test-close-fails"}, out, err), kExitFailure);
  EXPECT_EQ(err.str(),
            std::string("hintfolio-cli test-close-fails: ") + vtbl::kCloseCannotFlush + "\n");
  TVaultDataManager::ShowMessage("after the command: shown nowhere");
  EXPECT_EQ(err.str().find("after"), std::string::npos);
}

}  // namespace
}  // namespace hf::cli
