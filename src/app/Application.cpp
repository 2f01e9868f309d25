/*
 * Wraps Qt's event dispatch so that an exception escaping any handler is shown through the message
 * seam; the event is then reported as unhandled and the program goes on. EngineMessagesShown
 * routes the vault data manager's messages, converted from Cp1252 to UTF-8, to error reports while
 * it lives.
 */
#include "app/Application.h"

#include <exception>

#include "app/AppSeams.h"
#include "platform/Cp1252.h"
#include "vaulttable/VTblDataManager.h"

namespace hf::app {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowErrorReport(activeWindow(), QString::fromUtf8(e.what()));
  } catch (...) {
    ShowErrorReport(activeWindow(), QStringLiteral("Unknown error"));
  }
  return false;
}

void ShowErrorReport(QWidget* parent, const QString& text) {
  Seams().message(parent, QMessageBox::Critical, QApplication::applicationName(), text,
                  QMessageBox::Ok);
}

EngineMessagesShown::EngineMessagesShown() {
  TVaultDataManager::SetMessageHandler([](const std::string& text) {
    ShowErrorReport(QApplication::activeWindow(), QString::fromStdString(Cp1252ToUtf8(text)));
  });
}

EngineMessagesShown::~EngineMessagesShown() {
  // Clears the handler so that no message reaches a window after the object is gone.
  TVaultDataManager::SetMessageHandler(nullptr);
}

}  // namespace hf::app
