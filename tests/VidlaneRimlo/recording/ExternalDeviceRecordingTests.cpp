// Reading recordings back: a recorder-shaped movie is accepted with its model, finish, tracks and
// orientation ranges; every movie the recorder would not write is refused at its own step, with
// one log line and a reason the user can read.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "VidlaneRimlo/recording/ExternalDeviceRecorderError.h"
#include "VidlaneRimlo/recording/ExternalDeviceRecording.h"
#include "VidlaneRimlo/recording/ExternalDeviceRecordingError.h"
#include "media/quicktime/QuickTimeReaderError.h"
#include "tests/support/MovieAssetTestSupport.h"
#include "tests/support/MovieTestSupport.h"
#include "tests/support/RecordedMovieFixture.h"
#include "tests/support/TestSupport.h"

namespace rimlo {
namespace {

using Track = RecordedMovieLayout::Track;
using Orientation = ExternalDeviceRecording::DeviceOrientation;
using Animation = ExternalDeviceRecording::RotationAnimation;

// An hvcC whose one parameter set claims more bytes than the record holds: libavcodec's HEVC
// decoder refuses to open on it.
Bytes brokenHevcConfiguration() {
  // The fixed part of an hvcC record is 23 bytes long and the parameter set arrays follow it.
  // Bytes left at zero here are fields this test has no use for.
  Bytes record(23, 0);
  record[0] = 1;                              // configuration version
  // The low two bits hold the length size minus one, so 3 stands for four bytes.
  record[21] = 3;                             // 4-byte lengths
  record[22] = 1;                             // one array
  // The unit length is big-endian: 0x01, 0x00 is 256, while the record ends after the two bytes
  // 0x40, 0x01. The fault lies inside the configuration alone, so the boxes around it stay well
  // formed and the movie still parses.
  record.insert(record.end(), {0x20,          // VPS
                               0x00, 0x01,    // one unit
                               0x01, 0x00,    // of 256 bytes
                               0x40, 0x01});  // of which two are there
  return record;
}

// Builds the movie-level items in a fixed order: marker, one item per model, finish. Taking plain
// strings lets a case write values the typed options could not express, such as the finish
// "White", and a list of models lets it repeat the same key.
std::vector<MediaMetadataItem> movieItems(std::string marker, std::vector<std::string> models, std::string finish) {
  std::vector<MediaMetadataItem> items{MediaMetadataItem::utf8("com.kestova.Vidlane", marker)};
  for (const auto& model : models) {
    items.push_back(MediaMetadataItem::utf8("com.kestova.Vidlane.ExternalDeviceRecorder.model", model));
  }
  items.push_back(MediaMetadataItem::utf8("com.kestova.Vidlane.ExternalDeviceRecorder.finish", finish));
  return items;
}

// Cuts the file at the start of its moov box, which drops that box and whatever follows it. The
// ASSERT leaves only this helper: if no moov is found, a failure is recorded and the caller goes
// on with the uncut file.
void truncateBeforeIndex(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto moov = test::findBox(file, "moov");
  ASSERT_TRUE(moov);
  std::filesystem::resize_file(path, moov->offset);
}

// Renames the box at `boxPath` in the file to `type`.
void renameBox(const std::filesystem::path& path, const std::string& boxPath, const char (&type)[5]) {
  // Opened for both reading and writing without truncation, so the four bytes are patched in place
  // and the rest of the file keeps its content.
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto box = test::findBox(bytes, boxPath);
  ASSERT_TRUE(box) << boxPath;
  // A box starts with a 4-byte size and its type comes next, hence the offset of 4. The new type
  // has the same length as the old one, so no box size or sample offset has to change. The seek is
  // also what lets the stream switch from reading to writing.
  file.seekp(static_cast<std::streamoff>(box->offset + 4));
  // The array reference of 5 admits only four-letter literals; the terminating zero is not
  // written.
  file.write(type, 4);
}

// Each value but none stands for one exception type in expectRefusal: invalidAsset for
// ExternalDeviceRecordingError, invalidMetadata for ExternalDeviceRecorderError, and readFailed
// for QuickTimeReaderError.
enum class Refusal { none, invalidAsset, invalidMetadata, readFailed };

// One row of the table. The options hook changes what the fixture writes, afterWriting damages the
// finished file, and an empty hook is skipped. The accepted hook is called without a check, so a
// row with Refusal::none must set it; the other rows leave it out.
struct Case {
  const char* name;
  std::function<void(test::RecordedMovieFixtureOptions&)> options;
  std::function<void(const std::filesystem::path&)> afterWriting;
  Refusal refusal;
  std::string reason;  // how the failure reason begins
  std::string line;    // "<category>: <message>", or its beginning when it ends in "..."
  std::function<void(const ExternalDeviceRecording&)> accepted;
};

// Times here are on the capture clock, and the movie's zero lies at 100 s: an orientation at 101 s
// is reported as 1 s in the movie. An orientation at 100 s therefore covers the movie from its
// first frame.
const CaptureOrientation kPortrait{
    {64, 128}, CaptureDeviceOrientation::portrait, CaptureRotationDirection::instant, MediaTime(100, 1)};

// Each row departs from the default fixture in one respect, so the expected reason and log line
// can be traced to that departure. Rows with more than one possible complaint also pin down which
// check comes first.
const Case kCases[] = {
    {"not composable, and so not playable either",
     {},
     truncateBeforeIndex,
     Refusal::invalidAsset,
     "Asset is not composable: no moov box: the movie was not finished",
     "VidlaneRimlo/ExternalDeviceRecording: Asset is not composable"},
    {"not playable",
     [](auto& o) {
       // The index counts from 0 in the order the tracks are written, whereas messages use track
       // IDs counting from 1: index 0 is "video track 1". The index test must come before
       // std::get, which throws when the entry holds another kind.
       o.editTrack = [](std::size_t index, QuickTimeTrackDescription& track) {
         if (index == 0) std::get<VideoSampleEntry>(track.sampleEntry).configuration = brokenHevcConfiguration();
       };
     },
     {},
     Refusal::invalidAsset,
     "Asset is not playable: video track 1: its hvcC does not open the HEVC decoder",
     "VidlaneRimlo/ExternalDeviceRecording: Asset is not playable"},
    {"protected",
     [](auto& o) {
       // "enca" is the standard sample entry type for encrypted audio. Only the type is changed
       // here; the samples are written as usual, so the refusal rests on the declared format.
       o.editTrack = [](std::size_t index, QuickTimeTrackDescription& track) {
         if (index == 1) std::get<AudioSampleEntry>(track.sampleEntry).format = fourcc("enca");
       };
     },
     {},
     Refusal::invalidAsset,
     "Asset has protected content: track 2 is enca",
     "VidlaneRimlo/ExternalDeviceRecording: Asset has protected content"},
    {"no movie items",
     [](auto& o) { o.movieItems = std::vector<MediaMetadataItem>{}; },
     {},
     Refusal::invalidAsset,
     "No marker in Asset: the movie was not made by the recorder",
     "VidlaneRimlo/ExternalDeviceRecording: No marker in Asset with correct value. marker:nil"},
    {"another marker version",
     [](auto& o) { o.movieItems = movieItems("Vidlane.ExternalDeviceRecorder.v2", {"iPhone15,2"}, "white"); },
     {},
     Refusal::invalidAsset,
     "No marker in Asset with correct value: the marker is \"Vidlane.ExternalDeviceRecorder.v2\"",
     "VidlaneRimlo/ExternalDeviceRecording: No marker in Asset with correct value. marker:<MetadataItem "
     "identifier=mdta/com.kestova.Vidlane, dataType=1, value=\"Vidlane.ExternalDeviceRecorder.v2\">"},
    {"a creation date, as other programs write",
     [](auto& o) {
       // Marker, model and finish are all valid, which leaves the added item as the only ground
       // for refusal. It is reported as invalidMetadata, not invalidAsset, and the log line comes
       // from the MetadataItem category.
       auto items = movieItems("Vidlane.ExternalDeviceRecorder.v1", {"iPhone15,2"}, "white");
       items.push_back(MediaMetadataItem::utf8("com.apple.quicktime.creationdate", "2024-05-01T10:00:00+0200"));
       o.movieItems = items;
     },
     {},
     Refusal::invalidMetadata,
     "The movie carries an item the recorder does not write: \"mdta/com.apple.quicktime.creationdate\"",
     "MetadataItem: Key is not a known MetadataItem.Key string. avMetadataItem: <MetadataItem "
     "identifier=mdta/com.apple.quicktime.creationdate, dataType=1, value=\"2024-05-01T10:00:00+0200\">"},
    {"a model the catalogue does not know",
     [](auto& o) { o.modelIdentifier = "iPhone99,9"; },
     {},
     Refusal::invalidAsset,
     "No DeviceModel/DeviceFinish in Asset: the device model \"iPhone99,9\" is not known",
     "VidlaneRimlo/ExternalDeviceRecording: No DeviceModel/DeviceFinish in Asset. metadata[<MetadataItem "
     "identifier=mdta/com.kestova.Vidlane, ..."},
    {"a finish in another letter case",
     [](auto& o) { o.movieItems = movieItems("Vidlane.ExternalDeviceRecorder.v1", {"iPhone15,2"}, "White"); },
     {},
     Refusal::invalidAsset,
     "No DeviceModel/DeviceFinish in Asset: the finish \"White\" is not known",
     "VidlaneRimlo/ExternalDeviceRecording: No DeviceModel/DeviceFinish in Asset. metadata[..."},
    {"two model items, the first known",
     [](auto& o) {
       // The first model item decides, and the unknown second one does no harm. The next row swaps
       // the two and is refused, so there is no search for a later item that is known.
       o.movieItems = movieItems("Vidlane.ExternalDeviceRecorder.v1", {"iPhone15,2", "iPhone99,9"}, "blue");
     },
     {},
     Refusal::none,
     "",
     "",
     [](const ExternalDeviceRecording& recording) {
       EXPECT_EQ(recording.deviceModel().id, "iPhone15,2");
       EXPECT_EQ(recording.deviceFinish(), DeviceFinish::blue);
     }},
    {"two model items, the first unknown",
     [](auto& o) {
       // Same two models in reverse order: the reader does not fall back to the known second item.
       o.movieItems = movieItems("Vidlane.ExternalDeviceRecorder.v1", {"iPhone99,9", "iPhone15,2"}, "blue");
     },
     {},
     Refusal::invalidAsset,
     "No DeviceModel/DeviceFinish in Asset: the device model \"iPhone99,9\" is not known",
     "VidlaneRimlo/ExternalDeviceRecording: No DeviceModel/DeviceFinish in Asset. metadata[..."},
    {"no audio",
     [](auto& o) {
       // The audio goes from the track list as well as from the option. A recording without sound
       // is complete, and its orientation range is still read.
       o.withAudio = false;
       o.tracks = {Track::video, Track::sampleTimingMetadata, Track::orientationMetadata};
     },
     {},
     Refusal::none,
     "",
     "",
     [](const ExternalDeviceRecording& recording) {
       EXPECT_TRUE(recording.audioTracks().empty());
       EXPECT_EQ(recording.orientationRanges().size(), 1u);
     }},
    {"no video",
     [](auto& o) {
       // A missing video track counts as invalidMetadata, while a missing orientation track in the
       // next row counts as invalidAsset; the two arrive as different exception types.
       o.tracks = {Track::audio, Track::sampleTimingMetadata, Track::orientationMetadata};
     },
     {},
     Refusal::invalidMetadata,
     "Missing video track in Asset",
     "VidlaneRimlo/ExternalDeviceRecording: Missing video track in Asset"},
    {"no orientation track",
     [](auto& o) {
       // The timing track remains and has ID 3, so the log line lists it: having some
       // timed-metadata track is not enough.
       o.tracks = {Track::video, Track::audio, Track::sampleTimingMetadata};
     },
     {},
     Refusal::invalidAsset,
     "Missing orientations in metadata",
     "VidlaneRimlo/ExternalDeviceRecording: Missing orientations in metadata. metadataTracks:[MovieAssetTrack(trackID "
     "3, timed metadata, ..."},
    {"a foreign key on a track before the orientation track",
     [](auto& o) {
       // Index 2 is the timing track, ID 3, ahead of the orientation track with ID 4. The sound
       // orientation track behind it does not save the movie.
       o.editTrack = [](std::size_t index, QuickTimeTrackDescription& track) {
         if (index == 2) track.items.push_back(MediaMetadataItem::utf8("com.example.role", "timing"));
       };
     },
     {},
     Refusal::invalidMetadata,
     "Timed-metadata track 3 carries an item the recorder does not write: \"mdta/com.example.role\"",
     "MetadataItem: Key is not a known MetadataItem.Key string. avMetadataItem: <MetadataItem "
     "identifier=mdta/com.example.role, dataType=1, value=\"timing\">"},
    {"orientation samples that are no timed-metadata groups",
     {},
     [](const std::filesystem::path& path) { renameBox(path, "moov/trak[4]/mdia/minf/stbl/stsd/mebx", "urim"); },
     Refusal::invalidAsset,
     "Cannot add reader track output for orientations",
     "VidlaneRimlo/ExternalDeviceRecording: Cannot add reader track output for orientations."},
    {"no orientation group inside the movie",
     [](auto& o) { o.withOrientationGroups = false; },
     {},
     Refusal::invalidAsset,
     "Orientation metadata track has 0 entries",
     "VidlaneRimlo/ExternalDeviceRecording: Orientation metadata track has 0 entries. "
     "orientationsTrack:MovieAssetTrack(trackID 4, timed metadata, 1 samples, ..."},
    {"one group over a video track without frames",
     [](auto& o) { o.withVideoFrames = false; },
     {},
     Refusal::invalidAsset,
     "Cannot snap timeRange to frames: the video track has no frames",
     "VidlaneRimlo/ExternalDeviceRecording: Cannot snap timeRange to frames. timeRange:{{0/60000 = 0.000000}, "
     "{120000/60000 = 2.000000}}"},
    {"an orientation of 0 by 0 inside the movie",
     [](auto& o) {
       // The first orientation is valid and the second starts at 101 - 100 = 1 s, so the group
       // named in the log runs from 1 s to the movie's end at 2 s. One bad group refuses the whole
       // recording.
       o.orientations = {
           kPortrait,
           {{0, 0}, CaptureDeviceOrientation::portrait, CaptureRotationDirection::instant, MediaTime(101, 1)}};
     },
     {},
     Refusal::invalidMetadata,
     "The orientation at 1 s has a size of 0 by 0 pixels",
     "TimedMetadataGroups: Unable to construct ExternalDeviceCapture.Orientation from metadata. "
     "avTimedMetadataGroup: <TimedMetadataGroup timeRange={{60000/60000 = 1.000000}, {120000/60000 = 2.000000}}, ..."},
    {"a file that cannot be read",
     {},
     [](const std::filesystem::path& path) { std::filesystem::remove(path); },
     Refusal::readFailed,
     "",
     ""},
};

// Sorts the failure by rethrowing it and checks it against the row. An exception of a type not
// caught here escapes to the test framework and fails the test.
void expectRefusal(const Case& c, const std::exception_ptr& error) {
  ASSERT_TRUE(error) << "the movie was accepted";
  // Set only by the two handlers for errors shown to the user. After the handlers it is compared
  // with null and not dereferenced.
  const LocalizedError* shown = nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const ExternalDeviceRecordingError& e) {
    EXPECT_EQ(c.refusal, Refusal::invalidAsset) << e.debugDescription();
    shown = &e;
    // Only the beginning is compared, so a row may leave out the tail of a long reason. A missing
    // reason becomes an empty string and fails against a row that expects text.
    EXPECT_EQ(e.failureReason().value_or("").substr(0, c.reason.size()), c.reason);
    EXPECT_EQ(e.localizedDescription(), "The recording can't be opened.");
  } catch (const ExternalDeviceRecorderError& e) {
    EXPECT_EQ(c.refusal, Refusal::invalidMetadata) << e.debugDescription();
    // The exception type alone does not settle it, because the recorder's error has cases of its
    // own.
    EXPECT_EQ(e.errorCase(), ExternalDeviceRecorderError::Case::invalidMetadata);
    shown = &e;
    EXPECT_EQ(e.failureReason().value_or("").substr(0, c.reason.size()), c.reason);
    // Both error types must show the same title, so the user sees one message whichever step
    // refused the file.
    EXPECT_EQ(e.localizedDescription(), "The recording can't be opened.");
  } catch (const QuickTimeReaderError& e) {
    EXPECT_EQ(c.refusal, Refusal::readFailed) << e.what();
    EXPECT_EQ(e.errorCase(), QuickTimeReaderError::Case::readFailed);
  }
  // A read failure has no user-facing text to check here; its rows leave the reason empty.
  if (c.refusal != Refusal::readFailed) {
    EXPECT_NE(shown, nullptr);
  }
}

// Holds the log to exactly the expected number of lines: none when the row's line is empty,
// otherwise one. A second line would mean that a refusal was reported twice.
void expectLines(const Case& c, const std::vector<std::string>& lines) {
  if (c.line.empty()) {
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(lines.empty()) << lines.front();
    return;
  }
  ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? std::string("no line") : lines.back());
  const bool prefix = c.line.ends_with("...");
  if (prefix) {
    // Drops the three dots before comparing: a line ending in "metadata[..." must begin with
    // everything up to and including "metadata[".
    const std::string begins = c.line.substr(0, c.line.size() - 3);
    EXPECT_EQ(lines[0].substr(0, begins.size()), begins);
  } else {
    EXPECT_EQ(lines[0], c.line);
  }
}

