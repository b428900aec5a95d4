// The live picture's conversion, filter by filter: the simulated phone's home screen, 1170 x 2532
// NV12, to the sizes a window shows it at (390 x 844 is the point size, a whole 3:1; the others
// are not whole). Reports the time per picture and the mean colour difference (CIE94) from the
// bilinear picture the live view painted before. The default filter is chosen from these figures.
#include <benchmark/benchmark.h>

#include "VidlaneRimlo/liveview/LivePictureConverter.h"
#include "media/picture/ColorPicture.h"
#include "tests/support/LiveViewTestSupport.h"

namespace {

using rimlo::LivePictureConverter;
using Filter = LivePictureConverter::Filter;

void BM_LivePictureConversion(benchmark::State& state) {
  static const auto screen = rimlo::test::makeScreenVideo(1170, 2532);
  const auto filter = static_cast<Filter>(state.range(0));
  const QSize size(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  const auto mapped = screen->mapVideo();
  LivePictureConverter converter(filter);
  for (auto _ : state) {
    // Let go of each picture as the view does, so the converter reuses its memory.
    QImage picture = converter.convert(*mapped, size);
    benchmark::DoNotOptimize(picture.constBits());
  }
  LivePictureConverter before(Filter::bilinear);
  state.counters["deltaE_vs_bilinear"] =
      rimlo::averageDeltaE(rimlo::test::rgbPicture(before.convert(*mapped, size)),
                           rimlo::test::rgbPicture(converter.convert(*mapped, size)));
  static const char* const names[] = {"box", "area", "fastBilinear", "bilinear"};
  state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_LivePictureConversion)
    ->ArgsProduct({{static_cast<int>(Filter::box), static_cast<int>(Filter::area),
                    static_cast<int>(Filter::fastBilinear), static_cast<int>(Filter::bilinear)},
                   {390},
                   {844}})
    ->Args({static_cast<int>(Filter::area), 468, 1012})
    ->Args({static_cast<int>(Filter::area), 470, 1016})
    ->Args({static_cast<int>(Filter::area), 472, 1021})
    ->Args({static_cast<int>(Filter::area), 480, 1039})
    ->Args({static_cast<int>(Filter::area), 469, 1015})
    ->Args({static_cast<int>(Filter::box), 469, 1014})
    ->Args({static_cast<int>(Filter::area), 469, 1014})
    ->Args({static_cast<int>(Filter::fastBilinear), 469, 1014})
    ->Args({static_cast<int>(Filter::bilinear), 469, 1014})
    ->Args({static_cast<int>(Filter::box), 402, 870})
    ->Args({static_cast<int>(Filter::area), 402, 870})
    ->Args({static_cast<int>(Filter::fastBilinear), 402, 870})
    ->Args({static_cast<int>(Filter::bilinear), 402, 870})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
