#include "app/AppMain.h"

#include <QCommandLineParser>
#include <iostream>
#include <memory>

#include "app/AppConst.h"
#include "app/AppContext.h"
#include "app/Application.h"
#include "app/IssueOpening.h"
#include "app/Pictures.h"
#include "app/QtShell.h"
#include "app/SingleInstance.h"
#include "app/Unit1.h"
#include "app/Unit3.h"
#include "app/Unit4.h"
#include "app/UpdateRuns.h"

namespace hf::app {

int RunHintfolio(int argc, char** argv) {
  Application app(argc, argv);
  // The application's title. (Not the display name: Qt would append that to other windows'
  // captions, which must read exactly as they are.)
  QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  QApplication::setOrganizationDomain(QStringLiteral("hintfolio.example"));
  QGuiApplication::setDesktopFileName(QString::fromUtf8(kDesktopId));
  // The start dialog decides when the program ends, not the last window that closes (the start
  // dialog is hidden while the main window is shown).
  QApplication::setQuitOnLastWindowClosed(false);

  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromUtf8(kApplicationTitle));
  parser.addHelpOption();
  QCommandLineOption issueDir(QStringLiteral("issue-dir"),
                              QStringLiteral("Folder of the issue tables."), QStringLiteral("DIR"));
  QCommandLineOption registry(QStringLiteral("registry"),
                              QStringLiteral("Registry file to read the installed editions from."),
                              QStringLiteral("FILE"));
  QCommandLineOption prefix(QStringLiteral("prefix"), QStringLiteral("Wine prefix of the installed editions."),
                            QStringLiteral("DIR"));
  parser.addOptions({issueDir, registry, prefix});
  parser.process(app);

  // One copy per user: a later start brings the first forward and ends without a window.
  SingleInstance single;
  switch (single.Start()) {
    case SingleInstance::Outcome::HandedOver:
      return 0;
    case SingleInstance::Outcome::Failed:
      ShowErrorReport(nullptr, single.ErrorText());
      return 1;
    case SingleInstance::Outcome::First:
      break;
  }

  QtShell shell;
  ShellOverride shellInUse(shell);
  QApplication::setWindowIcon(ApplicationIcon());

  AppOptions options;
  options.issueDir = parser.value(issueDir).toStdString();
  options.registryFile = parser.value(registry).toStdString();
  options.prefix = parser.value(prefix).toStdString();
  AppContext context = AppContext::Load(options);
  if (!context.settingsError.empty()) std::cerr << kWarnSettings << context.settingsError << '\n';
  if (!context.registryError.empty()) std::cerr << kWarnRegistry << context.registryError << '\n';

  TForm4 startDialog(context);
  std::unique_ptr<TForm1> mainWindow;
  try {
    mainWindow = std::make_unique<TForm1>(OpenIssueTables(context.issueDir), context.links, context.issueDir);
  } catch (const std::exception& e) {
    // An issue table that cannot be opened: the program cannot start.
    ShowErrorReport(nullptr, QString::fromUtf8(e.what()));
    return 1;
  }
  mainWindow->onCredits = [](QWidget* owner) { ShowCredits(owner); };
  // The update runs, owned by the main window: its probes fill the installed panel and Edit3.
  new TUpdateController(*mainWindow, &startDialog, context);
  startDialog.SetMainWindow(mainWindow.get());
  QObject::connect(&startDialog, &TForm4::Closed, &app, &QApplication::quit, Qt::QueuedConnection);
  QObject::connect(&single, &SingleInstance::ActivationRequested, &app, [&] {
    QWidget* target = QApplication::activeModalWidget();
    if (!target) target = startDialog.isVisible() ? static_cast<QWidget*>(&startDialog) : mainWindow.get();
    BringForward(target);
  });
  startDialog.show();
  return app.exec();
}

}  // namespace hf::app
