// The sound server's client library keeps its context allocations for the life of the process
// (GStreamer's device monitor probes it); they are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpulse.so\n"; }
