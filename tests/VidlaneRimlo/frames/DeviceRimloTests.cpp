#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <cmath>
#include <cstdlib>
#include <set>

#include "VidlaneRimlo/frames/DeviceRimlo.h"
#include "foundation/files/ResourceDirectory.h"
#include "foundation/logging/LogRouter.h"
#include "tests/support/TestSupport.h"
#include "tools/pack-writer/RimloPackWriter.h"

namespace rimlo {
namespace {

using tools::PackFile;
using tools::RimloPackWriter;

DeviceModel model(const char* id) {
  auto found = DeviceModel::fromID(id);
  EXPECT_TRUE(found.has_value()) << id;
  return found.value_or(DeviceModel{});
}

Bytes png(int width, int height, QColor colour = Qt::red) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return Bytes(bytes.begin(), bytes.end());
}

// Points the frames at a resource folder for the life of the value.
class ResourceFolder {
 public:
  explicit ResourceFolder(const std::filesystem::path& folder) : variable_("RIMLO_RESOURCE_DIR", folder.string()) {}

 private:
  test::ScopedEnvironment variable_;
};

// A resource folder holding a pack of just the given files.
class FakePack {
 public:
  explicit FakePack(const std::vector<PackFile>& files) : bytes_(RimloPackWriter::makePack(files, {})) { write(); }
  void damageEntry(const std::string& name) {
    auto where = RimloPack(path()).lookup().at(RimloPack::hash(name));
    bytes_[where.offset + where.size / 2] ^= 0x10;
    write();
  }
  std::filesystem::path path() const { return folder_.path() / "Complete.rimlos"; }
  const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  void write() { RimloPackWriter::writeFile(path(), bytes_); }
  test::TemporaryFolder folder_;
  Bytes bytes_;
};

TEST(DeviceRimloNames, WorkedFileNames) {
  struct Row {
    const char* id;
    DeviceFinish finish;
    const char* name;
  } rows[] = {
      {"iPhone16,1", DeviceFinish::special, "iphone_15_pro-special.png"},
      {"iPhone12,8", DeviceFinish::white, "iphone_se-2-white.png"},
      {"iPod9,1", DeviceFinish::yellow, "ipod_touch-7-yellow.png"},
      {"iPad14,6", DeviceFinish::white, "ipad_pro-12_9-6-white.png"},
      {"iPad16,3", DeviceFinish::black, "ipad_pro-11-m4-black.png"},
      {"iPad6,3", DeviceFinish::pink, "ipad_pro-9_7-pink.png"},
      {"iPad13,18", DeviceFinish::blue, "ipad-10-blue.png"},
      {"AppleTV11,1", DeviceFinish::black, "apple_tv_4k-2-black.png"},
      {"AppleTV5,3", DeviceFinish::black, "apple_tv_hd-black.png"},
      {"iPod1,1", DeviceFinish::black, "ipod_touch-1-black.png"},
      {"iPhone1,1", DeviceFinish::black, "iphone-black.png"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(DeviceRimlo::makeRimloFilename(model(row.id), row.finish), std::optional<std::string>(row.name))
        << row.id;
  }
}

TEST(DeviceRimloNames, VisionHasNoneAndPlaceholdersBorrowTheirModel) {
  EXPECT_EQ(DeviceRimlo::makeRimloFilename(model("RealityDevice14,1"), DeviceFinish::black), std::nullopt);
  const DeviceModel placeholder = DeviceModel::unknown("iPhone99,9");
  ASSERT_EQ(placeholder.modelID, DeviceModelID::iPhone14_7);
  EXPECT_EQ(DeviceRimlo::makeRimloFilename(placeholder, DeviceFinish::black), "iphone_14-black.png");
  EXPECT_EQ(DeviceRimlo::twoTimesName("iphone_14-black.png"), "iphone_14-black@2x.png");
  EXPECT_EQ(DeviceRimlo::twoTimesName("a.png.png"), "a@2x.png@2x.png");
}

TEST(DeviceRimloFallbacks, ATwoTimesOnlyEntryIsFoundAndDrawnAtHalfSize) {
  FakePack pack({{"iphone_se-2-white@2x.png", png(200, 400)}});
  ResourceFolder resources(pack.folder());
  auto frame = DeviceRimlo::make(model("iPhone12,8"), DeviceFinish::white);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->rimloFilename(), "iphone_se-2-white.png");
  auto image = frame->image();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->deviceIndependentSize(), QSizeF(100, 200));
  EXPECT_EQ(image->size(), QSize(200, 400));
}