TEST(ExternalDeviceRecordingReader, RefusesEveryMovieTheRecorderWouldNotWrite) {
  BackgroundPool pool(1, 8);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TemporaryFolder folder;
    const auto path = folder.path() / "recording.mov";
    test::RecordedMovieFixtureOptions options;
    // Must run before the fixture is written, whereas afterWriting needs the finished file on
    // disk.
    if (c.options) c.options(options);
    test::writeRecordedMovieFixture(path, options);
    if (c.afterWriting) c.afterWriting(path);

    // Starts after the fixture is written and altered, so only lines logged from loading onwards
    // are counted.
    LogCapture capture;
    const auto loading = ExternalDeviceRecording::load(MovieAsset::atPath(path, pool));
    // The time limit turns a load that never finishes into a failure. Like the other ASSERTs in
    // this body, it ends the whole test, and the remaining rows are not run.
    ASSERT_TRUE(loading.waitFor(std::chrono::seconds(30)));
    if (c.refusal == Refusal::none) {
      ASSERT_FALSE(loading.hasError());
      c.accepted(loading.get());
    } else {
      expectRefusal(c, loading.error());
    }
    // Checked for accepted rows too: their line is empty, so a successful load must log nothing.
    expectLines(c, test::kitErrorLines(capture));
  }
}

