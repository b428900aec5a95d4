#include "platform/linux/V4l2CameraAccess.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "foundation/handles/Owned.h"

namespace rimlo::platform {
namespace {

void closeDirectory(DIR* directory) {
  closedir(directory);
}
using OwnedDirectory = Owned<DIR, closeDirectory>;

bool isVideoNodeName(std::string_view name) {
  constexpr std::string_view kPrefix = "video";
  if (name.size() <= kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix) return false;
  const auto digits = name.substr(kPrefix.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

V4l2CameraAccess::V4l2CameraAccess(std::filesystem::path deviceDirectory, AccessProbe probe)
    : deviceDirectory_(std::move(deviceDirectory)), probe_(std::move(probe)) {}

bool V4l2CameraAccess::mayOpenReadWrite(const std::string& path) {
  if (faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0) return true;
  return errno != EACCES && errno != EPERM;
}

CameraAuthorizationStatus V4l2CameraAccess::status() {
  const OwnedDirectory directory(opendir(deviceDirectory_.c_str()));
  if (!directory) return CameraAuthorizationStatus::authorized;
  const int root = dirfd(directory.get());
  while (const dirent* entry = readdir(directory.get())) {
    if (!isVideoNodeName(entry->d_name)) continue;
    // Followed through links: a node may be reached by a link of the device manager's.
    struct stat node;
    if (fstatat(root, entry->d_name, &node, 0) != 0 || !S_ISCHR(node.st_mode)) continue;
    if (!probe_((deviceDirectory_ / entry->d_name).string())) return CameraAuthorizationStatus::denied;
  }
  return CameraAuthorizationStatus::authorized;
}

}  // namespace rimlo::platform
