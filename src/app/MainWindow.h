// The main window TForm1: header, navigation strip, the stack of seven pages (PC cheats,
// walkthroughs, console cheats, update, info, news, links) and the status bar. The three issue
// pages list their table with a typing search, show the current entry's text and save, print, copy
// and send it. Created hidden at start-up and shown modally from the start dialog; closing it ends
// the program. While hidden it still serves the direct update (Edit3, ProgressBar1, its tables).
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "browser/IssueTable.h"
#include "browser/LinkSettings.h"
#include "browser/SendCompose.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableView;
class QTextEdit;
class QToolButton;

namespace hf::app {

class IssueListModel;

class TForm1 : public QDialog {
  Q_OBJECT

 public:
  // Page numbers of the stack, in the order of the navigation strip.
  enum PageIndex {
    kPcPage,
    kWalkPage,
    kConsolePage,
    kUpdatePage,
    kInfoPage,
    kNewsPage,
    kLinksPage
  };

  struct IssueTables {
    std::unique_ptr<browser::IssueTable> pcCheats;      // Table1, "News.mti"
    std::unique_ptr<browser::IssueTable> walkthroughs;  // tabelle4, "walks.mti"
    std::unique_ptr<browser::IssueTable> console;       // tabelle5, "kons.mti"
  };

  // `programFolder` receives the send window's attachment files.
  TForm1(IssueTables tables, browser::LinkSettings links, std::string programFolder,
         QWidget* parent = nullptr);
  ~TForm1() override;

  browser::IssueTable& Table(browser::IssuePage page);
  // Record counts of Table1, tabelle4 and tabelle5, for the start dialog.
  std::array<int64_t, 3> IssueCounts();
  // Before the update writes the issue tables: lets go of them (the lists show nothing meanwhile).
  void CloseIssueTables();
  // After the update changed the issue tables: read them again, lists back on their first entry.
  void ReopenIssueTables();
  void ShowPage(int index);
  int CurrentPage() const;

  QLineEdit* Edit3() const { return edit3_; }
  QProgressBar* ProgressBar1() const { return progressBar1_; }
  QWidget* InstalledPanel() const { return installedPanel_; }
  QPushButton* UpdateButton() const { return updateButton_; }
  const browser::LinkSettings& links() const { return links_; }
  browser::AttachmentKeeper& attachments() { return attachments_; }

  // Run by "-[ Update ]-" (the update run) and "-[ Credits ]-" (the Credits window, owned by this
  // window, shown modally); set by the program.
  std::function<void()> onUpdate;
  std::function<void(QWidget* owner)> onCredits;
  // Run by F1: the About window, owned by this window, shown modally; set by the program.
  std::function<void(QWidget* owner)> onAbout;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct IssuePageParts;

  QWidget* BuildHeader();
  QWidget* BuildNavigation();
  QWidget* BuildIssuePage(IssuePageParts& parts);
  QWidget* BuildUpdatePage();
  QWidget* BuildInfoPage();
  QWidget* BuildNewsPage();
  QWidget* BuildLinksPage();

  void AddShortcuts();
  IssuePageParts* CurrentIssuePage();
  IssuePageParts* PartsOfGrid(QObject* grid);
  void OnGridRowChanged(IssuePageParts& parts, int row);
  void FollowCurrent(IssuePageParts& parts);
  void ShowCurrentText(IssuePageParts& parts);
  void UpdateStatus(IssuePageParts& parts, bool setSystemPanel);
  void ClearStatus();
  void Search(IssuePageParts& parts, const QString& text);
  void Reset(IssuePageParts& parts);
  void DeleteCurrent(IssuePageParts& parts);
  void Copy(IssuePageParts& parts);
  void ComposeExport(IssuePageParts& parts);
  void Save(IssuePageParts& parts);
  void Print(IssuePageParts& parts);
  void SendToFriend(IssuePageParts& parts);
  void OpenAddress(const std::string& address);
  void Submit();
  void ReportError(const QString& text);

  browser::LinkSettings links_;
  std::string programFolder_;
  browser::AttachmentKeeper attachments_;
  std::array<std::unique_ptr<IssuePageParts>, 3> pages_;
  QStackedWidget* pageControl_ = nullptr;
  std::array<QLabel*, 3> statusPanels_{};
  QLineEdit* edit3_ = nullptr;
  QProgressBar* progressBar1_ = nullptr;
  QWidget* installedPanel_ = nullptr;
  QPushButton* updateButton_ = nullptr;
  QComboBox* comboBox1_ = nullptr;
  QWidget* header_ = nullptr;
  QLabel* label16_ = nullptr;
};

}  // namespace hf::app