TEST(DeviceRimloFallbacks, TwoTimesBytesThatAreNoPictureFallBackToTheOneTimesPicture) {
  FakePack pack({{"iphone_se-2-white@2x.png", bytesOf("not a picture")}, {"iphone_se-2-white.png", png(30, 60)}});
  ResourceFolder resources(pack.folder());
  LogCapture log;
  auto image = DeviceRimlo::make(model("iPhone12,8"), DeviceFinish::white)->image();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->deviceIndependentSize(), QSizeF(30, 60));
  EXPECT_EQ(log.count("Coudn't load image data for rimlo"), 0u);
}

TEST(DeviceRimloFallbacks, ADamagedTwoTimesEntryGivesNoPictureAndOneLogLine) {
  FakePack pack({{"iphone_se-2-white@2x.png", png(200, 400)}, {"iphone_se-2-white.png", png(100, 200)}});
  pack.damageEntry("iphone_se-2-white@2x.png");
  ResourceFolder resources(pack.folder());
  LogCapture log;
  auto frame = DeviceRimlo::make(model("iPhone12,8"), DeviceFinish::white);
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->image());
  EXPECT_EQ(log.count("Coudn't load image data for rimlo, "), 1u);
  EXPECT_TRUE(log.contains("authenticationFailure", "DeviceRimlo"));
}

TEST(DeviceRimloFallbacks, BytesThatAreNoPictureGiveNothingWithoutALogLine) {
  FakePack pack({{"iphone_se-2-white.png", bytesOf("text")}});
  ResourceFolder resources(pack.folder());
  LogCapture log;
  auto frame = DeviceRimlo::make(model("iPhone12,8"), DeviceFinish::white);
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->image());
  EXPECT_TRUE(log.entries().empty());
}

TEST(DeviceRimloFallbacks, APreferredFinishTakesTheFirstLookAlikeOfTheRightFrontColour) {
  // iPhone SE in white has a white front. Of its look-alikes (iPhone 5, 5c, 5s in catalogue order)
  // the 5c is white with a black front and must be skipped.
  const DeviceModel se = model("iPhone8,4");
  ASSERT_EQ(frontColorOf(se, DeviceFinish::white), DeviceRimlo::FrontColor::white);
  {
    FakePack pack({{"iphone_5c-white.png", png(4, 4)}, {"iphone_5s-white.png", png(4, 4)}});
    ResourceFolder resources(pack.folder());
    auto frame = DeviceRimlo::makePreferring(se, DeviceFinish::white);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->model().id, "iPhone6,1");
    EXPECT_EQ(frame->rimloFilename(), "iphone_5s-white.png");
    EXPECT_EQ(frame->frontColor(), DeviceRimlo::FrontColor::white);
  }
  {
    FakePack pack({{"iphone_5c-white.png", png(4, 4)}});
    ResourceFolder resources(pack.folder());
    EXPECT_FALSE(DeviceRimlo::makePreferring(se, DeviceFinish::white));
    // Without a finish, front colours play no part in the last step.
    auto frame = DeviceRimlo::defaultRimlo(se);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->rimloFilename(), "iphone_5c-white.png");
  }
  {
    FakePack pack({{"iphone_se-1-pink.png", png(4, 4)}, {"iphone_se-1-white.png", png(4, 4)}});
    ResourceFolder resources(pack.folder());
    // Default finish black is missing; the model's own finishes are tried in list order.
    auto frame = DeviceRimlo::defaultRimlo(se);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->finish(), DeviceFinish::white);
    EXPECT_EQ(frame->model(), se);
  }
}

