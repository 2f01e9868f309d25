#include "app/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QTemporaryFile>
#include <QThread>
#include <QWidget>

#include "app/AppConst.h"
#include "platform/Paths.h"

namespace hf::app {
namespace {

constexpr char kActivate[] = "activate\n";
// How long a later copy keeps trying to reach a first copy that holds the lock but is not
// listening yet (it may be starting at this very moment).
constexpr int kConnectAttempts = 50;
constexpr int kConnectPauseMs = 100;

}  // namespace

SingleInstance::SingleInstance(QString folder, QString name) {
  folder_ = folder.isEmpty() ? QString::fromStdString(RuntimeFolder()) : folder;
  // The run-time folder is the user's own; the user's tag keeps names apart where it falls back to
  // a shared temporary folder.
  if (name.isEmpty()) name = "hintfolio-" + QString::fromStdString(UserTag());
  lockPath_ = QDir(folder_).filePath(name + ".lock");
#ifdef Q_OS_WIN
  // A named pipe there: a name without a folder.
  serverName_ = name;
#else
  serverName_ = QDir(folder_).filePath(name + ".socket");
#endif
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Outcome SingleInstance::Start() {
  lock_ = std::make_unique<QLockFile>(lockPath_);
  // Never stale by age: only a holder that no longer runs gives the lock up.
  lock_->setStaleLockTime(0);
  if (!lock_->tryLock(0)) {
    if (lock_->error() == QLockFile::LockFailedError) {
      SendActivation();
      return Outcome::HandedOver;
    }
    error_ = QString::fromUtf8(kErrLockFile).arg(lockPath_, LockFailureCause());
    return Outcome::Failed;
  }
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // We hold the lock, so a socket left behind belongs to a copy that no longer runs.
  QLocalServer::removeServer(serverName_);
  if (!server_->listen(serverName_)) {
    // Without the server this copy still runs; later copies then end without bringing it forward.
    server_.reset();
    return Outcome::First;
  }
  connect(server_.get(), &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (socket->canReadLine()) {
          QByteArray line = socket->readLine(64);
          if (line == kActivate) emit ActivationRequested();
          socket->disconnectFromServer();
        }
      });
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
  return Outcome::First;
}

bool SingleInstance::SendActivation() {
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (socket.waitForConnected(1000)) {
      socket.write(kActivate);
      bool sent = socket.waitForBytesWritten(1000);
      socket.waitForDisconnected(1000);
      return sent;
    }
    QThread::msleep(kConnectPauseMs);
  }
  return false;
}

// QLockFile reports only a kind of failure; a small write beside it finds the cause.
QString SingleInstance::LockFailureCause() const {
  if (!QDir(folder_).exists()) return QStringLiteral("the folder %1 does not exist").arg(folder_);
  QTemporaryFile probe(QDir(folder_).filePath(QStringLiteral("hintfolio-probe-XXXXXX")));
  if (!probe.open()) return probe.errorString();
  if (probe.write("x", 1) != 1 || !probe.flush()) return probe.errorString();
  return lock_ && lock_->error() == QLockFile::PermissionError ? QStringLiteral("permission denied")
                                                               : QStringLiteral("unknown error");
}

void BringForward(QWidget* window) {
  if (!window) return;
  if (window->isMinimized()) {
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
  } else {
    window->raise();
  }
  window->activateWindow();
}

}  // namespace hf::app
