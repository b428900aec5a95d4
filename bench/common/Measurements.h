#pragma once
#include <time.h>

#include <algorithm>
#include <vector>

// What several benchmarks measure the same way.
namespace rimlo::bench {

// The CPU time `clock` has counted, in seconds: by default that of the whole process.
inline double cpuSeconds(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
  timespec time{};
  clock_gettime(clock, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// The value below which `share` (0 to 1) of `values` lie, by nearest rank; 0 for no values.
template <class T>
double percentile(std::vector<T> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
  return static_cast<double>(values[std::min(values.size() - 1, rank)]);
}

}  // namespace rimlo::bench
