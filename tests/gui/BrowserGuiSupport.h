// Shared helpers of the issue browser's GUI tests: the application object, issue fixtures, a
// recorder of opened addresses, and seams that answer instead of the user.
#pragma once

#include <QApplication>
#include <QDesktopServices>
#include <QObject>
#include <QUrl>
#include <memory>
#include <vector>

#include "app/AppSeams.h"
#include "app/MainWindow.h"
#include "browser/IssueTable.h"

namespace hf::app::testing {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "gui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    auto* a = new QApplication(argc, argv);  // lives for the whole test run
    a->setApplicationDisplayName(QStringLiteral("Hintfolio 10.2008"));
    return a;
  }();
  return *app;
}

// Records every address handed to the desktop instead of opening it.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  UrlRecorder() {
    for (const char* scheme : {"http", "https", "mailto"})
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
  }
  ~UrlRecorder() override {
    for (const char* scheme : {"http", "https", "mailto"})
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  }
  std::vector<QUrl> urls;

 public slots:
  void Open(const QUrl& url) { urls.push_back(url); }
};

// A mail sender that records the requests and answers as told.
struct RecordingMail : browser::MailSender {
  bool answer = true;
  std::vector<browser::MailRequest> requests;
  bool Send(const browser::MailRequest& request) override {
    requests.push_back(request);
    return answer;
  }
};

inline std::vector<browser::IssueEntry> PcEntries() {
  return {{"Alpha Centurion", "Alpha text line 1\r\nline 2", "", ""},
          {"Bolt Runner", "Bolt text", "", ""},
          {"Bolt Runner II", "Bolt two text", "", ""},
          {"Caf\xE9 Tycoon \x80", "Money: type \xDF\xE4", "", ""},  // Windows-1252 bytes
          {"Dragon Forge", "Dragon text", "", ""}};
}

inline std::vector<browser::IssueEntry> WalkEntries() {
  return {{"Crystal Caves", "Walk 1\r\nWalk 1b", "", ""},
          {"Echo Valley", "Walk 2", "", ""},
          {"Frost Keep", "Walk 3", "", ""}};
}

inline std::vector<browser::IssueEntry> ConsoleEntries() {
  return {{"Neon Rally", "Console 1", "Playstation", ""},
          {"Orbit Smash", "Console 2", "X.Box 360", ""},
          {"Pixel Pirates", "Console 3", "Gamecube", ""}};
}

inline std::unique_ptr<TForm1> MakeMainWindow(const std::string& programFolder,
                                              std::vector<browser::IssueEntry> pc = PcEntries()) {
  App();
  TForm1::IssueTables tables;
  tables.pcCheats = std::make_unique<browser::MemoryIssueTable>(std::move(pc));
  tables.walkthroughs = std::make_unique<browser::MemoryIssueTable>(WalkEntries());
  tables.console = std::make_unique<browser::MemoryIssueTable>(ConsoleEntries());
  return std::make_unique<TForm1>(std::move(tables), browser::LinkSettings::Defaults(),
                                  programFolder);
}

}  // namespace hf::app::testing
