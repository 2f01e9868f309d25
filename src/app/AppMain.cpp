#include "app/AppMain.h"

#include <QCommandLineParser>
#include <iostream>
#include <memory>

#include "app/AboutWindow.h"
#include "app/AppConst.h"
#include "app/AppContext.h"
#include "app/Application.h"
#include "app/ContainerPassword.h"
#include "app/CreditsWindow.h"
#include "app/FormBuildIndex.h"
#include "app/IssueChoice.h"
#include "app/IssueOpening.h"
#include "app/MainWindow.h"
#include "app/Pictures.h"
#include "app/QtShell.h"
#include "app/SingleInstance.h"
#include "app/StartDialog.h"
#include "app/UpdateRuns.h"

namespace hf::app {

namespace {

// The program's names, set before any application object reads them.
void SetApplicationNames() {
  // The application's title. (Not the display name: Qt would append that to other windows'
  // captions, which must read exactly as they are.)
  QCoreApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  QCoreApplication::setApplicationVersion(QStringLiteral(HF_VERSION));
  QCoreApplication::setOrganizationDomain(QStringLiteral("hintfolio.example"));
}

struct ProgramOptions {
  explicit ProgramOptions(QCommandLineParser& parser)
      : help(parser.addHelpOption()), version(parser.addVersionOption()) {
    parser.setApplicationDescription(QString::fromUtf8(kApplicationTitle));
    parser.addOptions({issueDir, registry, prefix});
  }
  QCommandLineOption help;
  QCommandLineOption version;
  QCommandLineOption issueDir{QStringLiteral("issue-dir"),
                              QStringLiteral("Folder of the issue tables."), QStringLiteral("DIR")};
  QCommandLineOption registry{QStringLiteral("registry"),
                              QStringLiteral("Registry file to read the installed editions from."),
                              QStringLiteral("FILE")};
  QCommandLineOption prefix{QStringLiteral("prefix"),
                            QStringLiteral("Wine prefix of the installed editions."),
                            QStringLiteral("DIR")};
};

// Whether the command line asks for the help or the version text.
bool AsksForHelpOrVersion(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  QCommandLineParser parser;
  const ProgramOptions options(parser);
  parser.parse(arguments);
  return parser.isSet(options.help) || parser.isSet(options.version) ||
         parser.optionNames().contains(QStringLiteral("help-all"));
}

// Whether a window can be shown: a platform chosen by QT_QPA_PLATFORM that needs no display
// (offscreen, vnc ...), or an X11 or Wayland display. Without one Qt would abort.
bool HasDisplay() {
#ifdef Q_OS_LINUX
  const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
  const bool needsDisplay = platform.isEmpty() || platform.startsWith(QLatin1String("xcb")) ||
                            platform.startsWith(QLatin1String("wayland"));
  return !needsDisplay || !qEnvironmentVariableIsEmpty("DISPLAY") ||
         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#else
  return true;
#endif
}

}  // namespace

int RunHintfolio(int argc, char** argv) {
  // --help and --version are answered by a core application, which needs no display, so that they
  // work on a terminal without one; the parser prints the text and ends the program.
  if (AsksForHelpOrVersion(argc, argv)) {
    QCoreApplication core(argc, argv);
    SetApplicationNames();
    QCommandLineParser parser;
    ProgramOptions options(parser);
    parser.process(core);
    return 0;
  }
  if (!HasDisplay()) {
    std::cerr << kErrNoDisplay << '\n';
    return 1;
  }

  Application app(argc, argv);
  SetApplicationNames();
  QGuiApplication::setDesktopFileName(QString::fromUtf8(kDesktopId));
  // The start dialog decides when the program ends, not the last window that closes (the start
  // dialog is hidden while the main window is shown).
  QApplication::setQuitOnLastWindowClosed(false);

  QCommandLineParser parser;
  const ProgramOptions programOptions(parser);
  parser.process(app);
  const QCommandLineOption& issueDir = programOptions.issueDir;
  const QCommandLineOption& registry = programOptions.registry;
  const QCommandLineOption& prefix = programOptions.prefix;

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

  // Files inside a container that carry their own password are asked for in an input dialog.
  InstallContainerPasswordRequest();
  // Index builds of the relational tables show their progress window.
  BuildIndexWindowInUse buildIndexWindow;
  // A table that cannot be flushed when it closes says so in a message box.
  EngineMessagesShown engineMessages;
  QtShell shell;
  ShellOverride shellInUse(shell);
  // Web and mail addresses: a message shows the address when no program takes it.
  DesktopOpener opener;
  opener.Install();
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
  while (!mainWindow) {
    try {
      mainWindow = std::make_unique<TForm1>(OpenIssueTables(context.issueDir), context.links,
                                            context.issueDir);
    } catch (const std::exception& e) {
      // No issue (or a damaged one): the user chooses its folder or the demo issue, or quits.
      const std::optional<std::string> chosen =
          ChooseIssueFolder(context.issueDir, e.what(), DemoIssueFolder());
      if (!chosen) return 1;
      context.issueDir = *chosen;
    }
  }
  mainWindow->onCredits = [](QWidget* owner) { ShowCredits(owner); };
  mainWindow->onAbout = [&context](QWidget* owner) { TForm2(context.settings, owner).exec(); };
  // The update runs, owned by the main window: its probes fill the installed panel and Edit3.
  new TUpdateController(*mainWindow, &startDialog, context);
  startDialog.SetMainWindow(mainWindow.get());
  QObject::connect(&startDialog, &TForm4::Closed, &app, &QApplication::quit, Qt::QueuedConnection);
  QObject::connect(&single, &SingleInstance::ActivationRequested, &app, [&] {
    QWidget* target = QApplication::activeModalWidget();
    if (!target)
      target = startDialog.isVisible() ? static_cast<QWidget*>(&startDialog) : mainWindow.get();
    BringForward(target);
  });
  startDialog.show();
  return app.exec();
}

}  // namespace hf::app
