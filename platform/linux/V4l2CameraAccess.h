#pragma once
#include <filesystem>
#include <functional>
#include <string>

#include "platform/CameraAccess.h"

namespace rimlo::platform {

// Camera access of a program that runs outside a sandbox: only the permissions of the video device
// nodes stand between it and the cameras. Denied when a video device node ("video" and digits, a
// character device) exists that this user may not open for reading and writing; authorized
// otherwise, also without any camera. The system has no prompt to show: requestAccess() does
// nothing, and a change of the nodes' permissions shows in the next status(). Any thread.
class V4l2CameraAccess final : public CameraAccess {
 public:
  // Whether this user may open the node at `path` for reading and writing.
  using AccessProbe = std::function<bool(const std::string& path)>;

  static constexpr const char* kDefaultDeviceDirectory = "/dev";
  // `deviceDirectory` holds the nodes (a test's fixture, else the system's); `probe` answers for
  // each node (by default the effective user's access, mayOpenReadWrite()).
  explicit V4l2CameraAccess(std::filesystem::path deviceDirectory = kDefaultDeviceDirectory,
                            AccessProbe probe = mayOpenReadWrite);

  CameraAuthorizationStatus status() override;
  void requestAccess() override {}

  // The effective user's read and write access to `path`; a node that vanished meanwhile refuses
  // nothing.
  static bool mayOpenReadWrite(const std::string& path);

 private:
  const std::filesystem::path deviceDirectory_;
  const AccessProbe probe_;
};

}  // namespace rimlo::platform
