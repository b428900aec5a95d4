/*
 * Opens, creates and saves project packages on a real file system, then checks the errors, the log
 * lines and the bytes left behind. Packages come from makePackage and recordMovie of the shared
 * fixture, and environment() sends working copies to one folder under the test's temporary folder,
 * so counting its entries shows how many copies are alive. A working copy can be removed on a pool
 * thread, so most checks for its removal poll with eventually(). Saves that must fail run in a
 * child process, because a file size limit or a change of user would otherwise hit the test
 * process itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>

#include <functional>

#include "Rimlo/projects/ProjectDocument.h"
#include "VidlaneRimlo/recording/ExternalDeviceRecorderError.h"
#include "VidlaneRimlo/recording/ExternalDeviceRecordingError.h"
#include "foundation/diagnostics/DiagnosticsClient.h"
#include "foundation/diagnostics/DiagnosticsTransport.h"
#include "foundation/encoding/DecodingError.h"
#include "foundation/logging/LogRouter.h"
#include "tests/Rimlo/projects/ProjectsTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace rimlo {
namespace {

using test::entriesIn;
using test::readWholeFile;
using test::snapshot;
using test::writeWholeFile;

// Fixture movies carry the white finish unless a test picks another, so red read back from a
// package can only have come from its record.
constexpr const char* kRedRecord = R"({"deviceFinish":"red"})";

// Tells a file left in place from one replaced by equal bytes, which a comparison of contents
// cannot do.
ino_t inodeOf(const std::filesystem::path& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_ino;
}

class ProjectDocumentTest : public test::ProjectsTest {};

// Runs one table of packages through read(). The type of the exception picks the catch block, and
// each block checks that the case expected that type. Whatever the outcome, the expected line must
// be logged, the package must be unchanged and the folder of working copies must end up empty.
TEST_F(ProjectDocumentTest, APackageIsReadOnlyWhenBothEntriesAreSoundAndNeverLeavesACopyBehindWhenItIsNot) {
  const auto movie = recordMovie();
  test::RecordedMovieFixtureOptions unmarked;
  // Without metadata items the movie is still a regular file that can be copied, but loading it as
  // a recording fails. The last case needs that combination.
  unmarked.movieItems = std::vector<MediaMetadataItem>{};
  const auto refusedMovie = recordMovie(unmarked);
  // The first three stand for ProjectDocumentError, DecodingError and WorkingCopyError thrown by
  // read() itself. In the fourth, read() returns a document and the failure arrives only through
  // recordingTask().
  enum class Outcome { invalidContent, decodingError, unsupportedInput, opensButTheTaskFails };
  struct Case {
    const char* name;
    // Called inside the loop, so a package exists only once its case runs. The lambdas refer to
    // the movies above by reference, which outlive the loop.
    std::function<std::filesystem::path()> make;
    Outcome outcome;
    const char* line;
  };
  const Case cases[] = {
      {"project.json as a folder",
       [&] {
         const auto package = makePackage("folder", std::nullopt, movie);
         // A folder under the record's name is refused like a missing record, before any JSON is
         // parsed.
         std::filesystem::create_directory(package / "project.json");
         return package;
       },
       Outcome::invalidContent, "Couldn't extract project file from wrapper."},
      {"no project.json", [&] { return makePackage("missing", std::nullopt, movie); }, Outcome::invalidContent,
       "Couldn't extract project file from wrapper."},
      {"an empty project.json", [&] { return makePackage("empty", "", movie); }, Outcome::decodingError,
       "Failed to parse project file JSON: "},
      {"a finish that is none of the nine", [&] { return makePackage("finish", R"({"deviceFinish":"Red"})", movie); },
       Outcome::decodingError, "Failed to parse project file JSON: "},
      {"no recording.mov", [&] { return makePackage("nomovie", kRedRecord, std::nullopt); }, Outcome::invalidContent,
       "Couldn't extract recording file from wrapper."},
      {"a symlinked project.json",
       [&] {
         const auto package = makePackage("linkrecord", std::nullopt, movie);
         // The link's target is a valid record, so the link itself is the only reason left for the
         // refusal.
         writeWholeFile(folder.path() / "elsewhere.json", kRedRecord);
         std::filesystem::create_symlink(folder.path() / "elsewhere.json", package / "project.json");
         return package;
       },
       Outcome::invalidContent, "Couldn't extract project file from wrapper."},
      {"a symlinked recording.mov",
       [&] {
         const auto package = makePackage("linkmovie", kRedRecord, std::nullopt);
         // Again the target is sound: the same movie opens when it is copied in, so this case
         // tests the link alone.
         std::filesystem::create_symlink(movie, package / "recording.mov");
         return package;
       },
       Outcome::invalidContent, "Couldn't extract recording file from wrapper."},
      {"a 2 MiB project.json",
       [&] {
         // 2u << 20 is 2,097,152 padding characters in otherwise valid JSON. The expected error is
         // invalidContent and not a decoding error, so the size must be refused before the text
         // reaches the parser.
         std::string record = R"({"deviceFinish":"red","padding":")" + std::string(2u << 20, 'x') + "\"}";
         return makePackage("large", record, movie);
       },
       Outcome::invalidContent, "Couldn't extract project file from wrapper."},
      {"recording.mov as a folder",
       [&] {
         const auto package = makePackage("moviefolder", kRedRecord, std::nullopt);
         // Unlike a missing or linked movie, a folder here fails as a WorkingCopyError, with a log
         // line of its own.
         std::filesystem::create_directory(package / "recording.mov");
         return package;
       },
       Outcome::unsupportedInput, "Given FileWrapper isn't a regular file"},
      {"a root that is a file",
       [&] {
         writeWholeFile(folder.path() / "file.rimlo", kRedRecord);
         return folder.path() / "file.rimlo";
       },
       Outcome::invalidContent, "Root wrapper isn't a package."},
      {"a movie the reader refuses", [&] { return makePackage("refused", kRedRecord, refusedMovie); },
       Outcome::opensButTheTaskFails, "Opened document by reading file of type com.kestova.rimlo.project."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto package = c.make();
    // Taken before reading, so that anything read() adds, removes or rewrites in the package shows
    // up in the comparison at the end of the loop.
    const auto before = snapshot(package);
    // A new capture for each case: several cases expect the same line, and one logged earlier must
    // not satisfy a later case.
    LogCapture log;
    try {
      const auto document = ProjectDocument::read(ProjectDocument::kContentType, package, environment());
      // Getting here means that read() threw nothing, which is right for one outcome only. For the
      // others the fatal check ends the test.
      ASSERT_EQ(c.outcome, Outcome::opensButTheTaskFails);
      // The finish comes from the record, so it is available although the movie cannot be loaded.
      EXPECT_EQ(document.projectFile.deviceFinish, DeviceFinish::red);
      EXPECT_EQ(entriesIn(workingCopies()), 1u);
      // Bounds the wait, so a load that never ends fails the test instead of blocking in get().
      ASSERT_TRUE(document.recordingTask().waitFor(std::chrono::seconds(30)));
      // Either recording error is accepted. Catching both here keeps them from leaving the outer
      // try, whose handlers are for errors thrown by read().
      try {
        document.recordingTask().get();
        ADD_FAILURE() << "a refused movie was read";
      } catch (const ExternalDeviceRecordingError&) {
      } catch (const ExternalDeviceRecorderError&) {
      }
    } catch (const ProjectDocumentError& error) {
      EXPECT_EQ(c.outcome, Outcome::invalidContent) << error.what();
      EXPECT_EQ(error.errorCase(), ProjectDocumentError::Case::invalidContent);
    } catch (const DecodingError& error) {
      EXPECT_EQ(c.outcome, Outcome::decodingError) << error.what();
    } catch (const WorkingCopyError& error) {
      EXPECT_EQ(c.outcome, Outcome::unsupportedInput) << error.what();
    }
    EXPECT_TRUE(log.contains(c.line, "Rimlo/ProjectDocument")) << c.line;
    EXPECT_EQ(snapshot(package), before);
    // The document is gone by now, but in the last case the load on the pool may hold the copy a
    // little longer, hence the polling.
    EXPECT_TRUE(test::eventually([&] { return entriesIn(workingCopies()) == 0; }));
  }
}

// The package is sound and the target is free, so the content type alone causes both refusals.
TEST_F(ProjectDocumentTest, AnotherContentTypeIsRefusedOnReadingAndOnWriting) {
  const auto package = makePackage("typed", kRedRecord, recordMovie());
  LogCapture log;
  EXPECT_THROW(ProjectDocument::read("public.folder", package, environment()), ProjectDocumentError);
  EXPECT_TRUE(log.contains("Unsupported content type: public.folder"));
  const ProjectDocument document;
  const auto target = folder.path() / "other.rimlo";
  EXPECT_THROW(document.write("public.mpeg-4", target), ProjectDocumentError);
  EXPECT_TRUE(log.contains("Unable to create FileWrapper for content type public.mpeg-4."));
  EXPECT_FALSE(std::filesystem::exists(target));
  // A third entry would be the folder of working copies or a partly written target, so the type is
  // refused before anything is put on disk.
  EXPECT_EQ(entriesIn(folder.path()), 2u);  // the movie and the package
}

// Releases the holders of a working copy one by one: document, copy of the document, recording,
// track. The file must survive until the last of them is gone and must then be removed exactly
// once.
TEST_F(ProjectDocumentTest, EachOpeningCopiesTheMovieIntoAFolderOfItsOwnThatGoesWithTheLastHolder) {
  const auto package = makePackage("opened", kRedRecord, recordMovie());
  LogCapture log;
  // Held in optionals so that reset() can end each lifetime at a chosen point.
  std::optional<ProjectDocument> first = ProjectDocument::read(ProjectDocument::kContentType, package, environment());
  std::optional<ProjectDocument> second = ProjectDocument::read(ProjectDocument::kContentType, package, environment());
  const auto firstCopy = first->recordingWorkingCopy()->fileURL();
  EXPECT_NE(firstCopy.parent_path(), second->recordingWorkingCopy()->fileURL().parent_path());
  EXPECT_EQ(firstCopy.filename(), "recording.mov");
  EXPECT_EQ(readWholeFile(firstCopy), readWholeFile(package / "recording.mov"));
  struct stat status {};
  ASSERT_EQ(::stat(firstCopy.parent_path().c_str(), &status), 0);
  // The mask drops the file type bits. What remains must be 0700, so other users can neither list
  // nor enter the folder.
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  // get() also waits for the first load to end. The second opening is never awaited, so its load
  // may still hold its copy when the document is reset.
  std::optional<ExternalDeviceRecording> recording = first->recordingTask().get();
  // Copying a document shares its working copy: after both resets the folder must hold one entry,
  // not two.
  std::optional<ProjectDocument> copyOfDocument = *first;
  first.reset();
  second.reset();
  // The second opening's copy is gone once its line is written (maybe on a pool thread).
  EXPECT_TRUE(test::eventually([&] {
    return entriesIn(workingCopies()) == 1 && log.count("Working copy deinitializing, removed data from disk.") == 1;
  }));
  EXPECT_TRUE(std::filesystem::exists(firstCopy));  // the copy of the document and the recording hold it
  copyOfDocument.reset();
  EXPECT_TRUE(std::filesystem::exists(firstCopy));  // the recording, through its asset
  std::optional<MovieAssetTrack> track = recording->videoTrack();
  recording.reset();
  EXPECT_TRUE(std::filesystem::exists(firstCopy));  // a track taken from it, which still reads it
  // Opening the source again proves that the track keeps the movie usable, not merely present.
  EXPECT_NO_THROW(track->asset()->openSource());
  // Forgets the lines of the second opening's removal, so the counts below cover the last copy
  // alone.
  log.clear();
  track.reset();
  // The last holder may let go on a pool thread, which writes its second line after the removal.
  EXPECT_TRUE(test::eventually([&] {
    return entriesIn(workingCopies()) == 0 && log.count("Working copy deinitializing, removed data from disk.") > 0;
  }));
  // The polling above accepts one or more lines. These exact counts then catch a removal that ran
  // twice.
  EXPECT_EQ(log.count("Working copy deinitializing, removing data from disk."), 1u);
  EXPECT_EQ(log.count("Working copy deinitializing, removed data from disk."), 1u);
}

// Covers the other way to get a document: from a bare movie, with no record to read, so the finish
// must come from the movie's own metadata.
TEST_F(ProjectDocumentTest, ADocumentFromARecordingTakesTheMoviesFinishAndLeavesTheFileAsItWas) {
  test::RecordedMovieFixtureOptions pink;
  pink.finish = DeviceFinish::pink;
  const auto movie = recordMovie(pink);
  const auto bytes = readWholeFile(movie);
  LogCapture log;
  std::optional<ProjectDocument> document = ProjectDocument::fromRecording(movie, environment()).get();
  EXPECT_EQ(document->projectFile.deviceFinish, DeviceFinish::pink);
  EXPECT_EQ(document->recordingTask().get().deviceFinish(), DeviceFinish::pink);
  EXPECT_TRUE(log.contains("Created new document with full recording URL."));
  EXPECT_EQ(readWholeFile(movie), bytes);
  // The document works on a copy, which is why the bytes of the original can stay the same.
  EXPECT_EQ(entriesIn(workingCopies()), 1u);
  document.reset();
  EXPECT_TRUE(test::eventually([&] { return entriesIn(workingCopies()) == 0; }));

  test::RecordedMovieFixtureOptions unmarked;
  unmarked.movieItems = std::vector<MediaMetadataItem>{};
  const auto refused = recordMovie(unmarked);
  const auto refusedBytes = readWholeFile(refused);
  // The error surfaces in get(), not in a document. The copy may outlive it briefly, so its
  // removal is polled for.
  EXPECT_ANY_THROW(ProjectDocument::fromRecording(refused, environment()).get());
  EXPECT_TRUE(test::eventually([&] { return entriesIn(workingCopies()) == 0; }));
  EXPECT_EQ(readWholeFile(refused), refusedBytes);
  EXPECT_THROW(ProjectDocument::fromRecording(folder.path() / "absent.mov", environment()).get(), std::system_error);
  // Checked without polling: for a missing movie no copy may be left by the time get() throws.
  EXPECT_EQ(entriesIn(workingCopies()), 0u);
}

// A document made without a package has a usable placeholder asset, and asking it for a recording
// gives an error through the task.
TEST_F(ProjectDocumentTest, TheEmptyDocumentLastsOneSecondIsSpecialAndItsRecordingFails) {
  const ProjectDocument document;
  EXPECT_EQ(document.projectFile.deviceFinish, DeviceFinish::special);
  EXPECT_EQ(document.recordingWorkingCopy(), nullptr);
  // std::get throws when the variant holds another alternative, so this line also checks that the
  // asset is a composition.
  const auto& composition = std::get<std::shared_ptr<const TrackComposition>>(document.recordingAsset());
  // 60 units at 60 per second make one second.
  EXPECT_EQ(composition->duration(), MediaTime(60, 60));
  try {
    document.recordingTask().get();
    ADD_FAILURE() << "the empty document has a recording";
  } catch (const ProjectDocumentError& error) {
    EXPECT_EQ(error.errorCase(), ProjectDocumentError::Case::invalidContent);
  }
}

// The target is also passed as the package the document came from, which selects saving in place.
// Saving twice shows that a record written by the first save can be replaced as well.
TEST_F(ProjectDocumentTest, SavingIntoItsOwnPackageReplacesOnlyTheRecord) {
  const auto package = makePackage("saved", kRedRecord, recordMovie());
  const auto movieBefore = readWholeFile(package / "recording.mov");
  const auto movieInode = inodeOf(package / "recording.mov");
  auto document = ProjectDocument::read(ProjectDocument::kContentType, package, environment());
  document.projectFile.deviceFinish = DeviceFinish::blue;
  document.write(ProjectDocument::kContentType, package, package);
  document.projectFile.deviceFinish = DeviceFinish::yellow;
  document.write(ProjectDocument::kContentType, package, package);
  const auto items = snapshot(package);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items.at("project.json"), R"({"deviceFinish":"yellow"})");
  EXPECT_EQ(items.at("recording.mov"), movieBefore);
  // An unchanged inode means that the movie was neither copied again nor swapped for an equal
  // file.
  EXPECT_EQ(inodeOf(package / "recording.mov"), movieInode);
}

TEST_F(ProjectDocumentTest, ANewPackageIsBuiltBesideItsPlaceAndReplacesWhatWasThere) {
  const auto source = makePackage("source", kRedRecord, recordMovie());
  auto document = ProjectDocument::read(ProjectDocument::kContentType, source, environment());
  const auto target = folder.path() / "copy.rimlo";
  // Without a third argument a complete package is built, with the movie taken from the working
  // copy.
  document.write(ProjectDocument::kContentType, target);
  // Whole snapshots can match because encoding the red finish gives exactly the text of
  // kRedRecord.
  EXPECT_EQ(snapshot(target), snapshot(source));
  const auto reopened = ProjectDocument::read(ProjectDocument::kContentType, target, environment());
  // The record says red while the movie still says white: saving does not write the finish into
  // the movie.
  EXPECT_EQ(reopened.recordingTask().get().deviceFinish(), DeviceFinish::white);

  // Over another package: the whole old one goes, nothing is left beside it.
  const auto other = makePackage("other", R"({"deviceFinish":"green"})", std::nullopt);
  writeWholeFile(other / "notes.txt", "old");
  document.projectFile.deviceFinish = DeviceFinish::purple;
  // The third argument names a package other than the target, so this is no save in place. The
  // movie must be written too, and notes.txt must vanish with the old package.
  document.write(ProjectDocument::kContentType, other, source);
  const auto items = snapshot(other);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items.at("project.json"), R"({"deviceFinish":"purple"})");
  EXPECT_EQ(items.at("recording.mov"), readWholeFile(source / "recording.mov"));
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

// Saving without a recording succeeds but is logged and sent to diagnostics once, and the
// resulting package cannot be opened again because it has no movie.
TEST_F(ProjectDocumentTest, TheEmptyDocumentsPackageHoldsOnlyItsRecordAndIsReported) {
  auto transport = std::make_shared<CaptureTransport>();
  // Diagnostics is shared by the whole process, so it is stopped below, once the events are
  // counted, to keep later tests from reporting into this transport.
  Diagnostics::start([](DiagnosticsOptions&) {}, transport, Logger("test", "Diagnostics"));
  LogCapture log;
  const auto package = folder.path() / "Untitled.rimlo";
  ProjectDocument().write(ProjectDocument::kContentType, package);
  EXPECT_EQ(log.count("Writing out ProjectDocument without a recording, working copy missing."), 1u);
  EXPECT_EQ(transport->events().size(), 1u);
  Diagnostics::stop();
  const auto items = snapshot(package);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items.at("project.json"), R"({"deviceFinish":"special"})");
  EXPECT_THROW(ProjectDocument::read(ProjectDocument::kContentType, package, environment()), ProjectDocumentError);
  EXPECT_TRUE(log.contains("Couldn't extract recording file from wrapper."));
}

TEST_F(ProjectDocumentTest, ASaveThatFailsMidwayLeavesTheOldPackageByteForByte) {
  const auto movie = recordMovie();
  // Half the size lets the small record through but stops the movie: with 100,000 bytes, writing
  // fails after 50,000. The child sets the limit only after read(), so its working copy is
  // complete.
  const auto movieSize = std::filesystem::file_size(movie);
  struct Case {
    const char* name;
    QStringList arguments;  // after the package
  };
  const Case cases[] = {
      {"a full file system while building a new package", {"new", "limit", QString::number(movieSize / 2)}},
      {"a package it may not write into", {"inplace", "drop"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto package = makePackage(std::string("kept ") + c.name, kRedRecord, movie);
    // Takes away the right to add or replace entries in the package. Mode bits do not hold root
    // back, so under root the mode stays and the child's "drop" argument changes its user instead.
    if (::geteuid() != 0) ::chmod(package.c_str(), 0555);
    const auto before = snapshot(package);
    test::ChildProcess child;
    ASSERT_TRUE(child.start(RIMLO_PROJECTS_CHILD,
                            QStringList{"save", QString::fromStdString(package.string())} + c.arguments,
                            QProcessEnvironment::systemEnvironment()));
    const auto line = child.waitForLine("", std::chrono::seconds(60));
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->startsWith("failed ")) << line->toStdString();
    // The child reports a failed save and still returns 0. It returns 2 when it could not set the
    // limit or change its user, so this check rules out a failure of the setup.
    EXPECT_EQ(child.waitForExit(std::chrono::seconds(30)), 0);
    ::chmod(package.c_str(), 0755);
    // Compares names and contents, not modes, so restoring the mode first does not affect the
    // result.
    EXPECT_EQ(snapshot(package), before);
    // An abandoned build would stay as a hidden entry beside the package. The child's folder of
    // working copies has no leading dot and passes.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
      EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
  }
}

}  // namespace
}  // namespace rimlo
