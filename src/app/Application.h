// The application object: reports an exception that leaves an event handler in a message box
// with the application's title (through the message seam) and goes on, as the platform's default
// error report does.
#pragma once

#include <QApplication>

namespace hf::app {

class Application : public QApplication {
  Q_OBJECT
 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Shows an error text in a message box titled with the application's title.
void ShowErrorReport(QWidget* parent, const QString& text);

// While it lives, the relational engine's messages (a table that could not be flushed when it
// closed) are shown as error reports over the active window.
class EngineMessagesShown {
 public:
  EngineMessagesShown();
  ~EngineMessagesShown();
  EngineMessagesShown(const EngineMessagesShown&) = delete;
  EngineMessagesShown& operator=(const EngineMessagesShown&) = delete;
};

}  // namespace hf::app
