#include "Rimlo/shell/SingleInstance.h"

#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include "foundation/logging/Logger.h"

namespace rimlo {
namespace {

const Logger& logger() {
  static const Logger instance = Logger::app("Rimlo/SingleInstance");
  return instance;
}

constexpr char kRequestWord[] = "reopen";

// What a desktop's activation token is made of (Mutter, KWin and startup notification alike); it
// goes into the environment and to the window system, so nothing else is let through.
bool isTokenCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         QByteArray("_-.:+=/~").contains(c);
}

}  // namespace

QString singleInstanceSocketPath(const QString& runtimeFolder, unsigned uid) {
  const QString folder = runtimeFolder.isEmpty() ? QDir::tempPath() : runtimeFolder;
  return QDir(folder).filePath(QStringLiteral("rimlo-%1").arg(uid));
}

QString singleInstanceSocketPath() {
  return singleInstanceSocketPath(qEnvironmentVariable("XDG_RUNTIME_DIR"), ::getuid());
}

QByteArray reopenRequest(const QString& activationToken) {
  QByteArray request(kRequestWord);
  if (!activationToken.isEmpty()) request += ' ' + activationToken.toLatin1();
  return request + '\n';
}

std::optional<QString> parseReopenRequest(const QByteArray& request) {
  if (request.size() > kMaxReopenRequestBytes || !request.endsWith('\n')) return std::nullopt;
  const QByteArray line = request.chopped(1);
  if (line == kRequestWord) return QString();
  const QByteArray prefix = QByteArray(kRequestWord) + ' ';
  if (!line.startsWith(prefix)) return std::nullopt;
  const QByteArray token = line.mid(prefix.size());
  if (token.isEmpty()) return std::nullopt;
  for (const char c : token) {
    if (!isTokenCharacter(c)) return std::nullopt;
  }
  return QString::fromLatin1(token);
}

ReopenRequestResult requestReopen(const QString& path, const QString& activationToken,
                                  std::chrono::milliseconds timeout) {
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(static_cast<int>(timeout.count()))) return ReopenRequestResult::noInstance;
  QByteArray token = activationToken.toLatin1();
  // A token we could not pass on whole is left out: the instance still comes forward, unannounced.
  if (!parseReopenRequest(reopenRequest(activationToken))) token.clear();
  socket.write(reopenRequest(QString::fromLatin1(token)));
  QElapsedTimer waited;
  waited.start();
  QByteArray answer;
  while (!answer.contains('\n') && waited.elapsed() < timeout.count()) {
    if (!socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, timeout.count() - waited.elapsed())))) {
      if (socket.state() != QLocalSocket::ConnectedState) break;
      continue;
    }
    answer += socket.read(16 - answer.size());
    if (answer.size() >= 16) break;
  }
  return answer == "ok\n" ? ReopenRequestResult::reopened : ReopenRequestResult::noAnswer;
}

ReopenServer::ReopenServer(std::chrono::milliseconds readTimeout, QObject* parent)
    : QObject(parent), readTimeout_(readTimeout) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &ReopenServer::accept);
}

bool ReopenServer::listen(const QString& path) {
  if (server_.listen(path)) return true;
  if (server_.serverError() == QAbstractSocket::AddressInUseError) {
    // Nothing answered there (the caller asked first): a socket left by an instance that crashed.
    logger().info("Replacing the stale instance socket %{public}s", path.toStdString());
    QLocalServer::removeServer(path);
    if (server_.listen(path)) return true;
  }
  logger().error("Cannot listen for a second launch on %{public}s: %{public}s", path.toStdString(),
                 server_.errorString().toStdString());
  return false;
}

void ReopenServer::accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    QPointer<QLocalSocket> guarded(socket);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A peer that never finishes its request is not kept waiting on.
    QTimer::singleShot(readTimeout_, socket, [guarded] {
      if (guarded) guarded->abort();
    });
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
      // Never more than one byte past the longest request: that byte alone says it was too long.
      *buffer += socket->read(kMaxReopenRequestBytes + 1 - buffer->size());
      if (buffer->size() > kMaxReopenRequestBytes) {
        logger().error("Dropped a request on the instance socket: longer than %d bytes", kMaxReopenRequestBytes);
        socket->abort();
        return;
      }
      if (!buffer->contains('\n')) return;
      const auto token = parseReopenRequest(*buffer);
      if (!token) {
        logger().error("Dropped a request on the instance socket that is not a reopen request");
        socket->abort();
        return;
      }
      socket->write("ok\n");
      socket->flush();
      socket->disconnectFromServer();
      emit reopenRequested(*token);
    });
  }
}

}  // namespace rimlo
