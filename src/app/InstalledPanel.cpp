/*
 * Builds the edition grid of the update page and switches its marks during an update. The
 * constructor places one row per edition at the grid row given by the edition's id. In the row
 * below it stacks the success and failure labels on top of each other; these labels and every
 * check mark start hidden but keep their space. Probe rewrites result labels from registry probes.
 * ClearMarks, ShowDone and ShowFailed toggle the marks so that at most one of success and failure
 * is visible.
 */
#include "app/InstalledPanel.h"

#include <QGridLayout>
#include <QLineEdit>

#include "app/Pictures.h"
#include "update/UpdateConst.h"

namespace hf::app {
namespace {
constexpr const char* kYes = "Yes";
constexpr const char* kNo = "No";
constexpr const char* kFailed = " The update stopped with an error ";
constexpr int kCheckSize = 14;

// A mark shown only after an update keeps its place while hidden, so that showing it moves
// nothing on the page.
void KeepPlaceWhenHidden(QWidget* w) {
  QSizePolicy policy = w->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  w->setSizePolicy(policy);
}
}  // namespace

InstalledPanel::InstalledPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("InstalledRows"));
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setVerticalSpacing(0);
  // Each edition's id serves as its index into rows_ and as its grid row, so ids have to stay
  // below the array's nine slots.
  for (const Edition& e : Editions()) {
    Row& row = rows_[size_t(e.id)];
    const int r = int(e.id);
    row.caption = new QLabel(QString::fromLatin1(e.rowCaption), this);
    row.result = new QLabel(QString::fromLatin1(kYes), this);
    row.result->setObjectName(QStringLiteral("Result") + QString::fromLatin1(e.cliName));
    row.check = new QLabel(this);
    row.check->setObjectName(QStringLiteral("Check") + QString::fromLatin1(e.cliName));
    row.check->setPixmap(CheckMarkPicture(kCheckSize));
    row.check->setFixedSize(kCheckSize, kCheckSize);
    KeepPlaceWhenHidden(row.check);
    row.check->hide();
    grid->addWidget(row.caption, r, 0);
    grid->addWidget(row.result, r, 1);
    grid->addWidget(row.check, r, 2);
  }
  success_ = new QLabel(QString::fromLatin1(update::kSuccessLabel), this);
  success_->setObjectName(QStringLiteral("SuccessLabel"));
  KeepPlaceWhenHidden(success_);
  success_->hide();
  // Row rows_.size(), that is nine, is the first row below the edition rows; the label spans all
  // three columns.
  grid->addWidget(success_, int(rows_.size()), 0, 1, 3);
  // In the same place: the mark of a run that an error stopped.
  failure_ = new QLabel(QString::fromLatin1(kFailed), this);
  failure_->setObjectName(QStringLiteral("FailureLabel"));
  failure_->setStyleSheet(QStringLiteral("color: #a01818;"));
  KeepPlaceWhenHidden(failure_);
  failure_->hide();
  grid->addWidget(failure_, int(rows_.size()), 0, 1, 3);
  grid->setColumnStretch(0, 1);
}

void InstalledPanel::Probe(Registry& registry, QLineEdit* edit3) {
  for (EditionId id : kMainWindowProbeOrder) {
    ProbeResult r = ProbeEdition(registry, EditionOf(id));
    // Found editions keep "Yes" and overwrite edit3 in turn, so the folder of the last edition
    // found in the probe order is the one that remains.
    if (!r.installed)
      rows_[size_t(id)].result->setText(QString::fromLatin1(kNo));
    else if (edit3)
      edit3->setText(QString::fromStdString(r.folder));
  }
}

void InstalledPanel::ClearMarks() {
  success_->hide();
  failure_->hide();
  for (Row& row : rows_) row.check->hide();
}

void InstalledPanel::ShowFailed(EditionId edition) {
  success_->hide();
  rows_[size_t(edition)].check->hide();
  failure_->show();
  repaint();
}

void InstalledPanel::ShowDone(EditionId edition) {
  failure_->hide();
  success_->show();
  rows_[size_t(edition)].check->show();
  repaint();
}

}  // namespace hf::app
