// Start and keystroke figures of the main window.
//
//   bench_browser [--entries N] [--runs R] [--generated]
//
// Start: the time from starting a process to the first paint of its window. The process under
// test opens an issue of N entries and shows the main window; the peer shows a bare QWidget. Both
// run on the offscreen platform, R times each, alternating; medians are printed with their ratio.
// The issue is a real one: its three tables are written once into a temporary program folder
// before the runs (N PC cheats, N / 10 walkthroughs, N / 3 console cheats). With --generated the
// entries are computed instead, which measures the window alone.
//
// Keystroke: inside the main window's process, one character typed into the PC-cheat search box
// until the list and the text view have repainted, repeated over many keys; against the same for a
// bare QLineEdit. Goals: start under 300 ms, keystroke under 16 ms.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "app/IssueOpening.h"
#include "app/MainWindow.h"
#include "browser/IssueTables.h"
#include "platform/Cp1252.h"

extern char** environ;

namespace {

using hf::bench::Median;

using Clock = std::chrono::steady_clock;

// An issue whose entries are computed from their number, in title order, so that the figures are
// those of the window and not of building a table in memory.
class GeneratedIssue : public hf::browser::IssueTable {
 public:
  explicit GeneratedIssue(int64_t count) : count_(count), current_(count ? 0 : -1) {}
  int64_t Count() override { return count_; }
  int64_t Current() override { return current_; }
  void SetCurrent(int64_t row) override { current_ = row; }
  void First() override { current_ = count_ ? 0 : -1; }
  std::string FieldText(int64_t row, std::string_view field) override {
    if (hf::EqualsIgnoreAsciiCase(field, "Text"))
      return "Cheat text of entry " + std::to_string(row) + "\r\n  CODE-" +
             std::to_string(row * 7) + "   - God mode\r\n  MONEY-" + std::to_string(row % 97) +
             "   - Max money";
    if (hf::EqualsIgnoreAsciiCase(field, "System")) return row % 2 ? "X.Box 360" : "Playstation";
    return Title(row);
  }
  bool LocateTitle(std::string_view key) override {
    // Titles are in order: binary search for the first at or after the key, ignoring case.
    const std::string k = hf::AsciiUpper(key);
    int64_t lo = 0, hi = count_;
    while (lo < hi) {
      const int64_t mid = (lo + hi) / 2;
      if (hf::AsciiUpper(Title(mid)) < k)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo < count_ && hf::AsciiUpper(Title(lo)).rfind(k, 0) == 0) {
      current_ = lo;
      return true;
    }
    return false;
  }
  void DeleteCurrent() override {}
  void Reopen() override { First(); }

 private:
  static std::string Title(int64_t row) {
    static const char* const kWords[] = {"Alder", "Brisk", "Cobalt", "Dune",  "Ember",
                                         "Fable", "Grove", "Haze",   "Ivory", "Jolt"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %s %06lld", kWords[(row / 10000) % 10],
                  kWords[(row / 1000) % 10], static_cast<long long>(row));
    return buf;
  }
  int64_t count_;
  int64_t current_;
};

// Runs this program with `mode`; returns milliseconds from the spawn to the child's "painted"
// line, and passes on the child's other lines.
double TimeChild(const std::string& self, const std::string& mode, const std::string& source,
                 std::vector<std::string>* lines) {
  int pipeFd[2];
  if (pipe(pipeFd) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFd[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFd[0]);
  std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>(mode.c_str()),
                             const_cast<char*>(source.c_str()), nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ) != 0) return -1;
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFd[1]);
  double painted = -1;
  std::string buffer;
  char chunk[512];
  ssize_t n;
  while ((n = read(pipeFd[0], chunk, sizeof chunk)) > 0) {
    buffer.append(chunk, size_t(n));
    size_t eol;
    while ((eol = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, eol);
      buffer.erase(0, eol + 1);
      if (line == "painted" && painted < 0)
        painted = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      else if (lines)
        lines->push_back(line);
    }
  }
  close(pipeFd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return painted;
}

