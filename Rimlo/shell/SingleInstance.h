#pragma once
#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <chrono>
#include <optional>

namespace rimlo {

// One running instance per user: the first listens on a local socket, a second launch asks it to
// reopen (the desktop's counterpart of a click on the application's icon) and exits.

// The socket's path: "rimlo-<uid>" in `runtimeFolder` (XDG_RUNTIME_DIR, owned by the user and 0700),
// else in the system's temporary folder, where the server's user-only access keeps strangers out.
QString singleInstanceSocketPath(const QString& runtimeFolder, unsigned uid);
// The path for this process: $XDG_RUNTIME_DIR and the real user id.
QString singleInstanceSocketPath();

// The one request the socket takes: "reopen", or "reopen <activation token>", ended by a line feed.
// The longest request read; anything longer is dropped unread.
inline constexpr int kMaxReopenRequestBytes = 256;
// The request for `activationToken` (none: the plain request).
QByteArray reopenRequest(const QString& activationToken);
// What a received request asks for: an empty token for the plain one, the token otherwise; none for
// anything but a whole request (another word, a token with blanks or control characters, no line
// feed, more than the longest request).
std::optional<QString> parseReopenRequest(const QByteArray& request);

// What asking the running instance gave.
enum class ReopenRequestResult {
  noInstance,  // nothing listens (or only a stale socket is left): this process is the first
  reopened,    // the running instance answered "ok"
  noAnswer,    // something listens but said nothing within the wait
};
// Connects to `path`, sends the request for `activationToken` and waits up to `timeout` for "ok".
// Blocks the calling thread (main(), before the event loop runs).
ReopenRequestResult requestReopen(const QString& path, const QString& activationToken,
                                  std::chrono::milliseconds timeout);

// The running instance's side: listens on `path` for the owner only and emits reopenRequested() for
// each whole request, answering "ok". A connection that sends anything else, more than the longest
// request, or nothing whole within `readTimeout`, is closed without an answer. Main thread.
class ReopenServer : public QObject {
  Q_OBJECT
 public:
  explicit ReopenServer(std::chrono::milliseconds readTimeout = std::chrono::seconds(2), QObject* parent = nullptr);

  // Listens on `path`, replacing a stale socket left by an instance that ended without removing it
  // (call after requestReopen() found no instance). False, with the reason in the log, when it cannot.
  bool listen(const QString& path);
  QString fullServerName() const { return server_.fullServerName(); }

 signals:
  // A request came; `activationToken` is empty without one.
  void reopenRequested(const QString& activationToken);

 private:
  void accept();

  const std::chrono::milliseconds readTimeout_;
  QLocalServer server_;
};

}  // namespace rimlo
