// Screen geometry, shapes, finishes and chips of DeviceModel: one dispatch on the catalogue index of
// modelID, then the family's table at the slot.
#include "VidlaneRimlo/catalog/CatalogTables.h"
#include "VidlaneRimlo/catalog/DeviceModel.h"

namespace rimlo {

namespace {

using namespace catalog_tables;

double iPadScale(const PixelSize& pixels) {
  return pixels.width < 1000 ? 1.0 : 2.0;
}

template <class Row>
const Row* rowAt(std::span<const Row> rows, std::size_t slot) {
  return slot < rows.size() ? &rows[slot] : nullptr;
}

}  // namespace

DeviceModel::Shape DeviceModel::iPhoneShape(std::size_t slot) {
  const IPhoneSlot* row = rowAt(iPhoneSlots(), slot);
  return row ? row->shape : kFallbackShape;
}

DeviceModel::Shape DeviceModel::iPadShape(std::size_t slot) {
  const IPadSlot* row = rowAt(iPadSlots(), slot);
  return row ? row->shape : kFallbackShape;
}

DeviceModel::PixelSize DeviceModel::iPhonePixelSize(std::size_t slot) {
  const IPhoneSlot* row = rowAt(iPhoneSlots(), slot);
  return row ? row->pixels : kFallbackPixels;
}

DeviceModel::PixelSize DeviceModel::iPodPixelSize(std::size_t slot) {
  const IPodSlot* row = rowAt(iPodSlots(), slot);
  return row ? row->pixels : kFallbackPixels;
}

DeviceModel::PixelSize DeviceModel::iPadPixelSize(std::size_t slot) {
  const IPadSlot* row = rowAt(iPadSlots(), slot);
  return row ? row->pixels : kFallbackPixels;
}

DeviceModel::PixelSize DeviceModel::appleTVPixelSize(std::size_t slot) {
  const AppleTVSlot* row = rowAt(appleTVSlots(), slot);
  return row ? row->landscape : PixelSize{kFallbackPixels.height, kFallbackPixels.width};
}

DeviceModel::Shape DeviceModel::shape() const {
  const auto index = catalogIndex(modelID);
  if (!index) return kFallbackShape;
  switch (index->family) {
    case Family::iPhone:
      return iPhoneShape(index->slot);
    case Family::iPod:
      return Shape::iPhoneHomeButton;
    case Family::iPad:
      return iPadShape(index->slot);
    case Family::appleTV:
      return Shape::appleTV;
    case Family::vision:
      return Shape::vision;
  }
  return kFallbackShape;
}

DeviceModel::PixelSize DeviceModel::screenPixelSize() const {
  const auto index = catalogIndex(modelID);
  if (!index) return kFallbackPixels;
  switch (index->family) {
    case Family::iPhone:
      return iPhonePixelSize(index->slot);
    case Family::iPod:
      return iPodPixelSize(index->slot);
    case Family::iPad:
      return iPadPixelSize(index->slot);
    case Family::appleTV: {
      const AppleTVSlot* row = rowAt(appleTVSlots(), index->slot);
      return row ? row->portrait : kFallbackPixels;
    }
    case Family::vision:
      return kVisionPixels;
  }
  return kFallbackPixels;
}

double DeviceModel::screenScale() const {
  const auto index = catalogIndex(modelID);
  if (!index) return kFallbackScale;
  switch (index->family) {
    case Family::iPhone: {
      const IPhoneSlot* row = rowAt(iPhoneSlots(), index->slot);
      return row ? row->scale : kFallbackScale;
    }
    case Family::iPod: {
      const IPodSlot* row = rowAt(iPodSlots(), index->slot);
      return row ? row->scale : kFallbackScale;
    }
    case Family::iPad:
      return iPadScale(iPadPixelSize(index->slot));
    case Family::appleTV: {
      const AppleTVSlot* row = rowAt(appleTVSlots(), index->slot);
      return row ? row->scale : kFallbackScale;
    }
    case Family::vision:
      return kVisionScale;
  }
  return kFallbackScale;
}

double DeviceModel::pixelsPerInch() const {
  const auto index = catalogIndex(modelID);
  if (!index) return kFallbackPixelsPerInch;
  switch (index->family) {
    case Family::iPhone: {
      const IPhoneSlot* row = rowAt(iPhoneSlots(), index->slot);
      return row ? row->pixelsPerInch : kFallbackPixelsPerInch;
    }
    case Family::iPod: {
      const IPodSlot* row = rowAt(iPodSlots(), index->slot);
      return row ? row->pixelsPerInch : kFallbackPixelsPerInch;
    }
    case Family::iPad: {
      const IPadSlot* row = rowAt(iPadSlots(), index->slot);
      return row ? row->pixelsPerInch : kFallbackPixelsPerInch;
    }
    case Family::appleTV:
      return kAppleTVPixelsPerInch;
    case Family::vision:
      return kVisionPixelsPerInch;
  }
  return kFallbackPixelsPerInch;
}

std::vector<DeviceFinish> DeviceModel::finishes() const {
  const auto index = catalogIndex(modelID);
  if (!index) return {};
  switch (index->family) {
    case Family::iPhone: {
      const IPhoneSlot* row = rowAt(iPhoneSlots(), index->slot);
      return row ? row->finishes.toVector() : std::vector<DeviceFinish>();
    }
    case Family::iPod: {
      const IPodSlot* row = rowAt(iPodSlots(), index->slot);
      return row ? row->finishes.toVector() : std::vector<DeviceFinish>();
    }
    case Family::iPad: {
      const IPadSlot* row = rowAt(iPadSlots(), index->slot);
      return row ? row->finishes.toVector() : std::vector<DeviceFinish>();
    }
    case Family::appleTV:
      return {DeviceFinish::black};
    case Family::vision:
      return {};
  }
  return {};
}

std::vector<DeviceFinish> DeviceModel::whiteFrontFinishes() const {
  const auto index = catalogIndex(modelID);
  if (!index) return {};
  switch (index->family) {
    case Family::iPhone: {
      const IPhoneSlot* row = rowAt(iPhoneSlots(), index->slot);
      return row ? row->whiteFrontFinishes.toVector() : std::vector<DeviceFinish>();
    }
    case Family::iPod: {
      const IPodSlot* row = rowAt(iPodSlots(), index->slot);
      return row ? row->whiteFrontFinishes.toVector() : std::vector<DeviceFinish>();
    }
    case Family::iPad: {
      const IPadSlot* row = rowAt(iPadSlots(), index->slot);
      return row ? row->whiteFrontFinishes.toVector() : std::vector<DeviceFinish>();
    }
    case Family::appleTV:
    case Family::vision:
      return {};
  }
  return {};
}

double DeviceModel::screenCornerRadius() const {
  const double scale = screenScale();
  const auto index = catalogIndex(modelID);
  if (!index) return 40 * scale;
  switch (index->family) {
    case Family::iPod:
    case Family::appleTV:
      return 0;
    case Family::vision:
      return 14;  // not scaled
    case Family::iPhone:
    case Family::iPad:
      break;
  }
  switch (shape()) {
    case Shape::iPhoneHomeButtonless:
    case Shape::iPhoneDynamicIsland:
      return 40 * scale;
    case Shape::iPadHomeButtonless:
      return 20 * scale;
    case Shape::iPhoneHomeButton:
    case Shape::iPadHomeButton:
    case Shape::appleTV:
    case Shape::vision:
      return 0;
  }
  return 0;
}

std::vector<int> DeviceModel::socIDs() const {
  const auto index = catalogIndex(modelID);
  if (!index) return {};
  std::vector<int> ids;
  for (SoC soc : index->socs()) ids.push_back(rawValue(soc));
  return ids;
}

}  // namespace rimlo
