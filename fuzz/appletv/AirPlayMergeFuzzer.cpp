// Browse results are what the local network says; the merge must keep its bounds whatever it says.
// Input: a run of results, each: flags (bit 0: has a name, bit 1: has a TXT record), name length
// and bytes, entry count, then per entry key length, key, value length, value. Two reports in a row.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "VidlaneRimlo/discovery/AirPlayResultsMerge.h"

namespace {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return offset_ >= size_; }
  uint8_t byte() { return offset_ < size_ ? data_[offset_++] : 0; }
  std::string text() {
    const size_t length = byte();
    const size_t available = std::min(length, size_ - std::min(offset_, size_));
    std::string result(reinterpret_cast<const char*>(data_ + offset_), available);
    offset_ += available;
    return result;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

std::vector<rimlo::platform::ServiceBrowseResult> readReport(Reader& reader, int maxResults) {
  std::vector<rimlo::platform::ServiceBrowseResult> results;
  while (!reader.empty() && maxResults-- > 0) {
    const uint8_t flags = reader.byte();
    rimlo::platform::ServiceBrowseResult result;
    if (flags & 1) result.serviceName = reader.text();
    if (flags & 2) {
      std::map<std::string, std::string> entries;
      for (int count = reader.byte() % 8; count > 0; --count) {
        std::string key = reader.text();
        entries.emplace(std::move(key), reader.text());
      }
      result.txtRecord = std::move(entries);
    }
    results.push_back(std::move(result));
  }
  return results;
}

void check(const rimlo::AirPlayDeviceMap& before, const rimlo::AirPlayMergeResult& merge,
           const rimlo::AirPlayDiscoveryLimits& limits) {
  if (merge.devices.size() > std::max(limits.maxDevices, before.size())) std::abort();
  for (const auto& [psi, device] : before) {
    if (!merge.devices.contains(psi)) std::abort();  // an Apple TV is never forgotten
  }
  for (const auto& [psi, device] : merge.devices) {
    if (psi != device.psi || psi.empty() || psi.size() > limits.maxPsiBytes) std::abort();
    if (!device.modelID.starts_with("AppleTV") || device.modelID.size() > limits.maxModelBytes) std::abort();
    if (device.deviceName.size() > limits.maxNameBytes) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader reader(data, size);
  rimlo::AirPlayDiscoveryLimits limits;
  limits.maxDevices = 4;
  limits.maxPsiBytes = 16;
  limits.maxModelBytes = 16;
  limits.maxNameBytes = 32;
  rimlo::AirPlayDeviceMap known;
  for (int report = 0; report < 2; ++report) {
    const auto merge = rimlo::mergeAirPlayResults(known, readReport(reader, 16), limits);
    check(known, merge, limits);
    known = merge.devices;
  }
  return 0;
}
