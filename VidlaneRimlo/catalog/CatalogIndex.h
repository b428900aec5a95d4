#pragma once
#include <cstdint>
#include <vector>

#include "VidlaneRimlo/catalog/DeviceFamily.h"
#include "VidlaneRimlo/catalog/SoC.h"

namespace rimlo {

// Where a hardware identifier's model sits in the catalogue: its family and its slot in that
// family's tables. Identifiers of one product (carrier, cellular, regional variants) share a slot.
struct CatalogIndex {
  DeviceFamily family = DeviceFamily::iPhone;
  std::uint8_t slot = 0;  // below 64; within the family's range

  // The chips a model of this slot can carry (both suppliers where there were two), in table order.
  std::vector<SoC> socs() const;

  bool operator==(const CatalogIndex&) const = default;
};

}  // namespace rimlo
