/*
 * Builds the About dialog. AboutLines turns the settings and fixed texts into a list of lines, and
 * SetCentredLines writes them into a read-only text box with each line centred. The constructor
 * puts that box and a Close button in a group inside a fixed-size window centred on the screen.
 */
#include "app/Unit2.h"

#include <QGroupBox>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/AppConst.h"
#include "app/WindowPlacement.h"

namespace hf::app {
namespace {

// Converts a std::string to a QString as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// A read-only text whose lines are centred.
void SetCentredLines(QTextEdit* edit, const QStringList& lines) {
  edit->setPlainText(lines.join(QLatin1Char('\n')));
  QTextCursor cursor(edit->document());
  // Selecting the whole document lets the merge reach every block, so each line is centred while
  // the rest of each block's format stays as it was.
  cursor.select(QTextCursor::Document);
  QTextBlockFormat format;
  format.setAlignment(Qt::AlignHCenter);
  cursor.mergeBlockFormat(format);
}

}  // namespace

QStringList TForm2::AboutLines(const Settings& s) {
  QStringList lines;
  // Each empty QString becomes a blank line once the list is joined. Every entry of aboutAddresses
  // adds one framed line, so two addresses give two lines.
  lines << Q(s.aboutWebPresence) << QString() << QString::fromUtf8(kAboutLine3)
        << QString::fromUtf8(kAboutLine4) << QString() << QString() << QString() << QString()
        << Q(s.aboutRights) << QString();
  for (const std::string& address : s.aboutAddresses) lines << "-[ " + Q(address) + " ]-";
  lines << QString() << QStringLiteral("   ");
  return lines;
}

TForm2::TForm2(const Settings& settings, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromUtf8(kAboutWindowCaption));
  // A single fixed border with only the system menu.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(296, 288);

  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(QString::fromUtf8(kAboutGroup), this);
  auto* groupLayout = new QVBoxLayout(group);
  Memo1 = new QTextEdit(group);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setReadOnly(true);
  SetCentredLines(Memo1, AboutLines(settings));
  groupLayout->addWidget(Memo1);
  CloseButton = new QPushButton(QString::fromUtf8(kAboutCloseCaption), group);
  CloseButton->setObjectName(QStringLiteral("closeButton"));
  CloseButton->setToolTip(QString::fromUtf8(kAboutCloseHint));
  connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
  groupLayout->addWidget(CloseButton, 0, Qt::AlignHCenter);
  layout->addWidget(group);
  // This comes after the widgets are laid out, because the centring uses the window's frame size.
  CenterOnScreen(this);
}

}  // namespace hf::app
