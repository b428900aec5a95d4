#pragma once
#include <functional>
#include <memory>
#include <mutex>

namespace rimlo {

// Runs `work` at once on the calling thread, never overlapping another piece of work given to the
// same PublicationOrder, so what the pieces publish reaches the taps in the order they ran. The
// capture hands out one over its own publication lock (which a thread may take again while it
// holds it); on their own, the trackers use one over a mutex.
using PublicationOrder = std::function<void(const std::function<void()>& work)>;

// A PublicationOrder over a mutex of its own; the work must not give more work to the same one.
inline PublicationOrder makeMutexPublicationOrder() {
  return [mutex = std::make_shared<std::mutex>()](const std::function<void()>& work) {
    std::lock_guard lock(*mutex);
    work();
  };
}

}  // namespace rimlo
