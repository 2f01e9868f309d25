/*
 * Connects the program to the desktop. DesktopOpener takes over http, https and mailto addresses
 * from QDesktopServices and hands each one to an external program, showing the address in a
 * message when that fails. QtShell opens addresses and files through QDesktopServices and starts
 * programs detached. Once the opener is installed, QtShell::Open of a web or mail address ends in
 * DesktopOpener::Open.
 */
#include "app/QtShell.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include "app/AppSeams.h"

namespace hf::app {

namespace {
constexpr const char* kSchemes[] = {"http", "https", "mailto"};
constexpr const char* kNoHandler =
    "No web browser or mail program could be started for this address. You can copy it from "
    "here and open it yourself:";
}  // namespace

void ShowUnopenedAddress(const QString& address) {
  Seams().message(
      QApplication::activeWindow(), QMessageBox::Information, QApplication::applicationName(),
      QString::fromUtf8(kNoHandler) + QStringLiteral("\n\n") + address, QMessageBox::Ok);
}

DesktopOpener::DesktopOpener(QString program, QObject* parent)
    : QObject(parent), program_(std::move(program)) {}

// Only an opener that called Install removes the handlers, so one that never did leaves another's
// handlers in place.
DesktopOpener::~DesktopOpener() {
  if (installed_)
    for (const char* scheme : kSchemes)
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void DesktopOpener::Install() {
  for (const char* scheme : kSchemes)
    QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
  installed_ = true;
}

void DesktopOpener::Open(const QUrl& url) {
  // The handler runs on its own; its end tells whether the address reached a program.
  const QString address = url.toString();
  // Each address gets its own process, parented to the opener, so several can run at once and any
  // still running are destroyed with it.
  auto* process = new QProcess(this);
  connect(process, &QProcess::finished, this,
          [process, address](int code, QProcess::ExitStatus status) {
            process->deleteLater();
            if (status != QProcess::NormalExit || code != 0) ShowUnopenedAddress(address);
          });
  connect(process, &QProcess::errorOccurred, this,
          [process, address](QProcess::ProcessError error) {
            // Qt emits no finished signal for a process that never started, so this is the only
            // case that cleans up and reports here; other errors still end in finished.
            if (error != QProcess::FailedToStart) return;
            process->deleteLater();
            ShowUnopenedAddress(address);
          });
  // The handler's output is discarded instead of being mixed into this program's output.
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  process->start(program_, {address});
}

bool QtShell::Open(const std::string& target) {
  QString text = QString::fromStdString(target);
  // "mailto:" and web addresses stay as written (a subject is handed over without encoding);
  // anything else is a file, looked for from the working directory.
  QUrl url = text.contains(QLatin1Char(':')) && !QDir::isAbsolutePath(text)
                 ? QUrl(text, QUrl::TolerantMode)
                 : QUrl::fromUserInput(text, QDir::currentPath(), QUrl::AssumeLocalFile);
  return QDesktopServices::openUrl(url);
}

bool QtShell::Start(const std::string& program, const std::vector<std::string>& args) {
  QStringList list;
  for (const auto& a : args) list << QString::fromStdString(a);
  return QProcess::startDetached(QString::fromStdString(program), list);
}

}  // namespace hf::app