// A recording from a device turned once: model, finish and tracks as written, a range change at
// the frame of the turn, and the closing group after the movie's end left out.
TEST(ExternalDeviceRecordingReader, ReadsARecordingWithATurn) {
  BackgroundPool pool(1, 8);
  test::TemporaryFolder folder;
  const auto path = folder.path() / "recording.mov";
  test::RecordedMovieFixtureOptions options;
  options.finish = DeviceFinish::purple;
  // The movie's zero is at 100 s, so this end gives the 3 s expected below.
  options.sessionEnd = MediaTime(103, 1);
  // 2015/20 is 100.75 s on the capture clock, which puts the turn at 0.75 s in the movie.
  options.orientations = {
      kPortrait,
      {{128, 64}, CaptureDeviceOrientation::landscapeLeft, CaptureRotationDirection::clockwise, MediaTime(2015, 20)}};
  const auto written = test::writeRecordedMovieFixture(path, options);
  // 90 frames in 3 s make 30 per second, or 2000 ticks each at a timescale of 60000. The expected
  // ranges below are worked out from this, so a different count would make them meaningless.
  ASSERT_EQ(written.videoFrames, 90);

  LogCapture capture;
  const auto asset = MovieAsset::atPath(path, pool);
  const ExternalDeviceRecording recording = ExternalDeviceRecording::load(asset).get();
  EXPECT_TRUE(test::kitErrorLines(capture).empty());
  EXPECT_EQ(recording.deviceModel().id, "iPhone15,2");
  EXPECT_EQ(recording.deviceFinish(), DeviceFinish::purple);
  EXPECT_EQ(recording.duration(), MediaTime(3, 1));
  // The square has room for both 64 by 128 and 128 by 64, so the turn does not alter the track's
  // size.
  EXPECT_EQ(recording.naturalSize(), (MediaSize{128, 128}));
  EXPECT_EQ(recording.asset(), asset);
  EXPECT_EQ(recording.videoTrack().trackID(), 1u);
  ASSERT_EQ(recording.audioTracks().size(), 1u);
  EXPECT_EQ(recording.audioTracks()[0].trackID(), 2u);
  // The turn at 0.75 s falls between the frames at 22/30 and 23/30 s: both ranges meet on 22/30.
  const std::vector<ExternalDeviceRecording::OrientationRange> expected{
      {{64, 128}, Orientation::portrait, Animation::instant, {MediaTime(0, 60000), MediaTime(44000, 60000)}},
      {{128, 64},
       Orientation::landscapeLeft,
       Animation::clockwise,
       {MediaTime(44000, 60000), MediaTime(178000, 60000)}},
  };
  // The turn, at 45000 ticks, is exactly halfway between frame 22 at 44000 and frame 23 at 46000,
  // and the earlier one is taken. The last range ends where the last frame starts, 89 * 2000 =
  // 178000, and not at the movie's end of 180000. The comparison also fixes the order of the
  // ranges.
  EXPECT_EQ(recording.orientationRanges(), expected);
}

}  // namespace
}  // namespace rimlo
