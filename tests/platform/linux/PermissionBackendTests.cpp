#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/SysfsUsbAuthorization.h"
#include "platform/linux/V4l2CameraAccess.h"
#include "tests/support/TestSupport.h"

namespace rimlo::platform {
namespace {

namespace fs = std::filesystem;
using Status = CameraAuthorizationStatus;

void write(const fs::path& file, const std::string& text) {
  std::ofstream(file) << text;
}

// A device entry of the fixture bus: a folder with one file per attribute, as sysfs writes them.
void addEntry(const fs::path& root, const std::string& name, const std::map<std::string, std::string>& attributes) {
  fs::create_directories(root / name);
  for (const auto& [attribute, value] : attributes) write(root / name / attribute, value + "\n");
}

std::map<std::string, std::string> phone(const std::string& product, const std::string& authorized) {
  return {{"idVendor", "05ac"}, {"idProduct", product}, {"authorized", authorized}, {"serial", "00008120-0011"}};
}

TEST(SysfsUsbAuthorization, OnlyAnUnauthorizedAppleMobileDeviceIsPending) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> attributes;
    bool pending;
  };
  const std::vector<Case> cases = {
      {"an iPhone held back", phone("12a8", "0"), true},
      {"the first product of the mobile range", phone("1290", "0"), true},
      {"the last product of the mobile range", phone("12af", "0"), true},
      {"authorized", phone("12a8", "1"), false},
      {"another vendor", {{"idVendor", "18d1"}, {"idProduct", "12a8"}, {"authorized", "0"}}, false},
      {"an Apple product below the range", phone("128f", "0"), false},
      {"an Apple product above the range", phone("12b0", "0"), false},
      {"a keyboard of Apple's", phone("0250", "0"), false},
      {"no authorized file", {{"idVendor", "05ac"}, {"idProduct", "12a8"}}, false},
      {"an authorized file that is not a number", phone("12a8", "no"), false},
      {"a vendor that is not hexadecimal", {{"idVendor", "apple"}, {"idProduct", "12a8"}, {"authorized", "0"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TemporaryFolder bus;
    addEntry(bus.path(), "1-2", c.attributes);
    const auto pending = SysfsUsbAuthorization(bus.path()).pendingDevices();
    ASSERT_EQ(pending.size(), c.pending ? 1u : 0u);
    if (c.pending) {
      EXPECT_EQ(pending[0].sysfsName, "1-2");
      EXPECT_EQ(pending[0].productId, std::stoi(c.attributes.at("idProduct"), nullptr, 16));
      EXPECT_EQ(pending[0].serial, "00008120-0011");
    }
  }
}

TEST(SysfsUsbAuthorization, SkipsInterfacesAndEntriesThatVanishedAndSortsByName) {
  test::TemporaryFolder bus;
  addEntry(bus.path(), "3-1", phone("12a8", "0"));
  addEntry(bus.path(), "1-4", {{"idVendor", "05ac"}, {"idProduct", "12ab"}, {"authorized", "0"}});  // no serial
  // An interface of a device carries no authorization of the device's own.
  addEntry(bus.path(), "3-1:1.0", phone("12a8", "0"));
  // Unplugged while the folder is read: the link of the bus points nowhere.
  fs::create_directory_symlink(bus.path() / "gone", bus.path() / "2-1");
  // A device entry is reached through a link, as on the system's bus.
  addEntry(bus.path(), "devices/5-1", phone("12a0", "0"));
  fs::create_directory_symlink(bus.path() / "devices" / "5-1", bus.path() / "5-1");

  const std::vector<PendingUsbDevice> expected = {
      {"1-4", 0x12ab, ""},
      {"3-1", 0x12a8, "00008120-0011"},
      {"5-1", 0x12a0, "00008120-0011"},
  };
  EXPECT_EQ(SysfsUsbAuthorization(bus.path()).pendingDevices(), expected);
  EXPECT_TRUE(SysfsUsbAuthorization(bus.path() / "missing").pendingDevices().empty()) << "no bus, no prompt";
}

// Video nodes of a fixture folder: links to a character device, which the check follows.
struct Nodes {
  explicit Nodes(const std::vector<std::string>& names) {
    for (const auto& name : names) fs::create_symlink("/dev/null", folder.path() / name);
  }
  test::TemporaryFolder folder;
};

TEST(V4l2CameraAccess, DeniedOnlyWhenAVideoNodeRefusesThisUser) {
  struct Case {
    const char* what;
    std::vector<std::string> nodes;
    std::set<std::string> refused;
    Status expected;
  };
  const std::vector<Case> cases = {
      {"every node opens", {"video0", "video1", "video12"}, {}, Status::authorized},
      {"one node refuses", {"video0", "video1", "video12"}, {"video1"}, Status::denied},
      {"no camera at all", {}, {}, Status::authorized},
      {"only other nodes refuse",
       {"video0", "media0", "videoX", "vbi0"},
       {"media0", "videoX", "vbi0"},
       Status::authorized},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Nodes nodes(c.nodes);
    std::set<std::string> asked;
    V4l2CameraAccess access(nodes.folder.path(), [&](const std::string& path) {
      const auto name = fs::path(path).filename().string();
      asked.insert(name);
      return !c.refused.contains(name);
    });
    EXPECT_EQ(access.status(), c.expected);
    for (const auto& name : asked) EXPECT_EQ(name.rfind("video", 0), 0u) << name << " is no video node";
  }
}

TEST(V4l2CameraAccess, AFileThatIsNoCharacterDeviceIsNoCameraAndRequestsChangeNothing) {
  test::TemporaryFolder folder;
  write(folder.path() / "video0", "");
  fs::create_directory(folder.path() / "video1");
  V4l2CameraAccess access(folder.path(), [](const std::string&) { return false; });
  EXPECT_EQ(access.status(), Status::authorized);
  access.requestAccess();
  EXPECT_EQ(access.status(), Status::authorized);
  EXPECT_EQ(V4l2CameraAccess(folder.path() / "missing").status(), Status::authorized);

  EXPECT_TRUE(V4l2CameraAccess::mayOpenReadWrite("/dev/null"));
  EXPECT_TRUE(V4l2CameraAccess::mayOpenReadWrite((folder.path() / "vanished").string()))
      << "a node that went meanwhile refuses nothing";
}

TEST(CameraAuthorizationStatus, NamesTheFourKnownValuesAndUnknownOtherwise) {
  EXPECT_EQ(debugDescription(Status::notDetermined), "notDetermined");
  EXPECT_EQ(debugDescription(Status::restricted), "restricted");
  EXPECT_EQ(debugDescription(Status::denied), "denied");
  EXPECT_EQ(debugDescription(Status::authorized), "authorized");
  EXPECT_EQ(debugDescription(static_cast<Status>(7)), "unknown");
  EXPECT_EQ(debugDescription(static_cast<Status>(-1)), "unknown");
}

}  // namespace
}  // namespace rimlo::platform
