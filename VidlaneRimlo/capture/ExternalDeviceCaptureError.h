#pragma once
#include <exception>
#include <string>

namespace rimlo {

// Why a capture could not be made or connected.
class ExternalDeviceCaptureError : public std::exception {
 public:
  enum class Case { cantConnectToDevice, connectTimedOut };

  explicit ExternalDeviceCaptureError(Case errorCase) : case_(errorCase) {}
  Case errorCase() const { return case_; }
  std::string errorDescription() const { return "Cannot capture external device."; }
  std::string failureReason() const {
    return case_ == Case::cantConnectToDevice ? "Can't connect to device." : "Connect timed out.";
  }
  const char* what() const noexcept override {
    return case_ == Case::cantConnectToDevice ? "Cannot capture external device. Can't connect to device."
                                              : "Cannot capture external device. Connect timed out.";
  }
  friend bool operator==(const ExternalDeviceCaptureError& a, const ExternalDeviceCaptureError& b) {
    return a.case_ == b.case_;
  }

 private:
  Case case_;
};

}  // namespace rimlo