TEST(DeviceRimloFallbacks, NothingWithoutAUsablePack) {
  const DeviceModel phone = model("iPhone15,2");
  LogCapture log;
  test::TemporaryFolder empty;
  {
    ResourceFolder resources(empty.path());
    EXPECT_FALSE(DeviceRimlo::make(phone, DeviceFinish::black));
    EXPECT_FALSE(DeviceRimlo::defaultRimlo(phone));
  }
  RimloPackWriter::writeFile(empty.path() / "Complete.rimlos", bytesOf("\x02 not a pack"));
  {
    ResourceFolder resources(empty.path());
    EXPECT_FALSE(DeviceRimlo::makePreferring(phone, DeviceFinish::black));
  }
  EXPECT_TRUE(log.entries().empty());
}

TEST(DeviceRimloFallbacks, FramesMadeSeparatelyAreNotEqualButCopiesAre) {
  FakePack pack({{"iphone_14_pro-black.png", png(4, 4)}});
  ResourceFolder resources(pack.folder());
  const DeviceModel phone = model("iPhone15,2");
  auto first = DeviceRimlo::make(phone, DeviceFinish::black);
  auto second = DeviceRimlo::make(phone, DeviceFinish::black);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(*first == *second);
  const DeviceRimlo copy = *first;
  EXPECT_TRUE(copy == *first);
  EXPECT_EQ(copy.hashValue(), first->hashValue());
  EXPECT_EQ(copy.rimloPack().get(), first->rimloPack().get());
}

TEST(DeviceRimloFallbacks, APictureIsDecodedOnceForAFrameAndItsCopies) {
  FakePack pack({{"iphone_14_pro-black.png", png(8, 16)}});
  ResourceFolder resources(pack.folder());
  auto frame = DeviceRimlo::make(model("iPhone15,2"), DeviceFinish::black);
  ASSERT_TRUE(frame);
  const DeviceRimlo copy = *frame;
  ASSERT_TRUE(frame->image());
  // The pack is gone; the copy still has the picture its original decoded.
  std::filesystem::resize_file(pack.path(), 0);
  auto again = copy.image();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), QSize(8, 16));
}

TEST(ResourceDirectory, TheOverrideElseBesideTheExecutable) {
  {
    ResourceFolder resources("/some/where");
    EXPECT_EQ(resourceDirectory(), std::filesystem::path("/some/where"));
  }
  const test::ScopedEnvironment none("RIMLO_RESOURCE_DIR", std::nullopt);
  const auto executable = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(resourceDirectory(), (executable.parent_path().parent_path() / "share" / "rimlo"));
}

// ---------------------------------------------------------------- the shipped pack

class ShippedFrames : public ::testing::Test {
 protected:
  ShippedFrames() : resources_(RIMLO_BUILT_RESOURCE_DIR) {}
  ResourceFolder resources_;
};

TEST_F(ShippedFrames, VisionHasNoFrame) {
  const DeviceModel vision = model("RealityDevice14,1");
  EXPECT_FALSE(DeviceRimlo::make(vision, DeviceFinish::black));
  EXPECT_FALSE(DeviceRimlo::makePreferring(vision, DeviceFinish::black));
  EXPECT_FALSE(DeviceRimlo::defaultRimlo(vision));
}

TEST_F(ShippedFrames, AppleTVFrontsAreBlack) {
  auto frame = DeviceRimlo::defaultRimlo(model("AppleTV6,2"));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->frontColor(), DeviceRimlo::FrontColor::black);
}

TEST_F(ShippedFrames, APlaceholderGetsTheFrameOfItsBorrowedModel) {
  auto frame = DeviceRimlo::defaultRimlo(DeviceModel::unknown("iPhone99,9"));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->rimloFilename(), "iphone_14-black.png");
}

double luminance(QRgb pixel) {
  return 0.299 * qRed(pixel) + 0.587 * qGreen(pixel) + 0.114 * qBlue(pixel);
}

