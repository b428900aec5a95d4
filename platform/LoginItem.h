#pragma once
#include <stdexcept>
#include <string>

#include "foundation/errors/LocalizedError.h"

namespace rimlo::platform {

// Whether the program starts when the user logs in. `requiresApproval` is never reported on Linux
// (no desktop asks the user to approve an autostart entry); it is kept for the settings pane.
enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

// "notRegistered", "enabled", "requiresApproval", "notFound".
const char* debugDescription(LoginItemStatus status);

// Registering or unregistering failed: what was tried and why, in words.
class LoginItemError : public std::runtime_error, public LocalizedError {
 public:
  explicit LoginItemError(const std::string& reason)
      : std::runtime_error("LoginItemError: " + reason), reason_(reason) {}
  std::optional<std::string> errorDescription() const override { return std::nullopt; }
  std::optional<std::string> failureReason() const override { return reason_; }
  std::string debugDescription() const override { return "LoginItemError(" + reason_ + ")"; }

 private:
  std::string reason_;
};

// The program as a login item: on Linux its XDG autostart entry. Every call reads or writes the
// entry afresh, so several holders agree. Main thread (the entry is small; nothing waits long).
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  // Makes the program start at login; throws LoginItemError when that cannot be written.
  virtual void registerItem() = 0;
  // Stops it starting at login; throws LoginItemError when that cannot be written.
  virtual void unregisterItem() = 0;
  // As it stands now; never throws.
  virtual LoginItemStatus status() = 0;
};

}  // namespace rimlo::platform
