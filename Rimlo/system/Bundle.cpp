#include "Rimlo/system/Bundle.h"

#include "rimlo/BuildConfig.h"

namespace rimlo {

Bundle::Bundle(std::map<std::string, std::string> info, std::optional<std::string> bundleIdentifier)
    : info_(std::move(info)), bundleIdentifier_(std::move(bundleIdentifier)) {}

const Bundle& Bundle::main() {
  static const Bundle bundle({{"CFBundleName", build::kAppName},
                              {"CFBundleShortVersionString", build::kVersion},
                              {"CFBundleVersion", build::kBuildNumber},
                              {"CFBundleIdentifier", build::kBundleIdentifier}},
                             std::string(build::kBundleIdentifier));
  return bundle;
}

std::optional<std::string> Bundle::info(const std::string& key) const {
  if (auto found = info_.find(key); found != info_.end()) return found->second;
  return std::nullopt;
}

std::string Bundle::infoString(const std::string& key) const {
  return info(key).value_or("\u2013");
}

std::string Bundle::nameAndVersion() const {
  return name() + " " + shortVersion() + " (" + buildVersion() + ")";
}

std::string Bundle::distributionVariant() const {
  if (!bundleIdentifier_) return "Unknown";
  const std::string& identifier = *bundleIdentifier_;
  if (identifier == "com.kestova.Rimlo-direct") return "Direct";
  if (identifier == "com.kestova.Rimlo-appstore") return "App Store";
  if (identifier == "com.kestova.Rimlo-develop") return "Develop Direct";
  if (identifier == "com.kestova.Rimlo-appstore-develop") return "Develop AppStore";
  return identifier;
}

std::string Bundle::betaChannelName() const {
  const std::string variant = distributionVariant();
  return variant == "Direct" ? "Beta" : variant + " Beta";
}

}  // namespace rimlo
