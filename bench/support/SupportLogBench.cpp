#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>

#include "Rimlo/shell/ScriptedDesktopServices.h"
#include "Rimlo/support/SupportLinks.h"
#include "Rimlo/support/SupportLogExport.h"
#include "bench/common/QtBenchmarkMain.h"
#include "foundation/threading/BackgroundPool.h"

namespace {

std::filesystem::path freshFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "rimlo-bench-XXXXXX").string();
  return mkdtemp(pattern.data());
}

// A full journal: both files near their 8 MiB cap, the program's entries mixed with other
// subsystems' (most of which the export leaves out), some with private arguments.
void fill(rimlo::Journal& journal) {
  const std::string application = rimlo::Bundle::main().bundleIdentifier().value_or("");
  const char* subsystems[] = {application.c_str(), "com.kestova.Vidlane", "org.qt-project",
                              "org.freedesktop.gstreamer"};
  const rimlo::LogLevel levels[] = {rimlo::LogLevel::info, rimlo::LogLevel::notice, rimlo::LogLevel::debug,
                                    rimlo::LogLevel::error};
  const auto now = std::chrono::system_clock::now();
  for (std::size_t i = 0; std::filesystem::exists(journal.folder() / "journal.1.log") == false ||
                          std::filesystem::file_size(journal.folder() / "journal.log") < (8u << 20) - 512;
       ++i) {
    rimlo::LogEntry entry;
    entry.timestamp = now;
    entry.subsystem = subsystems[i % 4];
    entry.level = levels[(i / 4) % 4];
    entry.category = "Capture";
    entry.message = "Connected to device 00008110-001A2B3C4D5E801E (Anna's iPhone) after " + std::to_string(i) + " ms";
    entry.privateRanges = {{39, 14}};
    journal.write(entry);
  }
}

// gatherCustomerSupportLogs() on the calling (main) thread with a pool of eight: read both files,
// parse them in pieces, filter, format and write the file.
void BM_ExportAFullJournal(benchmark::State& state) {
  const auto folder = freshFolder();
  {
    auto journal = std::make_shared<rimlo::Journal>(folder / "state", 8u << 20, rimlo::LogLevel::debug);
    fill(*journal);
    rimlo::UserDefaults settings(folder / "config");
    rimlo::ScriptedDesktopServices desktop;
    rimlo::SupportLinks links(settings, rimlo::Bundle::main(), desktop);
    rimlo::BackgroundPool pool(8, 16);
    rimlo::SupportLogEnvironment environment;
    environment.temporaryFolder = folder;
    environment.bootTime = [] { return std::chrono::system_clock::time_point(); };
    rimlo::SupportLogExport exporter(journal, rimlo::Bundle::main(), pool, desktop, links, environment);
    for (auto _ : state) exporter.gatherCustomerSupportLogs();
    state.counters["journal_MiB"] =
        static_cast<double>(std::filesystem::file_size(folder / "state" / "journal.log") +
                            std::filesystem::file_size(folder / "state" / "journal.1.log")) /
        (1 << 20);
    state.counters["log_MiB"] =
        static_cast<double>(std::filesystem::file_size(desktop.revealedFiles().back())) / (1 << 20);
    if (!desktop.alerts().empty()) state.SkipWithError("the export failed");
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ExportAFullJournal)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  return rimlo::bench::runBenchmarksInside<QCoreApplication>(argc, argv);
}
