#pragma once
#include <filesystem>
#include <optional>
#include <type_traits>

namespace rimlo {

// Claims access to a location a sandbox would otherwise hide, and gives the claim back. An
// unsandboxed program on Linux has nothing to claim: UnsandboxedAccess grants and does nothing.
class ScopedAccess {
 public:
  virtual ~ScopedAccess() = default;
  // Whether access was granted; only a granted claim is stopped.
  virtual bool startAccessing(const std::filesystem::path& location) = 0;
  virtual void stopAccessing(const std::filesystem::path& location) = 0;
};

class UnsandboxedAccess final : public ScopedAccess {
 public:
  bool startAccessing(const std::filesystem::path&) override { return true; }
  void stopAccessing(const std::filesystem::path&) override {}
};

// A location to use (`url`) and, when it came from a bookmark or a dialog, the location whose
// access must be claimed around the use (`securityScopedURL`, which may contain `url`). A plain
// value, copied freely.
struct SecurityScopedURL {
  std::optional<std::filesystem::path> securityScopedURL;
  std::filesystem::path url;

  // Runs `work(url)` inside a claim on `securityScopedURL` (none when it is unset) and returns its
  // result; the claim is given back only when it was granted, also when `work` throws, whose
  // error is passed on.
  template <class Work>
  auto withAccess(ScopedAccess& access, Work&& work) const -> std::invoke_result_t<Work, const std::filesystem::path&> {
    const bool granted = securityScopedURL && access.startAccessing(*securityScopedURL);
    struct Release {
      ScopedAccess& access;
      const std::optional<std::filesystem::path>& location;
      bool granted;
      ~Release() {
        if (granted) access.stopAccessing(*location);
      }
    } release{access, securityScopedURL, granted};
    return std::forward<Work>(work)(url);
  }
  // The same without a sandbox.
  template <class Work>
  auto withAccess(Work&& work) const -> std::invoke_result_t<Work, const std::filesystem::path&> {
    UnsandboxedAccess access;
    return withAccess(access, std::forward<Work>(work));
  }

  friend bool operator==(const SecurityScopedURL&, const SecurityScopedURL&) = default;
};

}  // namespace rimlo
