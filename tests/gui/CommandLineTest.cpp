// The program's own command line: --help and --version answer on a terminal without any display;
// a start without one says what is missing.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "app/AppConst.h"

namespace hf::app {
namespace {

struct ProgramRun {
  int exitCode = -1;
  QString out;
  QString err;
};

// Runs the program with no display and no Qt platform chosen, as from a bare terminal or ssh.
ProgramRun RunWithoutDisplay(const QStringList& arguments) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    env.remove(QString::fromLatin1(name));
  QProcess process;
  process.setProcessEnvironment(env);
  process.start(QStringLiteral(HF_HINTFOLIO_EXE), arguments);
  ProgramRun run;
  if (!process.waitForFinished(20000)) {
    process.kill();
    process.waitForFinished(5000);
    return run;
  }
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromUtf8(process.readAllStandardError());
  return run;
}

// Regression: the application object (which needs a display) was made before the options were
// read, so --help aborted without one.
TEST(CommandLineTest, HelpAndVersionNeedNoDisplay) {
  const struct {
    QStringList arguments;
    QString expected;
  } cases[] = {
      {{QStringLiteral("--help")}, QStringLiteral("--issue-dir")},
      {{QStringLiteral("-h")}, QStringLiteral("--registry")},
      {{QStringLiteral("--version")}, QString::fromUtf8(kApplicationTitle)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const ProgramRun run = RunWithoutDisplay(c.arguments);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.contains(c.expected)) << run.out.toStdString();
  }
}

// Regression: without a display Qt aborted the program (status 134) with its own plugin message.
TEST(CommandLineTest, WithoutADisplayTheProgramSaysSoAndEndsWithStatus1) {
  const ProgramRun run = RunWithoutDisplay({});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err.trimmed(), QString::fromUtf8(kErrNoDisplay));
}

}  // namespace
}  // namespace hf::app
