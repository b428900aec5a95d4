#include "platform/linux/PulseSystemVolume.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/volume.h>

#include <functional>

namespace rimlo::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

SystemVolumeError serverError(int code) {
  const char* text = pa_strerror(code);
  return SystemVolumeError(code, false, text != nullptr ? text : "Unknown error");
}

SystemVolumeError timeLimitPassed() {
  return SystemVolumeError(0, true, "The sound server did not answer in time");
}

// One connection to the server on a main loop of its own, closed when it goes. Every wait ends at
// the deadline.
class PulseSession {
 public:
  PulseSession(const std::optional<std::string>& server, SteadyClock::time_point deadline)
      : deadline_(deadline), loop_(pa_mainloop_new()) {
    if (loop_ == nullptr) throw serverError(PA_ERR_INTERNAL);
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Rimlo");
    if (context_ == nullptr) throw serverError(PA_ERR_INTERNAL);
    if (pa_context_connect(context_, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      throw serverError(pa_context_errno(context_));
    }
    waitUntil([this] {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) throw contextError();
      return state == PA_CONTEXT_READY;
    });
  }
  ~PulseSession() {
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_ != nullptr) pa_mainloop_free(loop_);
  }
  PulseSession(const PulseSession&) = delete;
  PulseSession& operator=(const PulseSession&) = delete;

  pa_context* context() const { return context_; }

  // Runs the loop until `done` holds (it may throw), the connection fails or the deadline passes.
  void waitUntil(const std::function<bool()>& done) {
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - SteadyClock::now());
      if (left.count() <= 0) throw timeLimitPassed();
      if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop_) < 0 ||
          pa_mainloop_dispatch(loop_) < 0) {
        throw contextError();
      }
    }
  }

  // Waits for `operation` (taken over) to complete.
  void await(pa_operation* operation, const bool& completed) {
    if (operation == nullptr) throw contextError();
    try {
      waitUntil([&] {
        if (completed) return true;
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) throw contextError();
        return false;
      });
    } catch (...) {
      pa_operation_cancel(operation);
      pa_operation_unref(operation);
      throw;
    }
    pa_operation_unref(operation);
  }

  SystemVolumeError contextError() const {
    const int code = context_ != nullptr ? pa_context_errno(context_) : PA_ERR_INTERNAL;
    return serverError(code != 0 ? code : PA_ERR_CONNECTIONTERMINATED);
  }

 private:
  const SteadyClock::time_point deadline_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

struct SinkAnswer {
  bool completed = false;
  bool found = false;
  int error = 0;
  AudioOutputDevice device;
  OutputVolume volume;
  int mute = 0;
};

void onSinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* userdata) {
  auto& answer = *static_cast<SinkAnswer*>(userdata);
  if (eol < 0) {
    answer.error = pa_context_errno(context);
    answer.completed = true;
    return;
  }
  if (eol > 0) {
    answer.completed = true;
    return;
  }
  if (info == nullptr || answer.found) return;
  answer.found = true;
  answer.device = {info->index, info->name != nullptr ? info->name : ""};
  answer.volume = {static_cast<std::uint32_t>(pa_cvolume_max(&info->volume)),
                   static_cast<std::uint32_t>(PA_VOLUME_NORM)};
  answer.mute = info->mute;
}

SinkAnswer sinkInfo(PulseSession& session, const AudioOutputDevice& device) {
  SinkAnswer answer;
  session.await(pa_context_get_sink_info_by_index(session.context(), device.index, &onSinkInfo, &answer),
                answer.completed);
  if (answer.error != 0) throw serverError(answer.error);
  if (!answer.found) throw serverError(PA_ERR_NOENTITY);
  return answer;
}

}  // namespace

PulseSystemVolume::PulseSystemVolume(std::optional<std::string> server, std::chrono::milliseconds timeLimit)
    : server_(std::move(server)), timeLimit_(timeLimit) {}

AudioOutputDevice PulseSystemVolume::defaultOutputDevice() {
  PulseSession session(server_, SteadyClock::now() + timeLimit_);
  struct ServerAnswer {
    bool completed = false;
    std::optional<std::string> sink;
  } server;
  session.await(pa_context_get_server_info(
                    session.context(),
                    [](pa_context*, const pa_server_info* info, void* userdata) {
                      auto& answer = *static_cast<ServerAnswer*>(userdata);
                      if (info != nullptr && info->default_sink_name != nullptr) answer.sink = info->default_sink_name;
                      answer.completed = true;
                    },
                    &server),
                server.completed);
  if (!server.sink || server.sink->empty()) throw serverError(PA_ERR_NOENTITY);
  SinkAnswer answer;
  session.await(pa_context_get_sink_info_by_name(session.context(), server.sink->c_str(), &onSinkInfo, &answer),
                answer.completed);
  if (answer.error != 0) throw serverError(answer.error);
  if (!answer.found) throw serverError(PA_ERR_NOENTITY);
  return answer.device;
}

OutputVolume PulseSystemVolume::volume(const AudioOutputDevice& device) {
  PulseSession session(server_, SteadyClock::now() + timeLimit_);
  return sinkInfo(session, device).volume;
}

bool PulseSystemVolume::isMuted(const AudioOutputDevice& device) {
  PulseSession session(server_, SteadyClock::now() + timeLimit_);
  return sinkInfo(session, device).mute == 1;
}

}  // namespace rimlo::platform
