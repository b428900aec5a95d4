// Opening a recording: reading and indexing a 10-minute, 60 fps recorder-shaped movie (36000
// frames, 28125 AAC packets, two timed-metadata tracks), and writing one. The goal for opening
// is under 50 ms. The samples are small stand-ins: the index, not the media, is what is read.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>

#include "media/quicktime/FileSink.h"
#include "media/quicktime/QuickTimeReader.h"
#include "tests/support/StandInRecording.h"

namespace {

using namespace rimlo;

std::filesystem::path tenMinuteMovie() {
  static const std::filesystem::path path = [] {
    const auto file =
        std::filesystem::temp_directory_path() / ("rimlo-bench-movie-" + std::to_string(getpid()) + ".mov");
    std::filesystem::remove(file);
    test::writeStandInRecording(std::make_unique<PosixFileSink>(file));
    return file;
  }();
  return path;
}

void BM_OpenAndIndexTenMinuteMovie(benchmark::State& state) {
  const auto path = tenMinuteMovie();
  std::size_t samples = 0;
  for (auto _ : state) {
    const QuickTimeMovie movie = QuickTimeReader::readFile(path);
    samples = 0;
    for (const auto& track : movie.tracks) samples += track.samples.size();
    benchmark::DoNotOptimize(movie.tracks.data());
  }
  state.counters["samples"] = static_cast<double>(samples);
  state.counters["fileBytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_OpenAndIndexTenMinuteMovie)->Unit(benchmark::kMillisecond);

void BM_WriteTenMinuteMovieToMemory(benchmark::State& state) {
  for (auto _ : state) test::writeStandInRecording(std::make_unique<MemoryFileSink>());
}
BENCHMARK(BM_WriteTenMinuteMovieToMemory)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(tenMinuteMovie());
  return 0;
}
