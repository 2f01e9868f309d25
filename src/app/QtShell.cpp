#include "app/QtShell.h"

#include <QDesktopServices>
#include <QDir>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace hf::app {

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
