// Ctrl-C for the long calls of the batch classes. Such a call runs without the interpreter lock
// and in pieces (vec/pieces.h); between them a SignalCheck takes the lock back for a moment and
// runs Python's signal handlers, so that SIGINT stops the call with KeyboardInterrupt. What a
// handler raises stays set while the call ends its piece, and is raised when it returns, with a
// note saying how far the call came.
#pragma once

#include <Python.h>

#include "runtime/pieces.h"

namespace kestrix::python::batch {

class SignalCheck {
 public:
  // Made with the lock held, by the thread about to release it for the call.
  SignalCheck();
  SignalCheck(const SignalCheck&) = delete;
  SignalCheck& operator=(const SignalCheck&) = delete;

  // What the call asks between its pieces. Only the main thread of the main interpreter runs
  // signal handlers; on any other thread the check is empty and never takes the lock back,
  // which would end a daemon thread on the spot while the interpreter exits.
  kestrix::runtime::StopCheck check() {
    return handles_signals_ ? kestrix::runtime::StopCheck(spaced_) : kestrix::runtime::StopCheck();
  }

 private:
  // Runs the handlers; true where one raised. Called without the lock, on the thread that
  // made the check.
  struct RunHandlers {
    PyThreadState* thread;
    bool operator()() const;
  };

  bool handles_signals_;
  kestrix::runtime::SpacedCheck<RunHandlers> spaced_;
};

// Adds the note "<text>" to the raised exception; returns null, for the caller to return.
PyObject* with_stop_note(const char* format, ...);

}  // namespace kestrix::python::batch
