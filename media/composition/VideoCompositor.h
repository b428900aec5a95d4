#pragma once
#include <functional>
#include <memory>
#include <type_traits>
#include <typeindex>
#include <typeinfo>

#include "foundation/threading/Executor.h"

namespace rimlo {

class CompositionRequest;
class VideoCompositionRenderContext;

// A custom video compositor: what draws each output frame of a video composition from its
// instruction and source frames. Whoever plays, samples or exports a composition makes one from
// the composition's factory, hands it the render context before the first request and again when
// the context changes, and asks it for one frame per composition time.
//
// The entry points may be called from any thread. A request handed to startRequest() is finished
// exactly once (frame, cancelled or error), on a thread of the compositor's choosing. The base
// draws nothing: every request fails, which is what a composition built only to be inspected needs.
class VideoCompositor {
 public:
  virtual ~VideoCompositor() = default;

  // The render context the next requests draw into; the compositor keeps it.
  virtual void renderContextChanged(std::shared_ptr<VideoCompositionRenderContext> renderContext);
  // Starts drawing `request`; returns at once.
  virtual void startRequest(std::shared_ptr<CompositionRequest> request);
  // Finishes the requests not yet drawn as cancelled; later requests are drawn again.
  virtual void cancelAllPendingRequests() {}
};

// How a video composition names its custom compositor (the platform names a class): a function
// making one on an executor for its queues, with the type tag of the class it makes, which
// whoever configures the compositor checks. Plain value; `make` may be called from any thread.
struct VideoCompositorFactory {
  std::type_index type = typeid(void);
  std::function<std::unique_ptr<VideoCompositor>(Executor& queues)> make;

  // The factory of compositors of class `C`, made from the executor when `C` takes one, else
  // default-constructed.
  template <class C>
  static VideoCompositorFactory of() {
    return {typeid(C), [](Executor& queues) -> std::unique_ptr<VideoCompositor> {
              if constexpr (std::is_constructible_v<C, Executor&>) {
                return std::make_unique<C>(queues);
              } else {
                (void)queues;
                return std::make_unique<C>();
              }
            }};
  }
  // True when `compositor` is of the class this factory makes.
  bool madeBy(const VideoCompositor& compositor) const { return std::type_index(typeid(compositor)) == type; }
};

}  // namespace rimlo
