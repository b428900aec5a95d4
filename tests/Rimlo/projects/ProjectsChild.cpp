// The tests' child process.
//   save <package> <inplace|new> [limit <bytes>] [drop]: reads the package, picks the red finish
//     and saves it back, after limiting its file size (RLIMIT_FSIZE) and, when running as root,
//     dropping to the user nobody; prints "saved" or "failed <reason>".
//   export <movie> <target> [limit <bytes>]: exports the recording (its file size limited when
//     asked), prints "exporting" once the export runs, then "done" or "failed <reason>".
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "Rimlo/projects/DeviceFrameLayout.h"
#include "Rimlo/projects/ProjectDocument.h"
#include "Rimlo/projects/RecordingExportSession.h"
#include "foundation/threading/BackgroundPool.h"
#include "foundation/threading/MainQueue.h"
#include "media/asset/MovieAsset.h"

namespace {

using namespace rimlo;

// A full disk: writes past the limit fail with EFBIG instead of ending the process.
bool limitFileSize(const char* bytesText) {
  ::signal(SIGXFSZ, SIG_IGN);
  const rlim_t bytes = std::stoull(bytesText);
  const rlimit limit{bytes, bytes};
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

int save(int argc, char** argv, BackgroundPool& pool) {
  const std::filesystem::path package = argv[2];
  const bool inPlace = std::string(argv[3]) == "inplace";
  ProjectDocument::Environment environment{pool, std::filesystem::path(package).parent_path() / "working copies"};
  ProjectDocument document = ProjectDocument::read(ProjectDocument::kContentType, package, environment);
  document.projectFile.deviceFinish = DeviceFinish::red;
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "limit") == 0 && i + 1 < argc) {
      if (!limitFileSize(argv[++i])) return 2;
    } else if (std::strcmp(argv[i], "drop") == 0 && ::geteuid() == 0) {
      if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) return 2;
    }
  }
  try {
    document.write(ProjectDocument::kContentType, package,
                   inPlace ? std::optional<std::filesystem::path>(package) : std::nullopt);
    std::printf("saved\n");
  } catch (const std::exception& error) {
    std::printf("failed %s\n", error.what());
  }
  std::fflush(stdout);
  // The pool is stopped at the end of main(): the reading must have ended by then (a pool that
  // stops while a task waits on another's load may never run that load).
  document.recordingTask().waitFor(std::chrono::seconds(60));
  return 0;
}

int exportMovie(int argc, char** argv, BackgroundPool& pool) {
  if (argc == 6 && std::strcmp(argv[4], "limit") == 0 && !limitFileSize(argv[5])) return 2;
  const auto recording = ExternalDeviceRecording::load(MovieAsset::atPath(argv[2], pool)).get();
  const Composition composition(recording,
                                makeDeviceFrameLayout(recording, recording.deviceFinish(), std::nullopt, 320, 1.0 / 3));
  auto session = RecordingExportSession::make(composition, SecurityScopedURL{std::nullopt, argv[3]}, nullptr,
                                              {pool, Clock::system(), MainQueue::main()});
  std::printf("exporting\n");
  std::fflush(stdout);
  session->result().then(MainQueue::main(), [](const Future<void>& outcome) {
    if (outcome.hasError()) {
      try {
        outcome.get();
      } catch (const std::exception& error) {
        std::printf("failed %s\n", error.what());
      }
    } else {
      std::printf("done\n");
    }
    std::fflush(stdout);
    QCoreApplication::quit();
  });
  return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  BackgroundPool pool(2, 16);
  if (argc >= 4 && std::string(argv[1]) == "save") return save(argc, argv, pool);
  if (argc >= 4 && std::string(argv[1]) == "export") return exportMovie(argc, argv, pool);
  std::fprintf(
      stderr, "usage: save <package> <inplace|new> [limit <bytes>] [drop] | export <movie> <target> [limit <bytes>]\n");
  return 2;
}
