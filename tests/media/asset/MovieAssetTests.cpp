// A movie asset over our reader: the three flags and their reasons, loads that fail with the
// container's error, and the frames a movie shows.
#include <gtest/gtest.h>

#include <fstream>

#include "media/asset/MovieAsset.h"
#include "tests/support/MovieAssetTestSupport.h"
#include "tests/support/MovieTestSupport.h"
#include "tests/support/RecordedMovieFixture.h"
#include "tests/support/TestSupport.h"

namespace rimlo {
namespace {

Bytes readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeAll(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void renameBox(Bytes& file, const std::string& path, const char (&type)[5]) {
  const auto box = test::findBox(file, path);
  ASSERT_TRUE(box) << path;
  std::copy(type, type + 4, file.begin() + static_cast<std::ptrdiff_t>(box->offset + 4));
}

constexpr const char* kVideoEntry = "moov/trak[1]/mdia/minf/stbl/stsd/hvc1";

TEST(MovieAsset, FlagsSayWhatKeepsTheMovieFromPlaying) {
  BackgroundPool pool(1, 4);
  test::TemporaryFolder folder;
  const auto original = folder.path() / "original.mov";
  test::writeRecordedMovieFixture(original, {});
  struct Row {
    const char* name;
    std::function<void(Bytes&)> change;
    bool composable, playable, isProtected;
    std::string notComposable, notPlayable, protection;
  };
  const Row rows[] = {
      {"as the recorder writes it", {}, true, true, false, "", "", ""},
      {"cut before its index", [](Bytes& file) { file.resize(test::findBox(file, "moov")->offset); }, false, false,
       false, "no moov box: the movie was not finished", "the movie is not composable", ""},
      {"video of another codec", [](Bytes& file) { renameBox(file, kVideoEntry, "avc1"); }, true, false, false, "",
       "video track 1 is avc1, not HEVC", ""},
      {"HEVC without its configuration",
       [](Bytes& file) { renameBox(file, std::string(kVideoEntry) + "/hvcC", "free"); }, true, false, false, "",
       "video track 1 has no hvcC", ""},
      {"encrypted video", [](Bytes& file) { renameBox(file, kVideoEntry, "encv"); }, true, false, true, "",
       "video track 1 is encv, not HEVC", "track 1 is encv"},
      {"a protection scheme box", [](Bytes& file) { renameBox(file, std::string(kVideoEntry) + "/hvcC", "sinf"); },
       true, false, true, "", "video track 1 has no hvcC", std::string(kVideoEntry) + "/sinf"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes file = readAll(original);
    if (row.change) row.change(file);
    const auto path = folder.path() / "changed.mov";
    writeAll(path, file);
    const MovieAssetProperties properties = MovieAsset::atPath(path, pool)->loadProperties().get();
    EXPECT_EQ(properties.isComposable, row.composable);
    EXPECT_EQ(properties.isPlayable, row.playable);
    EXPECT_EQ(properties.hasProtectedContent, row.isProtected);
    EXPECT_EQ(properties.notComposableReason, row.notComposable);
    EXPECT_EQ(properties.notPlayableReason, row.notPlayable);
    EXPECT_EQ(properties.protectedContentReason, row.protection);
    EXPECT_EQ(properties.duration, row.composable ? MediaTime(2, 1) : MediaTime::invalid());
    EXPECT_EQ(properties.metadata.size(), row.composable ? 3u : 0u);
  }
}

TEST(MovieAsset, TrackLoadsOfARefusedMovieFailWithTheContainersError) {
  BackgroundPool pool(1, 4);
  test::TemporaryFolder folder;
  const auto path = folder.path() / "cut.mov";
  test::writeRecordedMovieFixture(path, {});
  std::filesystem::resize_file(path, test::findBox(readAll(path), "moov")->offset);
  const auto asset = MovieAsset::atPath(path, pool);
  try {
    asset->loadTracks(QuickTimeMediaType::video).get();
    ADD_FAILURE() << "the tracks of a movie without index were loaded";
  } catch (const QuickTimeReaderError& error) {
    EXPECT_EQ(error.errorCase(), QuickTimeReaderError::Case::notFinished);
  }
}

TEST(MovieAsset, AFileThatCannotBeReadIsTriedAgainByTheNextLoad) {
  BackgroundPool pool(1, 4);
  test::TemporaryFolder folder;
  const auto path = folder.path() / "later.mov";
  const auto asset = MovieAsset::atPath(path, pool);
  try {
    asset->loadProperties().get();
    ADD_FAILURE() << "a missing file was loaded";
  } catch (const QuickTimeReaderError& error) {
    EXPECT_EQ(error.errorCase(), QuickTimeReaderError::Case::readFailed);
  }
  test::writeRecordedMovieFixture(path, {});
  EXPECT_TRUE(asset->loadProperties().get().isComposable);
  const auto tracks = asset->loadTracks().get();
  ASSERT_EQ(tracks.size(), 4u);
  EXPECT_EQ(tracks[0].naturalSize(), (MediaSize{128, 128}));
  EXPECT_EQ(tracks[0].asset(), asset);
  EXPECT_EQ(asset->loadTracks(QuickTimeMediaType::timedMetadata).get().size(), 2u);
}

TEST(MovieAsset, FrameTimesAreThoseTheMovieShows) {
  BackgroundPool pool(1, 4);
  // Frames from 1/30 s before the session's start; the first lies outside the movie.
  const auto asset = test::handMadeMovie(test::evenFrames(-2000, 2000, 8000), {}, 8000).asset(pool);
  const auto video = asset->loadTracks(QuickTimeMediaType::video).get();
  ASSERT_EQ(video.size(), 1u);
  EXPECT_EQ(video[0].samplePresentationTimes(),
            (std::vector<MediaTime>{MediaTime(0, 60000), MediaTime(2000, 60000), MediaTime(4000, 60000),
                                    MediaTime(6000, 60000)}));
  EXPECT_TRUE(asset->loadTracks(QuickTimeMediaType::timedMetadata).get().at(0).carriesTimedMetadataGroups());
  EXPECT_FALSE(video[0].carriesTimedMetadataGroups());
}

}  // namespace
}  // namespace rimlo
