// What the program does when its issue cannot be opened: a dialog tells why and offers to choose
// the issue folder (kept in the settings for the next start), to open the demo issue shipped with
// the program, or to quit.
#pragma once

#include <QDialog>
#include <QString>
#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace hf::app {

class IssueChoiceDialog : public QDialog {
  Q_OBJECT
 public:
  // `demoFolder` empty: no demo issue was found, its button is hidden.
  IssueChoiceDialog(const QString& folder, const QString& cause, const QString& demoFolder,
                    QWidget* parent = nullptr);

  QLabel* Message = nullptr;
  QPushButton* ChooseButton = nullptr;
  QPushButton* DemoButton = nullptr;
  QPushButton* QuitButton = nullptr;

  // The folder picked (empty after Quit).
  QString Chosen() const { return chosen_; }

 private:
  QString demoFolder_;
  QString chosen_;
};

// Shows the dialog until the user picks a folder that holds the issue tables or quits. A folder
// chosen by hand is remembered in the settings. Nothing when the user quits.
std::optional<std::string> ChooseIssueFolder(const std::string& folder, const std::string& cause,
                                             const std::string& demoFolder);

// The demo issue shipped with the program: share/hintfolio/issue beside its bin folder when
// installed, data/demo/issue of the build tree otherwise; "" when neither holds "News.mti".
std::string DemoIssueFolder();

}  // namespace hf::app
