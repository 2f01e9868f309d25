#include "app/IssueOpening.h"

#include "browser/IssueTables.h"

namespace hf::app {

TForm1::IssueTables OpenIssueTables(const std::string& programFolder) {
  using browser::IssuePage;
  TForm1::IssueTables tables;
  tables.pcCheats = browser::OpenIssueTable(DiskFileSystem(), programFolder, IssuePage::PcCheats);
  tables.walkthroughs =
      browser::OpenIssueTable(DiskFileSystem(), programFolder, IssuePage::Walkthroughs);
  tables.console = browser::OpenIssueTable(DiskFileSystem(), programFolder, IssuePage::Console);
  return tables;
}

}  // namespace hf::app
