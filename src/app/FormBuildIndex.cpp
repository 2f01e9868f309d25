/*
 * Gives the relational engine a Qt window for index builds. QtBuildIndexUi creates TFormBuildIndex
 * windows and runs pending Qt events when the engine asks it to. BuildIndexWindowInUse installs a
 * shared instance of it when constructed and clears it when destroyed. The engine then works
 * through the window interface: SetTableName, SetProgress and ShowModeless.
 */
#include "app/FormBuildIndex.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>

#include "app/AppConst.h"
#include "app/VTblGauge.h"
#include "platform/Cp1252.h"

namespace hf::app {
namespace {

// The window's font, 10 pixels high: the named face when the desktop has it, else the default
// dialog font at that height.
QFont BuildIndexFont() {
  const QString family = QString::fromUtf8(kBuildIndexFontFamily);
  QFont font = QFontDatabase::hasFamily(family) ? QFont(family) : QApplication::font("QDialog");
  font.setPixelSize(10);
  return font;
}

class QtBuildIndexUi : public VTblBuildIndexUi {
 public:
  void ProcessMessages() override { QCoreApplication::processEvents(); }
  std::unique_ptr<VTblBuildIndexWindow> CreateWindow() override {
    return std::make_unique<TFormBuildIndex>();
  }
};

}  // namespace

TFormBuildIndex::TFormBuildIndex(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromUtf8(kBuildIndexCaption));
  // A dialog border: a caption and a close button, no resizing.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(242, 76);
  setFont(BuildIndexFont());
  QPalette pal = palette();
  // The window background takes the palette's button colour, and autoFillBackground makes Qt
  // actually paint that colour.
  pal.setColor(QPalette::Window, pal.color(QPalette::Button));
  setPalette(pal);
  setAutoFillBackground(true);

  lbTable = new QLabel(this);
  lbTable->setGeometry(46, 13, 163, 13);
  lbTable->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

  Gauge = new TVTGauge(this);
  Gauge->setGeometry(46, 49, 162, 27);
  Gauge->SetColor1(Qt::white);
  Gauge->SetColor2(Qt::blue);
}

void TFormBuildIndex::SetTableName(const std::string& tableName) {
  // Table names arrive as 8-bit Windows-1252 bytes and are converted to UTF-8 for the label.
  lbTable->setText(QString::fromStdString(Cp1252ToUtf8(tableName)));
}

void TFormBuildIndex::SetProgress(int32_t percent) {
  Gauge->SetProgress(percent);
}

void TFormBuildIndex::ShowModeless() {
  setModal(false);
  show();
}

BuildIndexWindowInUse::BuildIndexWindowInUse() {
  // Each instance replaces the engine's UI factory; the destructor's nullptr leaves the engine
  // with no window factory at all.
  SetBuildIndexUi(std::make_shared<QtBuildIndexUi>());
}

BuildIndexWindowInUse::~BuildIndexWindowInUse() {
  SetBuildIndexUi(nullptr);
}

}  // namespace hf::app
