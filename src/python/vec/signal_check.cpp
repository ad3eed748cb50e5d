#include "python/vec/signal_check.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <limits>

#include "python/errors.h"
#include "python/ref.h"
#include "runtime/fork_child.h"

namespace kestrix::python::batch {

namespace {

// The ident of the main thread, and the fork count it was read under: a child forked by
// another thread has that one for its main thread. Read without the lock by any thread: the
// ident is stored before the count that vouches for it.
std::atomic<unsigned long> MAIN_IDENT{0};
std::atomic<std::uint32_t> MAIN_FORKS{std::numeric_limits<std::uint32_t>::max()};

// threading.main_thread().ident; 0 where it cannot be read, and then no thread checks, rather
// than the call failing for it.
unsigned long read_main_ident() {
  Ref threading(PyImport_ImportModule("threading"));
  Ref main(threading ? PyObject_CallMethod(threading.get(), "main_thread", nullptr) : nullptr);
  Ref ident(main ? PyObject_GetAttrString(main.get(), "ident") : nullptr);
  const unsigned long value = ident ? PyLong_AsUnsignedLong(ident.get()) : 0;
  if (PyErr_Occurred()) {
    PyErr_Clear();
    return 0;
  }
  return value;
}

bool on_main_thread(PyThreadState* thread) {
  if (PyThreadState_GetInterpreter(thread) != PyInterpreterState_Main()) return false;
  const std::uint32_t forks = kestrix::runtime::fork_count();
  if (MAIN_FORKS.load(std::memory_order_acquire) != forks) {
    MAIN_IDENT.store(read_main_ident(), std::memory_order_relaxed);
    MAIN_FORKS.store(forks, std::memory_order_release);
  }
  return MAIN_IDENT.load(std::memory_order_relaxed) == PyThread_get_thread_ident();
}

}  // namespace

SignalCheck::SignalCheck()
    : handles_signals_(on_main_thread(PyThreadState_Get())),
      spaced_(RunHandlers{PyThreadState_Get()}) {}

bool SignalCheck::RunHandlers::operator()() const {
  PyEval_RestoreThread(thread);
  const bool raised = PyErr_CheckSignals() != 0;
  PyEval_SaveThread();
  return raised;
}

// A note that cannot be added must not hide the exception it was meant to explain.
PyObject* with_stop_note(const char* format, ...) {
  PyObject* exc = take_raised_exception();
  std::va_list args;
  va_start(args, format);
  Ref note(PyUnicode_FromFormatV(format, args));
  va_end(args);
  Ref result(note ? PyObject_CallMethod(exc, "add_note", "O", note.get()) : nullptr);
  if (!result) PyErr_Clear();
  restore_raised_exception(exc);
  return nullptr;
}

}  // namespace kestrix::python::batch
