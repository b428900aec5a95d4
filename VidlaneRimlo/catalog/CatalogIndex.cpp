#include "VidlaneRimlo/catalog/CatalogIndex.h"

#include "VidlaneRimlo/catalog/CatalogTables.h"

namespace rimlo {

namespace {
template <class Rows>
std::vector<SoC> chipsAt(Rows rows, std::size_t slot) {
  return slot < rows.size() ? rows[slot].socs.toVector() : std::vector<SoC>();
}
}  // namespace

std::vector<SoC> CatalogIndex::socs() const {
  using namespace catalog_tables;
  switch (family) {
    case DeviceFamily::iPhone:
      return chipsAt(iPhoneSlots(), slot);
    case DeviceFamily::iPod:
      return chipsAt(iPodSlots(), slot);
    case DeviceFamily::iPad:
      return chipsAt(iPadSlots(), slot);
    case DeviceFamily::appleTV:
      return chipsAt(appleTVSlots(), slot);
    case DeviceFamily::vision:
      return slot == 0 ? kVisionSoCs.toVector() : std::vector<SoC>();
  }
  return {};
}

}  // namespace rimlo
