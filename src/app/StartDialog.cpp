/*
 * Builds the fixed-size start dialog and wires up its four buttons. Construction lays out the
 * banner, the three count rows, the notes and the buttons, then probes the installed editions. The
 * counts themselves come from the main window each time the dialog is shown. Entering hides this
 * dialog, runs the main window modally and, once that closes, closes this dialog too, whose Closed
 * signal ends the program.
 */
#include "app/StartDialog.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <memory>

#include "app/AboutWindow.h"
#include "app/AppConst.h"
#include "app/MainWindow.h"
#include "app/Pictures.h"
#include "app/WindowPlacement.h"
#include "update/Editions.h"

namespace hf::app {
namespace {

QString Q(const char* s) {
  return QString::fromUtf8(s);
}

// Every button of the dialog is flat with a hand cursor and takes its look from the dialog's style
// sheet; its object name lets findChild locate it.
QPushButton* MakeButton(const char* caption, const char* objectName, QWidget* parent) {
  auto* b = new QPushButton(Q(caption), parent);
  b->setObjectName(Q(objectName));
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

}  // namespace

TForm4::TForm4(const AppContext& context, QWidget* parent) : QWidget(parent), context_(context) {
  setWindowTitle(Q(kMainCaption));
  // A fixed dialog border with only the system menu among the title-bar buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  // The size is fixed, so everything laid out below has to fit in 394 by 286 pixels, including the
  // 362-pixel banner inside the outer and frame margins.
  setFixedSize(394, 286);
  setStyleSheet(QStringLiteral(
      "QPushButton { padding: 3px 4px; border: 1px solid palette(mid); border-radius: 2px; }"
      "QPushButton:hover { background: palette(midlight); }"));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 4, 6, 6);
  Frame = new QGroupBox("[ " + QString::fromStdString(context_.links.productSite) + " ]", this);
  Frame->setObjectName(QStringLiteral("Frame"));
  outer->addWidget(Frame);
  auto* layout = new QVBoxLayout(Frame);
  layout->setContentsMargins(8, 6, 8, 6);
  layout->setSpacing(6);

  auto* banner = new QLabel(Frame);
  banner->setPixmap(BannerPicture(362, 58, QStringLiteral("PC-Games CheatCodes and Hints")));
  layout->addWidget(banner);

  auto* middle = new QHBoxLayout;
  middle->setSpacing(10);

  // Count panel, with the note below it.
  auto* left = new QVBoxLayout;
  auto* counts = new QGroupBox(Frame);
  counts->setObjectName(QStringLiteral("CountPanel"));
  auto* grid = new QGridLayout(counts);
  grid->setContentsMargins(8, 4, 8, 4);
  grid->setVerticalSpacing(2);
  // captions, names and CountLabels match by index: row 0 is PC cheats, 1 walkthroughs, 2 console
  // cheats, the same order SetCounts fills.
  const char* captions[3] = {kCountPcCheats, kCountWalkthroughs, kCountConsole};
  const char* names[3] = {"CountPcCheats", "CountWalkthroughs", "CountConsole"};
  for (int i = 0; i < 3; ++i) {
    grid->addWidget(new QLabel(Q(captions[i]), counts), i, 0);
    CountLabels[size_t(i)] = new QLabel(counts);
    CountLabels[size_t(i)]->setObjectName(Q(names[i]));
    CountLabels[size_t(i)]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    CountLabels[size_t(i)]->setMinimumWidth(48);
    grid->addWidget(CountLabels[size_t(i)], i, 1);
  }
  left->addWidget(counts);
  // kNoteLines needs at least three entries; they are joined into one plain-text label.
  Note = new QLabel(Q(kNoteLines[0]) + "\n" + Q(kNoteLines[1]) + "\n" + Q(kNoteLines[2]), Frame);
  Note->setObjectName(QStringLiteral("Note"));
  Note->setTextFormat(Qt::PlainText);
  Note->setStyleSheet(QStringLiteral("color: #a01818;"));
  left->addWidget(Note);
  RegistryNote = new QLabel(Frame);
  RegistryNote->setObjectName(QStringLiteral("RegistryNote"));
  RegistryNote->setTextFormat(Qt::PlainText);
  RegistryNote->setWordWrap(true);
  RegistryNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
  RegistryNote->setStyleSheet(QStringLiteral("color: #a01818; font-size: 7pt;"));
  // RegistryNote shows only when the registry could not be read, and its text stays selectable so
  // the cause can be copied.
  if (!context_.registryError.empty()) {
    // Paths break after their separators, so that a long one wraps inside the dialog.
    QString cause = QString::fromStdString(context_.registryError);
    // The inserted zero-width spaces are invisible; the tooltip keeps the path exactly as
    // reported.
    cause.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
    RegistryNote->setText(QString::fromUtf8(kRegistryNote) + cause);
    RegistryNote->setToolTip(QString::fromStdString(context_.registryError));
  }
  RegistryNote->setVisible(!context_.registryError.empty());
  left->addWidget(RegistryNote);
  left->addStretch(1);
  middle->addLayout(left, 1);

