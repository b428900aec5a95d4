#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "Rimlo/interface/ImageResources.h"

namespace rimlo {
namespace {

// The number of pixels that are not transparent, and whether every one of them is `colour`.
std::pair<int, bool> coverage(const QImage& image, QColor colour) {
  int covered = 0;
  bool onlyColour = true;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (pixel.alpha() == 0) continue;
      ++covered;
      if (pixel.alpha() == 255 && pixel.rgb() != colour.rgb()) onlyColour = false;
    }
  }
  return {covered, onlyColour};
}

class ImageResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR, 1); }
};

TEST_F(ImageResourcesTest, EveryNameOfTheTableLoadsAPictureOfItsOwn) {
  std::set<std::string> names, files;
  ASSERT_EQ(ImageResources::all().size(), 12u);
  for (const ImageResource* resource : ImageResources::all()) {
    names.insert(resource->name);
    files.insert(resource->file);
    const QImage natural = ImageResources::image(*resource);
    ASSERT_FALSE(natural.isNull()) << resource->name;
    EXPECT_GT(coverage(natural, Qt::black).first, natural.width() * natural.height() / 50) << resource->name;
    const QImage scaled = ImageResources::image(*resource, QSize(40, 30));
    EXPECT_EQ(scaled.size(), QSize(40, 30)) << resource->name;
  }
  EXPECT_EQ(names.size(), 12u);
  EXPECT_EQ(files.size(), 12u);
  EXPECT_EQ(ImageResources::statusbarIcon.name, std::string("StatusbarIcon"));
  EXPECT_EQ(ImageResources::customRectanglePortraitBadgeQuestionmark.name,
            std::string("custom.rectangle.portrait.badge.questionmark"));
}

TEST_F(ImageResourcesTest, TheStatusIconTakesThePanelsColourAndPicturesKeepTheirOwn) {
  for (const QColor panel : {QColor(246, 246, 246), QColor(30, 30, 32)}) {
    const QColor colour = ImageResources::templateColorOn(panel);
    EXPECT_EQ(colour, panel.lightness() > 128 ? QColor(Qt::black) : QColor(Qt::white));
    const auto [covered, onlyColour] =
        coverage(ImageResources::image(ImageResources::statusbarIcon, {36, 36}, colour), colour);
    EXPECT_GT(covered, 100);
    EXPECT_TRUE(onlyColour);
  }
  EXPECT_FALSE(coverage(ImageResources::image(ImageResources::smallAppIcon, {}, Qt::white), Qt::white).second);
}

TEST_F(ImageResourcesTest, AMissingResourceFolderGivesANullPicture) {
  setenv("RIMLO_RESOURCE_DIR", "/nonexistent-rimlo-resources", 1);
  EXPECT_TRUE(ImageResources::image(ImageResources::trustMac).isNull());
}

}  // namespace
}  // namespace rimlo
