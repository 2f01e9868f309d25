// The desktop shell through Qt: addresses and files go to QDesktopServices (which tests can
// capture with QDesktopServices::setUrlHandler), programs start detached with an argument list.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include "platform/Shell.h"

namespace hf::app {

// Opens web and mail addresses with the desktop's handler (xdg-open). When there is none, or it
// fails, a message shows the address so that the user can copy it. The program installs it as
// the handler of "http", "https" and "mailto" addresses for QDesktopServices.
class DesktopOpener : public QObject {
  Q_OBJECT
 public:
  explicit DesktopOpener(QString program = QStringLiteral("xdg-open"), QObject* parent = nullptr);
  ~DesktopOpener() override;
  // Becomes the handler of the three schemes until destroyed.
  void Install();

 public slots:
  void Open(const QUrl& url);

 private:
  QString program_;
  bool installed_ = false;
};

// The message that shows an address no program could open.
void ShowUnopenedAddress(const QString& address);

class QtShell : public Shell {
 public:
  bool Open(const std::string& target) override;
  bool Start(const std::string& program, const std::vector<std::string>& args) override;
};

}  // namespace hf::app