  auto* buttons = new QVBoxLayout;
  buttons->setSpacing(4);
  EnterButton = MakeButton(kEnterCaption, "EnterButton", Frame);
  AboutButton = MakeButton(kAboutCaption, "AboutButton", Frame);
  DirectUpdateButton = MakeButton(kDirectUpdateCaption, "DirectUpdateButton", Frame);
  buttons->addWidget(EnterButton);
  buttons->addWidget(AboutButton);
  buttons->addWidget(DirectUpdateButton);
  buttons->addStretch(1);
  middle->addLayout(buttons);
  layout->addLayout(middle, 1);

  NewVersionButton = MakeButton(kNewVersionCaption, "NewVersionButton", Frame);
  layout->addWidget(NewVersionButton);

  ProgressBar1 = new QProgressBar(Frame);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setFixedHeight(12);
  // Its place is kept while it is hidden, so that the direct update moves no button.
  QSizePolicy keepPlace = ProgressBar1->sizePolicy();
  keepPlace.setRetainSizeWhenHidden(true);
  ProgressBar1->setSizePolicy(keepPlace);
  ProgressBar1->hide();
  layout->addWidget(ProgressBar1);

  connect(EnterButton, &QPushButton::clicked, this, &TForm4::EnterClick);
  connect(AboutButton, &QPushButton::clicked, this, &TForm4::AboutClick);
  connect(DirectUpdateButton, &QPushButton::clicked, this, &TForm4::DirectUpdateClick);
  connect(NewVersionButton, &QPushButton::clicked, this, &TForm4::NewVersionClick);

  // Probing comes last because it sets the visibility of DirectUpdateButton and Note, so both must
  // already exist.
  ProbeEditions();
}

void TForm4::ProbeEditions() {
  // Each probe stands alone (a failing one only hides the button); afterwards every edition found
  // shows the button and hides the note. So the button shows exactly when one edition was found,
  // whichever it was, and the note exactly when none was.
  std::array<bool, 9> found{};
  // Example with three probes where only the second finds an edition: the first hides the button,
  // the second leaves it hidden, the third hides it again. The second loop then shows the button
  // and hides the note.
  for (size_t i = 0; i < kStartDialogProbeOrder.size(); ++i) {
    found[i] = ProbeEdition(*context_.registry, EditionOf(kStartDialogProbeOrder[i])).installed;
    if (!found[i]) DirectUpdateButton->setVisible(false);
  }
  for (bool f : found) {
    if (f) {
      Note->setVisible(false);
      DirectUpdateButton->setVisible(true);
    }
  }
}

void TForm4::SetCounts(qint64 pcCheats, qint64 walkthroughs, qint64 consoleCheats) {
  CountLabels[0]->setText(QString::number(pcCheats));
  CountLabels[1]->setText(QString::number(walkthroughs));
  CountLabels[2]->setText(QString::number(consoleCheats));
}

void TForm4::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Centring happens on the first show only, so a later move of the dialog by the user is kept
  // when it shows again.
  if (!centred_) {
    centred_ = true;
    CenterOnScreen(this);
  }
  // The counts are read again at every show, so they follow changes made to the tables while the
  // dialog was hidden. Without a main window, the labels keep their previous text.
  if (mainWindow_) {
    std::array<int64_t, 3> counts = mainWindow_->IssueCounts();
    SetCounts(counts[0], counts[1], counts[2]);
  }
}

void TForm4::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  // Closed is emitted only when the close went through, so a close event that was ignored leaves
  // the program running.
  if (event->isAccepted()) emit Closed();
}

// Hiding first leaves only the main window on screen. exec then blocks until that window closes,
// its placement is saved, and close() ends this dialog and with it the program.
void TForm4::EnterClick() {
  hide();
  if (mainWindow_) {
    // The main window opens where it was left last time, else centred at its first size.
    if (!RestorePlacement(mainWindow_, context_.settingsFile.Value(kMainWindowPlacementKey)))
      CenterOnScreen(mainWindow_);
    mainWindow_->exec();
    // Saving after exec returns stores where the user left the window when closing it.
    RememberSetting(kMainWindowPlacementKey, PlacementText(mainWindow_).toStdString());
  }
  close();
}

void TForm4::AboutClick() {
  // The About window lives only for its modal run; the unique_ptr deletes it once exec returns.
  auto about = std::make_unique<TForm2>(context_.settings, this);
  about->exec();
}

void TForm4::DirectUpdateClick() {
  if (directUpdate_) directUpdate_();
}

void TForm4::NewVersionClick() {
  // Handed to the desktop like every address of the windows; the result is not examined.
  QDesktopServices::openUrl(
      QUrl(QString::fromStdString(context_.links.downloadServer2), QUrl::TolerantMode));
}

}  // namespace hf::app
