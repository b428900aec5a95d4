#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QProcess>
#include <QStandardPaths>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/linux/PulseSystemVolume.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace rimlo::platform {
namespace {

using namespace std::chrono_literals;

// A private PulseAudio server with one null sink, in a runtime folder of its own, stopped by its
// process id; its volume is set with pactl, as the desktop's volume control would.
class PulseServer {
 public:
  static bool available() {
    return !QStandardPaths::findExecutable("pulseaudio").isEmpty() &&
           !QStandardPaths::findExecutable("pactl").isEmpty();
  }

  bool start() {
    std::filesystem::create_directories(folder_.path() / "run");
    std::filesystem::create_directories(folder_.path() / "home");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((folder_.path() / "run").string()));
    environment.insert("HOME", QString::fromStdString((folder_.path() / "home").string()));
    environment.remove("PULSE_SERVER");
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    const QString socket = QString::fromStdString((folder_.path() / "native").string());
    address_ = "unix:" + socket;
    if (!server_.start("pulseaudio",
                       {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr", "-L",
                        "module-null-sink sink_name=rimlo_test", "-L",
                        "module-native-protocol-unix auth-anonymous=1 socket=" + socket},
                       environment, QString::fromStdString((folder_.path() / "server.log").string()))) {
      return false;
    }
    // Ready once it answers.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pactl({"info"})) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  bool pactl(const QStringList& arguments) const {
    QProcess tool;
    tool.start("pactl", QStringList{"-s", address_} + arguments);
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
  }

  const QString& address() const { return address_; }

 private:
  test::TemporaryFolder folder_;
  QString address_;
  test::ChildProcess server_;
};

TEST(PulseSystemVolume, ReadsTheDefaultSinksVolumeAndMuteAsTheDesktopSetsThem) {
  if (!PulseServer::available()) GTEST_SKIP() << "pulseaudio and pactl are not installed";
  PulseServer server;
  ASSERT_TRUE(server.start());
  PulseSystemVolume volume(server.address().toStdString());

  const AudioOutputDevice device = volume.defaultOutputDevice();
  EXPECT_EQ(device.name, "rimlo_test");
  struct Row {
    const char* percent;
    bool tooQuiet;
  };
  for (const Row& row : {Row{"15%", false}, Row{"14%", true}, Row{"100%", false}, Row{"0%", true}}) {
    SCOPED_TRACE(row.percent);
    ASSERT_TRUE(server.pactl({"set-sink-volume", "@DEFAULT_SINK@", row.percent}));
    const OutputVolume read = volume.volume(device);
    EXPECT_EQ(read.normal, 65536u);
    EXPECT_EQ(read.isBelow(0.15), row.tooQuiet) << read.steps;
  }
  ASSERT_TRUE(server.pactl({"set-sink-volume", "@DEFAULT_SINK@", "15%"}));
  EXPECT_NEAR(volume.volume(device).scalar(), 0.15f, 0.0005f);

  EXPECT_FALSE(volume.isMuted(device));
  ASSERT_TRUE(server.pactl({"set-sink-mute", "@DEFAULT_SINK@", "1"}));
  EXPECT_TRUE(volume.isMuted(device));
  ASSERT_TRUE(server.pactl({"set-sink-mute", "@DEFAULT_SINK@", "0"}));
  EXPECT_FALSE(volume.isMuted(device));

  // A sink that went away is an error, not a volume.
  EXPECT_THROW(volume.volume(AudioOutputDevice{9999, "gone"}), SystemVolumeError);
}

TEST(PulseSystemVolume, NoServerOrAServerThatNeverAnswersFailsWithinTheTimeLimit) {
  test::TemporaryFolder folder;
  const std::string nowhere = (folder.path() / "no-server").string();
  // A socket that takes connections and never says a word.
  const std::string silent = (folder.path() / "silent").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", silent.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  struct Row {
    const char* what;
    std::string server;
    bool timedOut;
  };
  const std::vector<Row> rows = {{"no server", "unix:" + nowhere, false}, {"a silent server", "unix:" + silent, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    PulseSystemVolume volume(row.server, 300ms);
    const auto started = std::chrono::steady_clock::now();
    try {
      volume.defaultOutputDevice();
      ADD_FAILURE() << "no error";
    } catch (const SystemVolumeError& error) {
      EXPECT_EQ(error.timedOut(), row.timedOut) << error.what();
      if (!row.timedOut) {
        EXPECT_NE(error.code(), 0);
      }
      EXPECT_FALSE(error.localizedDescription().empty());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  }
  ::close(listener);
}

}  // namespace
}  // namespace rimlo::platform
