#pragma once
#include <functional>
#include <memory>
#include <typeindex>
#include <typeinfo>

namespace rimlo {

// A custom video compositor: what draws each output frame of a video composition from its
// instruction and source frames. The rendering interface is declared by the compositors' own
// layer; here it is only the type a factory makes and a composition checks.
class VideoCompositor {
 public:
  virtual ~VideoCompositor() = default;
};

// How a video composition names its custom compositor (the platform names a class): a function
// making one, with the type tag of the class it makes, which whoever configures the compositor
// checks. Plain value; `make` may be called from any thread.
struct VideoCompositorFactory {
  std::type_index type = typeid(void);
  std::function<std::unique_ptr<VideoCompositor>()> make;

  // The factory of compositors of class `C` (default-constructible).
  template <class C>
  static VideoCompositorFactory of() {
    return {typeid(C), [] { return std::make_unique<C>(); }};
  }
  // True when `compositor` is of the class this factory makes.
  bool madeBy(const VideoCompositor& compositor) const { return std::type_index(typeid(compositor)) == type; }
};

}  // namespace rimlo
