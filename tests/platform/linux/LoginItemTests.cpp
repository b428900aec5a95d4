#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/PlatformBackends.h"
#include "platform/linux/XdgAutostartLoginItem.h"
#include "platform/virtual/VirtualDevices.h"
#include "platform/virtual/VirtualLoginItem.h"
#include "tests/support/TestSupport.h"

namespace rimlo::platform {
namespace {

namespace fs = std::filesystem;
using Status = LoginItemStatus;

std::string read(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// A user folder and two system folders of the test's own.
struct Folders {
  XdgAutostartLoginItem item(std::optional<std::string> executable = "/usr/bin/rimlo") const {
    return XdgAutostartLoginItem(
        "com.example.Rimlo", "Rimlo", std::move(executable),
        {(root.path() / "home").string(), {(root.path() / "sys1").string(), (root.path() / "sys2").string()}});
  }
  fs::path user() const { return root.path() / "home/autostart/com.example.Rimlo.desktop"; }
  fs::path system(int n) const {
    return root.path() / ("sys" + std::to_string(n)) / "autostart/com.example.Rimlo.desktop";
  }
  test::TemporaryFolder root;
};

TEST(XdgAutostartLoginItem, ExecQuotesTheExecutableByTheDesktopEntryRules) {
  struct Case {
    const char* executable;
    const char* exec;  // as it stands in the file
  };
  const Case cases[] = {
      {"/usr/bin/rimlo", R"("/usr/bin/rimlo" --launched-as-login-item)"},
      {"/opt/My Apps/rimlo", R"("/opt/My Apps/rimlo" --launched-as-login-item)"},
      {"/opt/$HOME/rimlo", R"("/opt/\\$HOME/rimlo" --launched-as-login-item)"},
      {"/opt/say \"hi\"/rimlo", R"("/opt/say \\"hi\\"/rimlo" --launched-as-login-item)"},
      {"/opt/`id`/rimlo", R"("/opt/\\`id\\`/rimlo" --launched-as-login-item)"},
      {"/opt/back\\slash/rimlo", R"("/opt/back\\\\slash/rimlo" --launched-as-login-item)"},
      {"/opt/100%u/rimlo", R"("/opt/100%%u/rimlo" --launched-as-login-item)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    Folders folders;
    auto item = folders.item(c.executable);
    item.registerItem();
    const std::string entry = read(folders.user());
    EXPECT_NE(entry.find(std::string("\nExec=") + c.exec + "\n"), std::string::npos) << entry;
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n")) << entry;
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(entry.find("\nName=Rimlo\n"), std::string::npos);
    EXPECT_NE(entry.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos);
    EXPECT_EQ(item.status(), Status::enabled);
  }
}

TEST(XdgAutostartLoginItem, StatusFollowsTheEffectiveEntry) {
  struct Case {
    const char* what;
    const char* user;    // null: no user entry
    const char* system;  // in the second system folder; null: none
    Status status;
  };
  const Case cases[] = {
      {"no entry anywhere", nullptr, nullptr, Status::notRegistered},
      {"a plain user entry", "[Desktop Entry]\nType=Application\nExec=rimlo\n", nullptr, Status::enabled},
      {"hidden", "[Desktop Entry]\nExec=rimlo\nHidden=true\n", nullptr, Status::notRegistered},
      {"switched off in GNOME", "[Desktop Entry]\nExec=rimlo\nX-GNOME-Autostart-enabled=false\n", nullptr,
       Status::notRegistered},
      {"keys of another group do not count", "[Desktop Entry]\nExec=rimlo\n[Desktop Action x]\nHidden=true\n", nullptr,
       Status::enabled},
      {"a system entry alone", nullptr, "[Desktop Entry]\nExec=rimlo\n", Status::enabled},
      {"a user entry hides the system's", "[Desktop Entry]\nHidden=true\n", "[Desktop Entry]\nExec=rimlo\n",
       Status::notRegistered},
      {"a user entry enables a hidden system one", "[Desktop Entry]\nExec=rimlo\n", "[Desktop Entry]\nHidden=true\n",
       Status::enabled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folders folders;
    if (c.user != nullptr) write(folders.user(), c.user);
    if (c.system != nullptr) write(folders.system(2), c.system);
    EXPECT_EQ(folders.item().status(), c.status);
  }
}

TEST(XdgAutostartLoginItem, UnregisteringRemovesOurEntryOrHidesTheSystemOne) {
  {
    Folders folders;
    auto item = folders.item();
    item.registerItem();
    item.unregisterItem();
    EXPECT_FALSE(fs::exists(folders.user()));
    EXPECT_EQ(item.status(), Status::notRegistered);
    item.unregisterItem();  // nothing to remove is no failure
  }
  {
    Folders folders;
    write(folders.system(2), "[Desktop Entry]\nType=Application\nExec=/usr/bin/rimlo\n");
    auto item = folders.item();
    ASSERT_EQ(item.status(), Status::enabled);
    item.unregisterItem();
    EXPECT_NE(read(folders.user()).find("\nHidden=true\n"), std::string::npos);
    EXPECT_EQ(item.status(), Status::notRegistered);
    EXPECT_TRUE(fs::exists(folders.system(2))) << "the system's entry is not ours to remove";
    item.registerItem();
    EXPECT_EQ(item.status(), Status::enabled);
  }
}

TEST(XdgAutostartLoginItem, FailuresThrowAndAnUnnamedProgramIsNotFound) {
  {
    Folders folders;
    write(folders.root.path() / "home/autostart", "a file where the folder belongs");
    auto item = folders.item();
    EXPECT_THROW(item.registerItem(), LoginItemError);
    EXPECT_EQ(item.status(), Status::notRegistered);
  }
  {
    Folders folders;
    auto item = folders.item(std::nullopt);
    EXPECT_EQ(item.status(), Status::notFound);
    EXPECT_THROW(item.registerItem(), LoginItemError);
    EXPECT_FALSE(fs::exists(folders.user()));
  }
}

TEST(XdgAutostartLoginItem, TheRunningProgramsEntryIsNamedAfterTheApplicationIdentifier) {
  auto item = XdgAutostartLoginItem::forRunningProgram();
  const char* home = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(item->userEntryPath(), std::string(home) + "/autostart/com.kestova.Rimlo-direct.desktop");
  EXPECT_NE(item->status(), Status::notFound);
}

TEST(PlatformBackends, TheLoginItemIsTheSystemsWhenChosenElseKeptInMemory) {
  Executor& pool = MainQueue::main();
  VirtualDeviceRegistry simulated;
  {
    PlatformBackends backends({false, &simulated}, pool);
    EXPECT_NE(dynamic_cast<VirtualLoginItem*>(&backends.loginItem()), nullptr);
    backends.loginItem().registerItem();
    EXPECT_EQ(backends.loginItem().status(), Status::enabled);
  }
  {
    PlatformBackends backends({true, &simulated}, pool);
    EXPECT_NE(dynamic_cast<XdgAutostartLoginItem*>(&backends.loginItem()), nullptr);
  }
}

}  // namespace
}  // namespace rimlo::platform