// Prints "painted" on the first paint of `window`, then runs `after` once.
class FirstPaint : public QObject {
 public:
  FirstPaint(QWidget* window, std::function<void()> after) : after_(std::move(after)) {
    window->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint && !done_) {
      done_ = true;
      std::printf("painted\n");
      std::fflush(stdout);
      QTimer::singleShot(0, after_);
    }
    return false;
  }

 private:
  std::function<void()> after_;
  bool done_ = false;
};

// Median milliseconds of typing one character into `edit` and repainting `repaint`.
double KeystrokeMs(QLineEdit* edit, const std::vector<QWidget*>& repaint) {
  static const char kKeys[] = "ember grove 0";
  std::vector<double> times;
  for (int round = 0; round < 8; ++round) {
    edit->clear();
    QApplication::processEvents();
    for (const char* k = kKeys; *k; ++k) {
      QElapsedTimer t;
      t.start();
      const QString text = QString(QLatin1Char(*k));
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
      QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, text);
      QApplication::sendEvent(edit, &press);
      QApplication::sendEvent(edit, &release);
      for (QWidget* w : repaint) w->repaint();
      times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
  }
  return Median(times);
}

// `source`: a program folder with the issue tables, or "generated:N".
int RunMainWindow(int argc, char** argv, const std::string& source) {
  QApplication app(argc, argv);
  QElapsedTimer phase;
  phase.start();
  hf::app::TForm1::IssueTables tables;
  if (source.rfind("generated:", 0) == 0) {
    const int64_t entries = std::stoll(source.substr(10));
    tables.pcCheats = std::make_unique<GeneratedIssue>(entries);
    tables.walkthroughs = std::make_unique<GeneratedIssue>(entries / 10);
    tables.console = std::make_unique<GeneratedIssue>(entries / 3);
  } else {
    tables = hf::app::OpenIssueTables(source);
  }
  std::printf("phase-open %.3f\n", double(phase.nsecsElapsed()) / 1e6);
  phase.restart();
  hf::app::TForm1 window(std::move(tables), hf::browser::LinkSettings::Defaults(), "/tmp");
  std::printf("phase-window %.3f\n", double(phase.nsecsElapsed()) / 1e6);
  FirstPaint probe(&window, [&] {
    auto* edit = window.findChild<QLineEdit*>(QStringLiteral("Edit1"));
    auto* grid = window.findChild<QTableView*>(QStringLiteral("DBGrid1"));
    auto* view = window.findChild<QTextEdit*>(QStringLiteral("DBRichEdit1"));
    std::printf("keystroke %.3f\n", KeystrokeMs(edit, {grid->viewport(), view->viewport()}));
    // Dragging the scroll bar to the middle and to the end of the list: rows never read before.
    for (double at : {0.5, 0.999}) {
      QElapsedTimer t;
      t.start();
      grid->scrollTo(grid->model()->index(int(grid->model()->rowCount() * at), 0),
                     QAbstractItemView::PositionAtTop);
      grid->viewport()->repaint();
      std::printf("jump %.3f\n", double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("found %s\n", grid->currentIndex().data().toString().toStdString().c_str());
    app.quit();
  });
  window.show();
  return app.exec();
}

int RunPeer(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.resize(797, 565);
  auto* edit = new QLineEdit(&window);
  edit->setGeometry(10, 10, 200, 24);
  FirstPaint probe(&window, [&] {
    std::printf("keystroke %.3f\n", KeystrokeMs(edit, {edit}));
    app.quit();
  });
  window.show();
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (argc >= 3 && std::strcmp(argv[1], "--child-main") == 0)
    return RunMainWindow(1, argv, argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "--child-peer") == 0) return RunPeer(1, argv);

  int64_t entries = 100000;
  int runs = 7;
  bool generated = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--generated") == 0)
      generated = true;
    else if (i + 1 < argc && std::strcmp(argv[i], "--entries") == 0)
      entries = std::stoll(argv[++i]);
    else if (i + 1 < argc && std::strcmp(argv[i], "--runs") == 0)
      runs = std::stoi(argv[++i]);
  }
  const std::string self = "/proc/self/exe";
  char path[4096];
  const ssize_t len = readlink(self.c_str(), path, sizeof path - 1);
  if (len <= 0) return 1;
  path[len] = 0;

  std::string source = "generated:" + std::to_string(entries);
  std::string folder;
  if (!generated) {
    char dirTemplate[] = "/tmp/bench-browser-XXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    folder = source = dirTemplate;
    const auto made = Clock::now();
    GeneratedIssue pc(entries), walk(entries / 10), console(entries / 3);
    auto entriesOf = [](GeneratedIssue& g) {
      std::vector<hf::browser::IssueEntry> list;
      for (const auto& row : g.ReadRows(0, g.Count(), {"Titel", "Text", "System"}))
        list.push_back({row[0], row[1], row[2], ""});
      return list;
    };
    using hf::browser::IssuePage;
    hf::browser::WriteIssueTable(hf::DiskFileSystem(), folder, IssuePage::PcCheats, entriesOf(pc));
    hf::browser::WriteIssueTable(hf::DiskFileSystem(), folder, IssuePage::Walkthroughs,
                                 entriesOf(walk));
    hf::browser::WriteIssueTable(hf::DiskFileSystem(), folder, IssuePage::Console,
                                 entriesOf(console));
    std::printf("issue tables written in %.1f s\n",
                std::chrono::duration<double>(Clock::now() - made).count());
  }

  std::vector<double> mainStart, peerStart, mainKey, peerKey, openPhase, windowPhase, jumps;
  std::string found;
  for (int r = 0; r < runs; ++r) {
    std::vector<std::string> lines;
    mainStart.push_back(TimeChild(path, "--child-main", source, &lines));
    for (const std::string& l : lines) {
      if (l.rfind("keystroke ", 0) == 0) mainKey.push_back(std::stod(l.substr(10)));
      if (l.rfind("found ", 0) == 0) found = l.substr(6);
      if (l.rfind("jump ", 0) == 0) jumps.push_back(std::stod(l.substr(5)));
      if (l.rfind("phase-open ", 0) == 0) openPhase.push_back(std::stod(l.substr(11)));
      if (l.rfind("phase-window ", 0) == 0) windowPhase.push_back(std::stod(l.substr(13)));
    }
    lines.clear();
    peerStart.push_back(TimeChild(path, "--child-peer", source, &lines));
    for (const std::string& l : lines)
      if (l.rfind("keystroke ", 0) == 0) peerKey.push_back(std::stod(l.substr(10)));
  }
  const double ms = Median(mainStart), ps = Median(peerStart);
  const double mk = Median(mainKey), pk = Median(peerKey);
  std::printf("issue entries: %lld (%s), runs: %d (medians, offscreen platform)\n",
              static_cast<long long>(entries), generated ? "computed" : "flat-file tables", runs);
  std::printf(
      "start to first paint:  main window %8.1f ms   minimal window %8.1f ms   ratio %.2f"
      "   goal < 300 ms: %s\n",
      ms, ps, ps > 0 ? ms / ps : 0.0, ms < 300 ? "met" : "missed");
  std::printf("  of which: opening the issue %.1f ms, making the main window %.1f ms\n",
              Median(openPhase), Median(windowPhase));
  std::printf(
      "keystroke to repaint:  main window %8.3f ms   bare line edit %8.3f ms   ratio %.2f"
      "   goal < 16 ms: %s\n",
      mk, pk, pk > 0 ? mk / pk : 0.0, mk < 16 ? "met" : "missed");
  std::printf(
      "scroll bar dragged to rows never read (middle, end): median %.1f ms, worst %.1f ms\n",
      Median(jumps), jumps.empty() ? 0.0 : *std::max_element(jumps.begin(), jumps.end()));
  std::printf("last search selected: %s\n", found.c_str());
  if (!folder.empty()) std::filesystem::remove_all(folder);
  return 0;
}
