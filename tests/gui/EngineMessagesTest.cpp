// The relational engine's messages in the program: a table that could not be flushed when it
// closed is reported in the error message box, and only while the program has the report
// installed.
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "app/AppSeams.h"
#include "app/Application.h"
#include "vaulttable/VTblConst.h"
#include "vaulttable/VTblDataManager.h"

namespace hf::app {
namespace {

TEST(EngineMessages, CloseFailureWasNeverShown) {
  testing::App();
  std::vector<std::pair<QMessageBox::Icon, QString>> shown;
  Seams().message = [&](QWidget*, QMessageBox::Icon icon, const QString&, const QString& text,
                        QMessageBox::StandardButtons) {
    shown.emplace_back(icon, text);
    return QMessageBox::Ok;
  };
  {
    EngineMessagesShown installed;
    TVaultDataManager::ShowMessage(vtbl::kCloseCannotFlush);
  }
  TVaultDataManager::ShowMessage(vtbl::kCloseCannotFlush);
  ResetSeams();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, QMessageBox::Critical);
  EXPECT_EQ(shown[0].second.toStdString(), vtbl::kCloseCannotFlush);
}

}  // namespace
}  // namespace hf::app
