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

}  // namespace hf::app
