#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/ServiceBrowser.h"

namespace rimlo {

// One Apple TV found on the local network as an AirPlay receiver.
struct AirPlayDevice {
  std::string psi;         // the TXT entry "psi": identifies the receiver
  std::string deviceName;  // the Bonjour instance name
  std::string modelID;     // the TXT entry "model", always beginning with "AppleTV"

  bool operator==(const AirPlayDevice&) const = default;
  // "AirPlayDevice(psi: …, deviceName: …, modelID: …)"
  std::string logDescription() const;
};

// Apple TVs by their "psi".
using AirPlayDeviceMap = std::map<std::string, AirPlayDevice>;

// Bounds on what the network may make us keep: TXT entries and names are outside input.
struct AirPlayDiscoveryLimits {
  std::size_t maxDevices = 64;  // further new Apple TVs are ignored
  std::size_t maxPsiBytes = 128;
  std::size_t maxModelBytes = 64;
  std::size_t maxNameBytes = 255;
};

struct AirPlayMergeResult {
  AirPlayDeviceMap devices;             // the known Apple TVs after the report
  std::vector<AirPlayDevice> detected;  // those seen for the first time, in report order
  bool refusedNewDevices = false;       // the bound on Apple TVs kept turned one away
};

// Merges one browse report (the whole current set of "_airplay._tcp" results) into `known`:
// results without a name, a "psi" or a "model" that begins with "AppleTV", or with a value beyond
// the limits, are skipped; each usable result is filed under its "psi", replacing an earlier entry
// (the last of a repeated "psi" wins); nothing is ever removed. Pure; no logging, no threads.
AirPlayMergeResult mergeAirPlayResults(const AirPlayDeviceMap& known,
                                       const std::vector<platform::ServiceBrowseResult>& results,
                                       const AirPlayDiscoveryLimits& limits);

}  // namespace rimlo
