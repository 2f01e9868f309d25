// The container stage's table check, apart from the flat-file checks: the two engines' headers
// cannot be included together.
#include "storage/VTblFileManage.h"
#include "update/TableCheckers.h"
#include "vaulttable/VTblCheck.h"

namespace hf {

ContainerChecker VaultTableChecker(FileSystem& fs, std::string password) {
  return [&fs, password = std::move(password)](const std::string& containerPath,
                                               const std::string& table) {
    try {
      TVSFSPlainFileSystem files(fs, containerPath, false, false, true, dfmNormal, kStoreVSFS,
                                 password);
      return CheckVaultTable(files, table, [&password](const std::string&) { return password; })
          .problems;
    } catch (const std::exception& e) {
      return std::vector<std::string>{e.what()};
    }
  };
}

}  // namespace hf
