// Web and mail addresses handed to the desktop: when no program takes one, a message shows it.
#include <gtest/gtest.h>

#include <QTest>

#include "BrowserGuiSupport.h"
#include "app/QtShell.h"

namespace hf::app {
namespace {

// Regression: with no browser or mail program set up, the buttons did nothing visible.
TEST(DesktopOpenerTest, AnAddressNoProgramTakesIsShownToTheUser) {
  testing::App();
  QStringList shown;
  Seams().message = [&](QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                        QMessageBox::StandardButtons) {
    shown << text;
    return QMessageBox::Ok;
  };
  const struct {
    const char* handler;
    bool fails;
  } cases[] = {{"/nonexistent/xdg-open", true}, {"false", true}, {"true", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handler);
    shown.clear();
    DesktopOpener opener(QString::fromLatin1(c.handler));
    opener.Open(QUrl(QStringLiteral("mailto:cheats@hintfolio.example?subject=Submit Tips")));
    (void)QTest::qWaitFor([&] { return !shown.isEmpty(); }, c.fails ? 5000 : 500);
    if (!c.fails) {
      EXPECT_TRUE(shown.isEmpty());
      continue;
    }
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].endsWith("\n\nmailto:cheats@hintfolio.example?subject=Submit Tips"))
        << shown[0].toStdString();
  }
  ResetSeams();
}

}  // namespace
}  // namespace hf::app
