// A Python object made once per process, by the first caller that needs it, and kept until the
// process ends (the type objects, the internal-error type, interned names).
#pragma once

#include <Python.h>

#include <atomic>
#include <mutex>

namespace kestrix::python {

class ProcessObject {
 public:
  constexpr ProcessObject() = default;
  ProcessObject(const ProcessObject&) = delete;
  ProcessObject& operator=(const ProcessObject&) = delete;

  // The object, made by `create` (a new reference, or null with an error set) if it does not
  // exist yet. A failed creation leaves nothing behind, so the next caller tries again.
  template <class Create>
  PyObject* get(Create create) noexcept {
    if (PyObject* obj = object_.load(std::memory_order_acquire)) return obj;
    return create_once(create);
  }

 private:
  // Creating runs Python code, during which the creating thread may hand the interpreter lock
  // to another thread (or, without a global lock, wait for a pause of all threads): a thread
  // that waits here must not hold the lock, or the two would wait for each other.
  template <class Create>
  PyObject* create_once(Create create) noexcept {
    std::unique_lock lock(mutex_, std::defer_lock);
    PyThreadState* detached = PyEval_SaveThread();
    lock.lock();
    PyEval_RestoreThread(detached);
    if (PyObject* obj = object_.load(std::memory_order_acquire)) return obj;
    PyObject* obj = create();
    if (obj != nullptr) object_.store(obj, std::memory_order_release);
    return obj;
  }

  std::atomic<PyObject*> object_{nullptr};
  std::mutex mutex_;
};

}  // namespace kestrix::python
