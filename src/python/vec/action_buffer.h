// The actions argument of VecKestrix.step, the ids and actions of send, and the held games of
// SeatKestrix.step: any object with the buffer protocol holding integers (or bools for flags) (a numpy array of any integer dtype, an array.array, a
// ctypes array, bytes...), strided or not. The buffer is held, not copied, until the object is
// destroyed.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "python/buffer_view.h"

namespace kestrix::python::batch {

class ActionBuffer {
 public:
  // Takes the buffer of `obj`, the argument `name`, and checks that it is one dimension of
  // integers; false with TypeError (not a buffer of integers) or ValueError (wrong shape)
  // raised otherwise.
  bool open(PyObject* obj, const char* name);
  // As open(obj, "actions"), for one action per game of `count` games.
  bool open(PyObject* obj, std::size_t count);
  // As open(obj, name), for one flag per game of `count` games: integers or bools.
  bool open_flags(PyObject* obj, const char* name, std::size_t count);
  std::size_t length() const { return static_cast<std::size_t>(length_); }
  // Writes every entry as an unsigned 32-bit index; a value outside that range becomes
  // 0xFFFFFFFF, which is no action index or game index either.
  void read(std::uint32_t* out) const;
  // Writes every entry as 1 where it is not zero, else 0.
  void read_flags(std::uint8_t* out) const;
  // Entry i as a new Python int, for error texts.
  PyObject* item(std::size_t i) const;

 private:
  bool open(PyObject* obj, const char* name, bool bools);

  BufferView buffer_;
  Py_ssize_t length_ = 0;  // entries
  Py_ssize_t stride_ = 0;  // bytes from one entry to the next
  bool is_signed_ = false;
};

}  // namespace kestrix::python::batch
