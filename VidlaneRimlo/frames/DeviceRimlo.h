#pragma once
#include <QImage>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "VidlaneRimlo/catalog/DeviceFinish.h"
#include "VidlaneRimlo/catalog/DeviceModel.h"
#include "VidlaneRimlo/frames/RimloPack.h"

namespace rimlo {

// The frame of one catalogue model in one finish: which pack holds its picture and under which file
// name. A value: copies share the pack reader (and the decoded picture). Every member may be called
// from any thread.
class DeviceRimlo {
 public:
  // The colour of the device's front around the screen.
  enum class FrontColor { black, white };

  // The frame file name of a model and finish, such as "iphone_15_pro-special.png"; nothing for a
  // model without frames (vision, identifiers outside the catalogue). Built from the catalogue entry
  // of `model.modelID`, so a placeholder gets the names of the model it borrows.
  static std::optional<std::string> makeRimloFilename(const DeviceModel& model, DeviceFinish finish);
  // The 2x name of a file name: every ".png" becomes "@2x.png".
  static std::string twoTimesName(const std::string& fileName);

  // The frame of exactly this model and finish; nothing when the pack lacks its picture (1x or 2x),
  // the pack is missing or cannot be opened. Opens a reader of its own.
  static std::optional<DeviceRimlo> make(const DeviceModel& model, DeviceFinish finish);
  // This model in this finish, else the first look-alike (catalogue order) that has a picture in this
  // finish and the front colour this model would have in it; never a frame of another front colour.
  static std::optional<DeviceRimlo> makePreferring(const DeviceModel& model, DeviceFinish preferredFinish);
  // A frame when no finish is known or the preferred one gave nothing: the default finish with
  // look-alikes, then any finish of the model, then any finish of a look-alike.
  static std::optional<DeviceRimlo> defaultRimlo(const DeviceModel& model);
  // Whether `candidate`'s frame can stand in for `model`'s: same family, shape and pixel size.
  static bool isLookAlike(const DeviceModel& candidate, const DeviceModel& model);

  // The pack these constructors open; the override is for tests and tools (empty: the resource
  // "Complete.rimlos" of resourceDirectory()).
  static std::filesystem::path packLocation();

  // The frame picture sized in points (a 2x picture has device pixel ratio 2), or nothing: after
  // one error line in the log when the pack cannot give the bytes, silently when they are no picture.
  // The decoded picture is kept with the value and its copies.
  std::optional<QImage> image() const;
  FrontColor frontColor() const;

  const DeviceModel& model() const { return model_; }
  DeviceFinish finish() const { return finish_; }
  const std::shared_ptr<const RimloPack>& rimloPack() const { return rimloPack_; }
  const std::string& rimloFilename() const { return rimloFilename_; }

  // Equal models, finishes, packs (one reader) and file names.
  bool operator==(const DeviceRimlo& other) const;
  std::size_t hashValue() const;

 private:
  struct ImageCache;

  DeviceRimlo(DeviceModel model, DeviceFinish finish, std::shared_ptr<const RimloPack> pack, std::string fileName);

  class Attempts;
  friend class Attempts;

  DeviceModel model_;
  DeviceFinish finish_;
  std::shared_ptr<const RimloPack> rimloPack_;
  std::string rimloFilename_;
  std::shared_ptr<ImageCache> imageCache_;
};

// The front colour of a model in a finish: white when the finish is one of its white-front finishes.
DeviceRimlo::FrontColor frontColorOf(const DeviceModel& model, DeviceFinish finish);

}  // namespace rimlo

template <>
struct std::hash<rimlo::DeviceRimlo> {
  std::size_t operator()(const rimlo::DeviceRimlo& rimlo) const noexcept { return rimlo.hashValue(); }
};
