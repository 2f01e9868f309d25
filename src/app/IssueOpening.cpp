#include "app/IssueOpening.h"

#include <stdexcept>

#include "app/AppConst.h"

namespace hf::app {

TForm1::IssueTables OpenIssueTables(const std::string& programFolder) {
  throw std::runtime_error(programFolder + "/News.mti: " + kErrNoTableEngine);
}

}  // namespace hf::app
