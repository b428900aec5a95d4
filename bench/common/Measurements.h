#pragma once
#include <sched.h>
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

// Keeps the process, and the threads it starts from now on, on the first `cores` cores it may use.
// Returns how many it got (fewer where fewer are allowed).
inline int pinToCores(int cores) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &pinned);
      ++taken;
    }
  }
  sched_setaffinity(0, sizeof pinned, &pinned);
  return taken;
}

}  // namespace rimlo::bench
