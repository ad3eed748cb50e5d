// Storage for a process-wide value that is built on first use and never destroyed. A batch steps
// without the interpreter lock, so a step (and its worker threads) may still be reading such a
// value while the exiting interpreter runs the process's exit handlers: a plain function-local
// static would be destroyed under it. This storage registers no exit handler.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace kestrix {

template <class T>
class NeverDestroyed {
 public:
  template <class... Args>
  explicit NeverDestroyed(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  const T& get() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

static_assert(std::is_trivially_destructible_v<NeverDestroyed<std::pair<int, int>>>);

}  // namespace kestrix
