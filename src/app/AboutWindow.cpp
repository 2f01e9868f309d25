/*
 * Builds the About dialog: a fixed-size window with a group box that holds a read-only, frameless,
 * centred text and a Close button. AboutLines assembles that text from the settings' web presence,
 * rights and addresses, the fixed captions, the version and the issue name. The constructor passes
 * the lines to SetCentredLines, then centres the finished window on the screen.
 */
#include "app/AboutWindow.h"

#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/AppConst.h"
#include "app/WindowPlacement.h"

namespace hf::app {
namespace {

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// A read-only text whose lines are centred.
void SetCentredLines(QTextEdit* edit, const QStringList& lines) {
  edit->setPlainText(lines.join(QLatin1Char('\n')));
  // Alignment is applied only after setPlainText, because setting the text rebuilds the document.
  // Selecting the whole document makes mergeBlockFormat centre every line while leaving each
  // block's other formatting as it was.
  QTextCursor cursor(edit->document());
  cursor.select(QTextCursor::Document);
  QTextBlockFormat format;
  format.setAlignment(Qt::AlignHCenter);
  cursor.mergeBlockFormat(format);
}

}  // namespace

// The text has ten fixed lines before the addresses, one line per address, then two more. So three
// addresses give fifteen lines, and none gives twelve.
QStringList TForm2::AboutLines(const Settings& s) {
  QStringList lines;
  lines << Q(s.aboutWebPresence) << QString() << QString::fromUtf8(kAboutLine3)
        << QString::fromUtf8(kAboutLine4) << QString()
        << QStringLiteral("Version %1").arg(QStringLiteral(HF_VERSION))
        << QStringLiteral("Issue %1").arg(QString::fromUtf8(kIssueName)) << QString()
        << Q(s.aboutRights) << QString();
  // Each address is framed in the same "-[ ... ]-" style as the start dialog's captions.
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
  layout->setContentsMargins(6, 6, 6, 6);
  auto* group = new QGroupBox(QString::fromUtf8(kAboutGroup), this);
  auto* groupLayout = new QVBoxLayout(group);
  groupLayout->setContentsMargins(6, 4, 6, 6);
  Memo1 = new QTextEdit(group);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setReadOnly(true);
  // All fifteen lines fit the fixed window without scrolling.
  Memo1->setFrameShape(QFrame::NoFrame);
  // Without its own background fill, the viewport lets the group box show through behind the text.
  Memo1->viewport()->setAutoFillBackground(false);
  Memo1->document()->setDocumentMargin(2);
  QFont small = Memo1->font();
  small.setPointSizeF(8);
  Memo1->setFont(small);
  // No wrapping and no horizontal scroll bar, so a line wider than the window is clipped rather
  // than broken or scrolled.
  Memo1->setLineWrapMode(QTextEdit::NoWrap);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  SetCentredLines(Memo1, AboutLines(settings));
  groupLayout->addWidget(Memo1);
  CloseButton = new QPushButton(QString::fromUtf8(kAboutCloseCaption), group);
  CloseButton->setObjectName(QStringLiteral("closeButton"));
  CloseButton->setToolTip(QString::fromUtf8(kAboutCloseHint));
  // Close ends the dialog with Accepted, which returns from exec() when it is shown modally.
  connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
  groupLayout->addWidget(CloseButton, 0, Qt::AlignHCenter);
  layout->addWidget(group);
  CenterOnScreen(this);
}

}  // namespace hf::app