// Every model and finish the catalogue sells has a frame: one picture pixel per screen pixel, the
// opening centred, transparent inside its rounded rectangle and opaque just outside, and a front
// of the colour the catalogue gives.
TEST_F(ShippedFrames, EveryModelAndFinishHasItsFrame) {
  std::set<std::string> checked;
  for (const DeviceModel& device : DeviceModel::all()) {
    for (DeviceFinish finish : device.finishes()) {
      const std::string what = device.id + " " + std::string(rawValue(finish));
      auto preferred = DeviceRimlo::makePreferring(device, finish);
      ASSERT_TRUE(preferred) << what;
      EXPECT_EQ(preferred->model(), device) << what;
      const auto frame = DeviceRimlo::make(device, finish);
      ASSERT_TRUE(frame) << what;
      EXPECT_EQ(frame->frontColor(), frontColorOf(device, finish)) << what;
      if (!checked.insert(frame->rimloFilename()).second) continue;

      const auto image = frame->image();
      ASSERT_TRUE(image) << what;
      const QImage picture = image->convertToFormat(QImage::Format_ARGB32);
      EXPECT_EQ(image->deviceIndependentSize(), QSizeF(picture.size())) << what;
      const auto pixels = device.screenPixelSize();
      const double sw = pixels.width;
      const double sh = pixels.height;
      ASSERT_GT(picture.width(), sw) << what;
      ASSERT_GT(picture.height(), sh) << what;
      const double x0 = (picture.width() - sw) / 2;
      const double y0 = (picture.height() - sh) / 2;
      const double r = device.screenCornerRadius();
      const bool notched = device.shape() == DeviceShape::iPhoneHomeButtonless;

      auto alphaAt = [&](double x, double y) {
        return qAlpha(picture.pixel(static_cast<int>(x), static_cast<int>(y)));
      };
      const double d = 3;  // well clear of the antialiased edge
      struct Probe {
        const char* where;
        double x, y;
        bool transparent;
      };
      std::vector<Probe> probes = {
          {"centre", x0 + sw / 2, y0 + sh / 2, true},           {"inside left", x0 + d, y0 + sh / 2, true},
          {"inside right", x0 + sw - 1 - d, y0 + sh / 2, true}, {"inside bottom", x0 + sw / 2, y0 + sh - 1 - d, true},
          {"outside left", x0 - d, y0 + sh / 2, false},         {"outside right", x0 + sw - 1 + d, y0 + sh / 2, false},
          {"outside top", x0 + sw / 2, y0 - d, false},          {"outside bottom", x0 + sw / 2, y0 + sh - 1 + d, false},
      };
      if (!notched) probes.push_back({"inside top", x0 + sw / 2, y0 + d, true});
      // The corners: just inside and just outside the arc, on the diagonal.
      const double in = r > 0 ? r - (r - d) / std::sqrt(2.0) : d;
      const double out = r > 0 ? r - (r + d) / std::sqrt(2.0) : -d;
      for (auto [cx, cy, sx, sy] :
           {std::tuple{x0, y0, 1.0, 1.0}, std::tuple{x0 + sw - 1, y0, -1.0, 1.0},
            std::tuple{x0, y0 + sh - 1, 1.0, -1.0}, std::tuple{x0 + sw - 1, y0 + sh - 1, -1.0, -1.0}}) {
        probes.push_back({"corner inside", cx + sx * in, cy + sy * in, true});
        probes.push_back({"corner outside", cx + sx * out, cy + sy * out, false});
      }
      for (const Probe& probe : probes) {
        const int alpha = alphaAt(probe.x, probe.y);
        if (probe.transparent) {
          EXPECT_EQ(alpha, 0) << what << " " << probe.where << " at " << probe.x << "," << probe.y;
        } else {
          EXPECT_EQ(alpha, 255) << what << " " << probe.where << " at " << probe.x << "," << probe.y;
        }
      }
      // The front border beside the screen, clear of the black display edge.
      const double border = device.pixelsPerInch() / 25.4;
      const QRgb front = picture.pixel(static_cast<int>(x0 - border - 4), static_cast<int>(y0 + sh / 2));
      if (frame->frontColor() == DeviceRimlo::FrontColor::white) {
        EXPECT_GT(luminance(front), 200) << what;
      } else {
        EXPECT_LT(luminance(front), 60) << what;
      }
    }
  }
}

}  // namespace
}  // namespace rimlo
