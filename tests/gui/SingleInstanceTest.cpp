// The single-copy rule with real processes: a small helper that only applies the rule, and the
// program itself started twice.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "BrowserGuiSupport.h"

namespace hf::app {
namespace {

// Starts the helper in `folder` and waits for its first line.
struct Helper {
  // The helper's path is fixed at build time through HF_SINGLE_INSTANCE_HELPER. Its only argument
  // is the folder where it keeps its lock.
  explicit Helper(const QString& folder) {
    process.setProgram(QStringLiteral(HF_SINGLE_INSTANCE_HELPER));
    process.setArguments({folder});
    process.start();
  }
  // Kills a helper still running, so no process outlives its test. It then waits up to 5 seconds
  // for it to end.
  ~Helper() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(5000);
    }
  }
  // Each wait may last up to timeoutMs. "<nothing>" is returned only when a wait ends with no new
  // data and no full line yet.
  QString NextLine(int timeoutMs = 10000) {
    while (!process.canReadLine()) {
      if (!process.waitForReadyRead(timeoutMs)) return QStringLiteral("<nothing>");
    }
    return QString::fromUtf8(process.readLine()).trimmed();
  }
  QProcess process;
};

TEST(SingleInstanceTest, LaterCopiesHandOverAndTheFirstComesForward) {
  testing::App();
  QTemporaryDir dir;
  Helper first(dir.path());
  ASSERT_EQ(first.NextLine(), "first");

  // Two later copies in turn. Each reports the hand-over and exits with 0, and the first copy
  // reports one activation per hand-over.
  for (int i = 0; i < 2; ++i) {
    Helper later(dir.path());
    EXPECT_EQ(later.NextLine(), "handed-over");
    ASSERT_TRUE(later.process.waitForFinished(10000));
    EXPECT_EQ(later.process.exitCode(), 0);
    EXPECT_EQ(first.NextLine(), "activated");
  }
}

TEST(SingleInstanceTest, LockOfACrashedCopyIsTakenOver) {
  testing::App();
  QTemporaryDir dir;
  {
    Helper crashed(dir.path());
    ASSERT_EQ(crashed.NextLine(), "first");
    ::kill(pid_t(crashed.process.processId()), SIGKILL);
    crashed.process.waitForFinished(5000);
  }
  // Its lock file and socket are still there; the next copy must still become the first.
  EXPECT_TRUE(QFile::exists(dir.filePath("hintfolio-test.lock")));
  Helper next(dir.path());
  EXPECT_EQ(next.NextLine(), "first");
  Helper later(dir.path());
  EXPECT_EQ(later.NextLine(), "handed-over");
  EXPECT_EQ(next.NextLine(), "activated");
}

TEST(SingleInstanceTest, LockThatCannotBeMadeIsReportedByItsCause) {
  testing::App();
  QTemporaryDir dir;
  // The lock folder does not exist, so no lock file can be made. The helper must print the cause
  // and exit with 1.
  Helper helper(dir.filePath("missing-folder"));
  QString line = helper.NextLine();
  EXPECT_TRUE(line.startsWith("failed: Hintfolio cannot start: its lock file"))
      << line.toStdString();
  EXPECT_TRUE(line.contains("does not exist")) << line.toStdString();
  ASSERT_TRUE(helper.process.waitForFinished(10000));
  EXPECT_EQ(helper.process.exitCode(), 1);
}

TEST(SingleInstanceTest, SecondStartOfTheProgramEndsWithoutAWindow) {
  testing::App();
  QTemporaryDir dir;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Everything the program touches is pointed into the temporary folder or /dev/null. The registry
  // variable is dropped, so the user's own setup cannot change the outcome.
  env.insert("XDG_RUNTIME_DIR", dir.path());
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("HINTFOLIO_CONFIG", "/dev/null");
  env.insert("HINTFOLIO_ISSUE_DIR", dir.path());
  env.insert("WINEPREFIX", dir.filePath("prefix"));
  env.remove("HINTFOLIO_REGISTRY");

  QProcess first;
  first.setProcessEnvironment(env);
  first.start(QStringLiteral(HF_HINTFOLIO_EXE), {});
  ASSERT_TRUE(first.waitForStarted(10000));
  // The first copy holds the lock once it has made its file.
  QDir runtime(dir.path());
  // Polls up to 200 times at 50 ms, about 10 seconds, for the socket. QDir::System is needed
  // because a socket is not a regular file.
  for (int i = 0; i < 200 && runtime.entryList({"hintfolio-*.socket"}, QDir::System).isEmpty();
       ++i) {
    QThread::msleep(50);
  }
  ASSERT_FALSE(runtime.entryList({"hintfolio-*.lock"}, QDir::Files).isEmpty());

  QProcess second;
  second.setProcessEnvironment(env);
  second.start(QStringLiteral(HF_HINTFOLIO_EXE), {});
  // The second copy must end on its own, normally and with code 0, while the first keeps running.
  ASSERT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(first.state(), QProcess::Running);
  first.kill();
  first.waitForFinished(5000);
}

}  // namespace
}  // namespace hf::app
