/*
 * Opens the three issue tables, one per page, from the program folder through `fs`, each with
 * change access where possible; an exception from any open ends the function without a result.
 */
#include "app/IssueOpening.h"

#include "browser/IssueTables.h"

namespace hf::app {

TForm1::IssueTables OpenIssueTables(const std::string& programFolder, FileSystem& fs) {
  using browser::IssueAccess;
  using browser::IssuePage;
  const IssueAccess access = IssueAccess::ChangeWhenPossible;
  TForm1::IssueTables tables;
  tables.pcCheats = browser::OpenIssueTable(fs, programFolder, IssuePage::PcCheats, access);
  tables.walkthroughs = browser::OpenIssueTable(fs, programFolder, IssuePage::Walkthroughs, access);
  tables.console = browser::OpenIssueTable(fs, programFolder, IssuePage::Console, access);
  return tables;
}

}  // namespace hf::app
