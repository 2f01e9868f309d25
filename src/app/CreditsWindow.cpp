/*
 * Builds the fixed-size Credits dialog: a read-only text box holding the credit lines, the program
 * and Qt versions and a closing text, all centred, plus a Close button that accepts the dialog.
 * ShowCredits owns the window through a unique_ptr, so the window is destroyed as soon as the
 * modal exec returns.
 */
#include "app/CreditsWindow.h"

#include <QGroupBox>
#include <QPushButton>
#include <QStringList>
#include <QTextEdit>
#include <QVBoxLayout>
#include <memory>

#include "app/AppConst.h"
#include "app/WindowPlacement.h"

namespace hf::app {

TForm3::TForm3(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromUtf8(kCreditsCaption));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(248, 281);

  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(QString::fromUtf8(kCreditsGroup), this);
  auto* groupLayout = new QVBoxLayout(group);
  RichEdit1 = new QTextEdit(group);
  RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
  RichEdit1->setReadOnly(true);
  RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The list starts with one empty string, so the joined text opens with a blank line above the
  // credits.
  QStringList lines{QString()};
  for (const char* line : kCreditsLines) lines << QString::fromUtf8(line);
  lines << QStringLiteral("Hintfolio %1").arg(QStringLiteral(HF_VERSION))
        << QStringLiteral("built with Qt %1").arg(QString::fromLatin1(qVersion())) << QString()
        << QString::fromUtf8(kCreditsText);
  RichEdit1->setPlainText(lines.join(QLatin1Char('\n')));
  // Selecting the whole document and merging one block format centres every paragraph; this has to
  // follow setPlainText, which replaces all blocks.
  QTextCursor cursor(RichEdit1->document());
  cursor.select(QTextCursor::Document);
  QTextBlockFormat centred;
  centred.setAlignment(Qt::AlignHCenter);
  cursor.mergeBlockFormat(centred);
  groupLayout->addWidget(RichEdit1);
  CloseButton = new QPushButton(QString::fromUtf8(kCreditsCloseCaption), group);
  CloseButton->setObjectName(QStringLiteral("closeButton"));
  connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
  groupLayout->addWidget(CloseButton, 0, Qt::AlignHCenter);
  layout->addWidget(group);
  // Centred on the desktop, not on the owner.
  CenterOnScreen(this);
}

void ShowCredits(QWidget* owner) {
  auto credits = std::make_unique<TForm3>(owner);
  credits->exec();
}

}  // namespace hf::app
