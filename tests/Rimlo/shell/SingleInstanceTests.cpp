#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QThread>
#include <future>

#include "Rimlo/shell/SingleInstance.h"
#include "foundation/threading/MainQueue.h"
#include "tests/support/TestSupport.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;

TEST(SingleInstance, TheSocketIsTheUsersInTheRuntimeFolder) {
  EXPECT_EQ(singleInstanceSocketPath("/run/user/1000", 1000), "/run/user/1000/rimlo-1000");
  EXPECT_TRUE(singleInstanceSocketPath("", 1000).endsWith("/rimlo-1000"));
}

TEST(SingleInstance, OnlyAWholeReopenRequestIsTaken) {
  struct Row {
    QByteArray request;
    std::optional<QString> token;
  };
  const QByteArray longToken(kMaxReopenRequestBytes, 'a');
  const Row rows[] = {
      {"reopen\n", QString()},
      {"reopen gnome-shell/Rimlo/1234-5-host_TIME42\n", QString("gnome-shell/Rimlo/1234-5-host_TIME42")},
      {"reopen", std::nullopt},               // not ended
      {"reopen \n", std::nullopt},            // an empty token
      {"reopen a b\n", std::nullopt},         // a blank in the token
      {"reopen a\x1b[2J\n", std::nullopt},    // control characters
      {"reopen a;rm -rf ~\n", std::nullopt},  // what a shell would read
      {"quit\n", std::nullopt},               // another word
      {"reopen\nreopen\n", std::nullopt},     // two requests
      {"REOPEN\n", std::nullopt},
      {"reopen " + longToken + "\n", std::nullopt},  // longer than the longest request
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request.toStdString());
    EXPECT_EQ(parseReopenRequest(row.request), row.token);
  }
  EXPECT_EQ(parseReopenRequest(reopenRequest("tok:1")), std::optional<QString>("tok:1"));
}

// A server in a folder of the test's own and the requests it passed on.
struct ServerRig {
  ServerRig() {
    QObject::connect(&server, &ReopenServer::reopenRequested,
                     [this](const QString& token) { tokens.push_back(token); });
  }
  QString path() const { return QString::fromStdString((folder.path() / "rimlo-test").string()); }
  // Sends `bytes` as a raw peer and returns what came back before the server closed.
  QByteArray send(const QByteArray& bytes) {
    QLocalSocket socket;
    socket.connectToServer(path());
    EXPECT_TRUE(test::eventually([&] { return socket.state() == QLocalSocket::ConnectedState; }));
    socket.write(bytes);
    socket.flush();
    QByteArray answer;
    test::eventually(
        [&] {
          answer += socket.readAll();
          return socket.state() == QLocalSocket::UnconnectedState;
        },
        3000ms);
    return answer + socket.readAll();
  }

  test::TemporaryFolder folder;
  ReopenServer server{std::chrono::milliseconds(500)};
  std::vector<QString> tokens;
};

// The second launch blocks in requestReopen; the server answers from the main loop meanwhile.
ReopenRequestResult requestFromAnotherThread(const QString& path, const QString& token) {
  auto result = std::async(std::launch::async, [=] { return requestReopen(path, token, 2000ms); });
  test::eventually([&] { return result.wait_for(0ms) == std::future_status::ready; }, 5000ms);
  return result.get();
}

TEST(SingleInstance, AReopenRequestIsAnsweredAndPassedOn) {
  ServerRig rig;
  ASSERT_TRUE(rig.server.listen(rig.path()));
  EXPECT_EQ(requestFromAnotherThread(rig.path(), ""), ReopenRequestResult::reopened);
  EXPECT_EQ(requestFromAnotherThread(rig.path(), "token-7"), ReopenRequestResult::reopened);
  EXPECT_EQ(rig.tokens, (std::vector<QString>{"", "token-7"}));
  // A token that could not pass whole is left out; the instance still reopens.
  EXPECT_EQ(requestFromAnotherThread(rig.path(), "two words"), ReopenRequestResult::reopened);
  EXPECT_EQ(rig.tokens.back(), "");
}

TEST(SingleInstance, AStrangerMessageOrAnOverlongOneIsDroppedUnanswered) {
  ServerRig rig;
  ASSERT_TRUE(rig.server.listen(rig.path()));
  for (const QByteArray& message :
       {QByteArray("hello\n"), QByteArray(kMaxReopenRequestBytes + 100, 'r'), QByteArray("reopen")}) {
    SCOPED_TRACE(message.left(20).toStdString());
    EXPECT_EQ(rig.send(message), "") << "no answer";
  }
  EXPECT_TRUE(rig.tokens.empty());
  // The server still serves the next one.
  EXPECT_EQ(rig.send("reopen\n"), "ok\n");
  EXPECT_EQ(rig.tokens.size(), 1u);
}

TEST(SingleInstance, NoInstanceOrAStaleSocketMakesThisTheFirstAndTheStaleOneIsReplaced) {
  test::TemporaryFolder folder;
  const std::string path = (folder.path() / "rimlo-stale").string();
  EXPECT_EQ(requestReopen(QString::fromStdString(path), "", 500ms), ReopenRequestResult::noInstance);

  // An instance that crashed leaves its socket file behind, with nobody listening.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(requestReopen(QString::fromStdString(path), "", 500ms), ReopenRequestResult::noInstance);

  ReopenServer server;
  ASSERT_TRUE(server.listen(QString::fromStdString(path)));
  EXPECT_EQ(requestFromAnotherThread(QString::fromStdString(path), ""), ReopenRequestResult::reopened);
}

TEST(SingleInstance, AnInstanceThatSaysNothingIsNoAnswer) {
  test::TemporaryFolder folder;
  const QString path = QString::fromStdString((folder.path() / "rimlo-mute").string());
  QLocalServer mute;
  ASSERT_TRUE(mute.listen(path));
  EXPECT_EQ(requestFromAnotherThread(path, ""), ReopenRequestResult::noAnswer);
}

TEST(SingleInstance, OnlyTheOwnerMayConnect) {
  ServerRig rig;
  ASSERT_TRUE(rig.server.listen(rig.path()));
  const auto mode = std::filesystem::status(rig.path().toStdString()).permissions();
  using std::filesystem::perms;
  EXPECT_EQ(mode & (perms::group_all | perms::others_all), perms::none);
}

}  // namespace
}  // namespace rimlo
