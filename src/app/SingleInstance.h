// One running copy per user and desktop session. A QLockFile in the run-time folder decides which
// copy is first (a lock left by a crashed copy is recognised as stale and taken over); the first
// copy listens on a per-user QLocalServer, which only carries the "come forward" message. A later
// copy sends that message and ends without showing a window.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QWidget;

namespace hf::app {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  enum class Outcome {
    First,       // this copy runs; it now listens for later copies
    HandedOver,  // another copy runs and was asked to come forward: end now, without a window
    Failed,      // the lock file could not be made; ErrorText() says why
  };

  // `folder` holds the lock and the socket (default: the run-time folder); `name` their base name.
  explicit SingleInstance(QString folder = {}, QString name = {});
  ~SingleInstance() override;

  Outcome Start();
  QString ErrorText() const { return error_; }
  QString LockPath() const { return lockPath_; }
  QString ServerName() const { return serverName_; }

 signals:
  // A later copy asked this one to come forward.
  void ActivationRequested();

 private:
  bool SendActivation();
  QString LockFailureCause() const;

  QString folder_;
  QString lockPath_;
  QString serverName_;
  std::unique_ptr<QLockFile> lock_;
  std::unique_ptr<QLocalServer> server_;
  QString error_;
};

// Brings a window of this copy forward: restores it when minimised, else raises and activates it.
void BringForward(QWidget* window);

}  // namespace hf::app
