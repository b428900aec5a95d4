#include "VidlaneRimlo/liveview/LivePictureWorker.h"

#include "foundation/threading/MainQueue.h"

namespace rimlo {

struct LivePictureWorker::State {
  explicit State(std::function<void(Picture)> deliver, LivePictureConverter::Filter filter)
      : deliver(std::move(deliver)), converter(filter) {}

  std::function<void(Picture)> deliver;  // main thread only; emptied when the worker goes
  LivePictureConverter converter;        // the conversion task only (one at a time)

  mutable std::mutex mutex;
  std::optional<Request> pending;  // guarded by mutex
  bool taskPosted = false;         // guarded by mutex: a conversion task is queued or running
  std::optional<Picture> ready;    // guarded by mutex
  bool deliveryPosted = false;     // guarded by mutex
  Counters counters;               // guarded by mutex
};

LivePictureWorker::LivePictureWorker(Executor& pool, std::function<void(Picture)> deliver,
                                     LivePictureConverter::Filter filter)
    : pool_(pool), state_(std::make_shared<State>(std::move(deliver), filter)) {}

LivePictureWorker::~LivePictureWorker() {
  // A task still on the pool keeps the state (and its converter) alive until it ends; its
  // delivery finds no receiver.
  state_->deliver = nullptr;
}

void LivePictureWorker::request(Request request) {
  bool post = false;
  {
    std::lock_guard lock(state_->mutex);
    ++state_->counters.requests;
    if (state_->pending) ++state_->counters.replaced;
    state_->pending = std::move(request);
    post = !std::exchange(state_->taskPosted, true);
  }
  if (post) pool_.post([state = state_] { run(state); });
}

LivePictureWorker::Counters LivePictureWorker::counters() const {
  std::lock_guard lock(state_->mutex);
  return state_->counters;
}

void LivePictureWorker::run(const std::shared_ptr<State>& state) {
  for (;;) {
    Request request;
    {
      std::lock_guard lock(state->mutex);
      if (!state->pending) {
        state->taskPosted = false;
        return;
      }
      request = std::move(*state->pending);
      state->pending.reset();
    }
    QImage image;
    if (auto mapped = request.sample->mapVideo()) {
      image = state->converter.convert(*mapped, request.pixels, request.cornerRadius);
    }
    bool post = false;
    {
      std::lock_guard lock(state->mutex);
      ++state->counters.converted;
      if (state->ready) ++state->counters.superseded;
      state->ready = Picture{std::move(image), std::move(request)};
      post = !std::exchange(state->deliveryPosted, true);
    }
    if (post) {
      // Only weakly: a worker gone meanwhile leaves nothing to deliver to.
      MainQueue::main().post([weakState = std::weak_ptr<State>(state)] {
        if (auto alive = weakState.lock()) deliverReady(alive);
      });
    }
  }
}

void LivePictureWorker::deliverReady(const std::shared_ptr<State>& state) {
  std::optional<Picture> picture;
  {
    std::lock_guard lock(state->mutex);
    picture.swap(state->ready);
    state->deliveryPosted = false;
  }
  if (picture && state->deliver) state->deliver(std::move(*picture));
}

}  // namespace rimlo
