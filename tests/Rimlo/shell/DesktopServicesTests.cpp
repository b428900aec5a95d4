/*
 * Checks how files are revealed, links opened and the camera panel detected, without touching the
 * user's desktop. A private D-Bus daemon stands in for the session bus, with or without a fake
 * file manager on it, and a URL handler catches links that would otherwise start a program.
 * Revealing a file should reach the file manager over the bus, or else open the containing folder
 * as a file link. The handlers belong to the whole process, so each test removes the ones it set.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>

#include "Rimlo/shell/QtDesktopServices.h"
#include "tests/support/TestSupport.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;

// The file manager's interface, as a file manager offers it on the session bus.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QStringList shown;

 public slots:
  // D-Bus picks the slot by name and argument types, so the second string must stay in the
  // signature although it is not used.
  void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
};

// Takes the links QDesktopServices would hand to the desktop, so that no program is started.
class LinkCatcher : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;
  // QDesktopServices calls this by its name as a string, so it has to be invokable and take one
  // QUrl.
  Q_INVOKABLE void open(const QUrl& url) { opened.push_back(url); }
};

// A session bus of the test's own, stopped by its process id.
class PrivateBus {
 public:
  bool start() {
    // With --nofork the daemon stays this very child process, so killing it later reaches the
    // right one. The address is printed on standard output, where start() reads it.
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!daemon_.waitForStarted(5000)) return false;
    // Waits at most 50 times 100 ms, about five seconds, for the address line. If none comes, the
    // address stays empty and start() returns false.
    for (int i = 0; i < 50 && !daemon_.canReadLine(); ++i) daemon_.waitForReadyRead(100);
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    return !address_.isEmpty();
  }
  ~PrivateBus() {
    // The connections are closed before their daemon is killed.
    for (const auto& name : names_) QDBusConnection::disconnectFromBus(name);
    if (daemon_.state() != QProcess::NotRunning) {
      daemon_.kill();  // exactly this pid
      daemon_.waitForFinished(5000);
    }
  }
  QDBusConnection connect(const QString& name) {
    // Qt keeps connections by name for the whole process, so each caller needs a name of its own;
    // the list lets the destructor close them all.
    names_.push_back(name);
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  QProcess daemon_;
  QString address_;
  QStringList names_;
};

TEST(QtDesktopServices, RevealAsksTheFileManagerForTheFilesUri) {
  if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
  PrivateBus bus;
  ASSERT_TRUE(bus.start());
  QDBusConnection service = bus.connect("rimlo-test-file-manager");
  ASSERT_TRUE(service.isConnected());
  FakeFileManager fileManager;
  // The object is exported before the service name is claimed, so whoever finds the name also
  // finds the object.
  ASSERT_TRUE(service.registerObject("/org/freedesktop/FileManager1", &fileManager, QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
  LinkCatcher catcher;
  // Catches the fallback: if the folder were opened in addition to the D-Bus call, it would show
  // up here.
  QDesktopServices::setUrlHandler("file", &catcher, "open");

  QtDesktopServices desktop(bus.connect("rimlo-test-client"));
  desktop.revealFile("/tmp/rimlo-support-a b/rimlo-20240501T093000Z.log");
  ASSERT_TRUE(test::eventually([&] { return !fileManager.shown.isEmpty(); }));
  // The path has to arrive as a file URI, with the blank in "support-a b" written as %20.
  EXPECT_EQ(fileManager.shown, QStringList{"file:///tmp/rimlo-support-a%20b/rimlo-20240501T093000Z.log"});
  // Gives a fallback still waiting in the queue its chance to run before the check that nothing
  // was opened.
  drainMainQueue();
  EXPECT_TRUE(catcher.opened.isEmpty()) << "the folder opened as well";
  QDesktopServices::unsetUrlHandler("file");
}

TEST(QtDesktopServices, WithoutAFileManagerTheFolderOpens) {
  if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
  LinkCatcher catcher;
  QDesktopServices::setUrlHandler("file", &catcher, "open");
  {
    PrivateBus bus;
    ASSERT_TRUE(bus.start());
    // A working bus on which the test registers no file manager, so the request cannot be served.
    QtDesktopServices desktop(bus.connect("rimlo-test-lonely-client"));
    desktop.revealFile("/tmp/rimlo-support-x/rimlo.log");
    ASSERT_TRUE(test::eventually([&] { return !catcher.opened.isEmpty(); }));
  }
  // And without any bus at all.
  QtDesktopServices unconnected(QDBusConnection("rimlo-test-no-bus"));
  unconnected.revealFile("/tmp/rimlo-support-y/rimlo.log");
  QDesktopServices::unsetUrlHandler("file");
  // The first link comes from the bus without a file manager, the second from no bus at all. Each
  // is the parent folder, not the log file.
  ASSERT_EQ(catcher.opened.size(), 2);
  EXPECT_EQ(catcher.opened[0], QUrl::fromLocalFile("/tmp/rimlo-support-x"));
  EXPECT_EQ(catcher.opened[1], QUrl::fromLocalFile("/tmp/rimlo-support-y"));
}

TEST(QtDesktopServices, MailLinksGoToTheMailProgramUnchanged) {
  LinkCatcher catcher;
  QDesktopServices::setUrlHandler("mailto", &catcher, "open");
  QtDesktopServices desktop(QDBusConnection("rimlo-test-no-bus"));
  const QUrl mail = QUrl::fromEncoded("mailto:support@kestova.com?subject=a%20%28b%29", QUrl::StrictMode);
  desktop.openUrl(mail);
  QDesktopServices::unsetUrlHandler("mailto");
  ASSERT_EQ(catcher.opened.size(), 1);
  // Compared in encoded form, because a second encoding would turn %20 into %2520 and a decoding
  // would lose the %28 and %29.
  EXPECT_EQ(catcher.opened[0].toEncoded(), "mailto:support@kestova.com?subject=a%20%28b%29");
}

// The camera settings button shows only where GNOME's settings program can open its camera panel.
TEST(QtDesktopServices, TheCameraPanelIsGnomesAndNeedsItsSettingsProgram) {
  struct Row {
    const char* currentDesktop;
    bool hasControlCenter;
    bool expected;
  };
  // The desktop value is a colon-separated list in which one entry must be GNOME as a whole, in
  // either case. So "ubuntu:GNOME" counts, while "GNOME-Flashback" does not, and without the
  // settings program even plain GNOME fails.
  const Row rows[] = {
      {"GNOME", true, true},       {"ubuntu:GNOME", true, true},     {"GNOME-Classic:GNOME", true, true},
      {"gnome", true, true},       {"GNOME", false, false},          {"KDE", true, false},
      {"X-Cinnamon", true, false}, {"GNOME-Flashback", true, false}, {"", true, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(desktopHasCameraPanel(row.currentDesktop, row.hasControlCenter), row.expected)
        << row.currentDesktop << " / " << row.hasControlCenter;
  }
}

}  // namespace
}  // namespace rimlo

#include "DesktopServicesTests.moc"
