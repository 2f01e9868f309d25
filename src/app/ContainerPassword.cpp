/*
 * Connects the container's password request to a modal dialog. InstallContainerPasswordRequest
 * registers AskContainerPassword as TVSingleFileSystem's default request, and each request
 * converts the 8-bit names to UTF-8 for the dialog and converts the answer back.
 */
#include "app/ContainerPassword.h"

#include <QApplication>

#include "app/AppSeams.h"
#include "platform/Cp1252.h"
#include "storage/VSFSConst.h"
#include "storage/VSingleFileSystem.h"

namespace hf::app {

void AskContainerPassword(const std::string& fileName, std::string& password, bool& cancel) {
  const QString caption = QString::fromUtf8(vsfs_msg::kPasswordCaption) + QLatin1Char('"') +
                          QString::fromStdString(Cp1252ToUtf8(fileName)) + QLatin1Char('"');
  QString text = QString::fromStdString(Cp1252ToUtf8(password));
  // The current password pre-fills the field; a cancelled dialog leaves `password` untouched and
  // only sets `cancel`.
  if (!Seams().askPassword(QApplication::activeWindow(), caption,
                           QString::fromUtf8(vsfs_msg::kPasswordPrompt), text)) {
    cancel = true;
    return;
  }
  password = Utf8ToCp1252(text.toStdString());
}

void InstallContainerPasswordRequest() {
  TVSingleFileSystem::SetDefaultPasswordRequest(&AskContainerPassword);
}

}  // namespace hf::app
