// Helpers for the application shell's GUI tests (the application object comes from
// BrowserGuiSupport.h, shared by every GUI test).
#pragma once

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "BrowserGuiSupport.h"
#include "app/AppContext.h"

namespace hf::app::test {

// Answers the next modal window that opens: `inspect` sees it, then it is closed. Call before the
// action that opens the window (which blocks until the window closes).
inline void AnswerNextModal(std::function<void(QWidget*)> inspect) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, inspect] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    inspect(modal);
    modal->close();
  });
  timer->start();
}

// A context with default settings and the given registry.
inline AppContext ContextWith(std::shared_ptr<Registry> registry) {
  testing::App();
  AppContext ctx;
  ctx.registry = std::move(registry);
  return ctx;
}

}  // namespace hf::app::test
