// TFormBuildIndex: the small modeless window that shows an index build (the table's name and a
// gradient gauge), and the hook that lends it to the relational engine.
//
// The engine decides when the window comes and goes (vaulttable/VTblBuildIndex.h); the program
// installs the window at start with a BuildIndexWindowInUse that lives as long as the application
// object, so no window outlives it.
#pragma once

#include <QDialog>

#include "vaulttable/VTblBuildIndex.h"

class QLabel;

namespace hf::app {

class TVTGauge;

class TFormBuildIndex : public QDialog, public VTblBuildIndexWindow {
  Q_OBJECT
 public:
  explicit TFormBuildIndex(QWidget* parent = nullptr);

  void SetTableName(const std::string& tableName) override;
  void SetProgress(int32_t percent) override;
  void ShowModeless() override;

  QLabel* lbTable = nullptr;
  TVTGauge* Gauge = nullptr;
};

// Installs the build window as the engine's while it lives; puts back no window when it ends.
class BuildIndexWindowInUse {
 public:
  BuildIndexWindowInUse();
  ~BuildIndexWindowInUse();
  BuildIndexWindowInUse(const BuildIndexWindowInUse&) = delete;
  BuildIndexWindowInUse& operator=(const BuildIndexWindowInUse&) = delete;
};

}  // namespace hf::app
