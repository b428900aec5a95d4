#pragma once
#include <map>
#include <optional>
#include <string>

namespace rimlo {

// Facts about an application package: its information keys ("CFBundleName",
// "CFBundleShortVersionString", "CFBundleVersion") and its identifier. The main bundle's come from the
// build configuration. A plain value.
class Bundle {
 public:
  Bundle(std::map<std::string, std::string> info, std::optional<std::string> bundleIdentifier);

  // This application, as built.
  static const Bundle& main();

  // The text stored under `key`, or none.
  std::optional<std::string> info(const std::string& key) const;
  // The text stored under `key`, or "–" (one en dash) when there is none.
  std::string infoString(const std::string& key) const;
  std::string name() const { return infoString("CFBundleName"); }
  std::string shortVersion() const { return infoString("CFBundleShortVersionString"); }
  std::string buildVersion() const { return infoString("CFBundleVersion"); }
  // "Rimlo 1.0.0 (1)": name, version and build.
  std::string nameAndVersion() const;
  const std::optional<std::string>& bundleIdentifier() const { return bundleIdentifier_; }
  // "Direct", "App Store", "Develop Direct", "Develop AppStore", another identifier as it is, or
  // "Unknown" without an identifier.
  std::string distributionVariant() const;
  // "Beta" for the direct variant, else the variant followed by " Beta".
  std::string betaChannelName() const;

 private:
  std::map<std::string, std::string> info_;
  std::optional<std::string> bundleIdentifier_;
};

}  // namespace rimlo
