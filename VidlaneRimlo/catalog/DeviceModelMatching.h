#pragma once
#include <exception>

#include "VidlaneRimlo/catalog/DeviceModel.h"

namespace rimlo {

// Why DeviceModel::matching found no candidate. Carries only its case; the caller reports it.
class DeviceModelMatchError : public std::exception {
 public:
  enum class Case {
    unknownSoC,            // the device has a chip ID that no catalogue model carries
    unknownResolution,     // the video size matches no model, exactly or by aspect ratio
    unknownSocResolution,  // chip and video size each select models, but none in common
    notEnoughInfo,         // neither a chip ID nor a video size
  };

  explicit DeviceModelMatchError(Case errorCase) : case_(errorCase) {}
  Case errorCase() const { return case_; }
  // The case name, such as "unknownSoC".
  const char* what() const noexcept override;
  bool operator==(const DeviceModelMatchError& other) const { return case_ == other.case_; }

 private:
  Case case_;
};

}  // namespace rimlo
