/*
 * Opens a Python buffer of integers once, checks its format, item size and dimensions, and then
 * reads its entries in place through a base pointer and a byte stride. The public open overloads
 * and open_flags all go through the private open, which sets the length, stride and signedness
 * that the readers rely on, so nothing may be read before an open has returned true. read and
 * read_flags copy the entries into plain arrays, while item goes back to the buffer for a single
 * entry's own value.
 */
#include "python/vec/action_buffer.h"

#include <cstring>
#include <limits>
#include <string_view>

namespace kestrix::python::batch {

namespace {

// The codes decide only the signedness; the width comes from the buffer's itemsize, since a code
// such as "l" is 4 bytes on some platforms and 8 on others.
constexpr std::string_view SIGNED_CODES = "bhilqn";
constexpr std::string_view UNSIGNED_CODES = "BHILQN";
constexpr std::uint32_t NO_ACTION = std::numeric_limits<std::uint32_t>::max();

// The integer code of a one-item format such as "q", "<i" or "@H" (or "?" with `bools`), or 0
// for any other format.
char integer_code(const char* format, bool bools) {
  std::string_view f = format != nullptr ? format : "B";
  // A prefix that native_order refuses stays in place, so the format is still two characters long
  // and gets 0 below.
  if (f.size() == 2 && native_order(f[0])) f.remove_prefix(1);
  if (f.size() != 1) return 0;
  const char code = f[0];
  const bool known = SIGNED_CODES.find(code) != std::string_view::npos ||
                     UNSIGNED_CODES.find(code) != std::string_view::npos ||
                     (bools && code == '?');
  return known ? code : 0;
}

// Copies the bytes instead of dereferencing a T pointer, because an entry of a strided buffer need
// not be aligned for T.
template <class T>
T load(const char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The entry at `at` as a 64-bit value of the buffer's signedness.
std::int64_t load_signed(const char* at, Py_ssize_t size) {
  switch (size) {
    case 1:
      return load<std::int8_t>(at);
    case 2:
      return load<std::int16_t>(at);
    case 4:
      return load<std::int32_t>(at);
    // open lets through only the sizes 1, 2, 4 and 8, so 8 is what is left here.
    default:
      return load<std::int64_t>(at);
  }
}

// Widens without a sign: the byte 0xFF gives 255 here and -1 in load_signed.
std::uint64_t load_unsigned(const char* at, Py_ssize_t size) {
  switch (size) {
    case 1:
      return load<std::uint8_t>(at);
    case 2:
      return load<std::uint16_t>(at);
    case 4:
      return load<std::uint32_t>(at);
    default:
      return load<std::uint64_t>(at);
  }
}

}  // namespace

bool ActionBuffer::open(PyObject* obj, const char* name) { return open(obj, name, false); }

bool ActionBuffer::open(PyObject* obj, const char* name, bool bools) {
  const char* kind = bools ? "integers or bools" : "integers";
  if (!PyObject_CheckBuffer(obj)) {
    PyErr_Format(PyExc_TypeError, "%s must be a buffer of %s, such as a numpy array, not '%.200s'",
                 name, kind, Py_TYPE(obj)->tp_name);
    return false;
  }
  if (!buffer_.get(obj, PyBUF_RECORDS_RO)) return false;
  const Py_buffer& view = buffer_.view();
  const char code = integer_code(view.format, bools);
  const Py_ssize_t size = view.itemsize;
  // Also keeps a zero itemsize away from the division that works out the length.
  if (code == 0 || (size != 1 && size != 2 && size != 4 && size != 8)) {
    PyErr_Format(PyExc_TypeError, "%s must be %s, not of buffer format '%s'", name, kind,
                 view.format != nullptr ? view.format : "B");
    return false;
  }
  is_signed_ = SIGNED_CODES.find(code) != std::string_view::npos;
  // Refuses zero dimensions too, so that shape[0] and strides[0] exist below.
  if (view.ndim != 1) {
    PyErr_Format(PyExc_ValueError, "%s must have one dimension, not %d", name, view.ndim);
    return false;
  }
  // An exporter may leave out what the request allows it to: no shape means the whole buffer
  // in items, no strides means C-contiguous (ctypes arrays give none).
  length_ = view.shape != nullptr ? view.shape[0] : view.len / size;
  // The stride may be negative: an int32 numpy array sliced [::-2] has stride -8, with buf at its
  // first entry, so base + i * stride still finds entry i.
  stride_ = view.strides != nullptr ? view.strides[0] : size;
  return true;
}

bool ActionBuffer::open(PyObject* obj, std::size_t count) {
  if (!open(obj, "actions")) return false;
  if (length() != count) {
    PyErr_Format(PyExc_ValueError, "actions must hold one action per game, %zu, not %zd", count,
                 length_);
    return false;
  }
  return true;
}

bool ActionBuffer::open_flags(PyObject* obj, const char* name, std::size_t count) {
  if (!open(obj, name, true)) return false;
  if (length() != count) {
    PyErr_Format(PyExc_ValueError, "%s must hold one flag per game, %zu, not %zd", name, count,
                 length_);
    return false;
  }
  return true;
}

void ActionBuffer::read_flags(std::uint8_t* out) const {
  const Py_buffer& view = buffer_.view();
  const auto* base = static_cast<const char*>(view.buf);
  for (Py_ssize_t i = 0; i < length_; ++i) {
    // Only zero or not matters, so signed entries are read as unsigned too: a -1 byte reads as 255
    // and gives 1.
    out[i] = load_unsigned(base + i * stride_, view.itemsize) != 0;
  }
}

void ActionBuffer::read(std::uint32_t* out) const {
  const Py_buffer& view = buffer_.view();
  const auto* base = static_cast<const char*>(view.buf);
  for (Py_ssize_t i = 0; i < length_; ++i) {
    const char* at = base + i * stride_;
    if (is_signed_) {
      const std::int64_t v = load_signed(at, view.itemsize);
      // Compared in 64 bits before narrowing, so that 4294967296 becomes NO_ACTION and does not
      // wrap round to index 0; -1 becomes NO_ACTION as well.
      out[i] = v < 0 || v > NO_ACTION ? NO_ACTION : static_cast<std::uint32_t>(v);
    } else {
      const std::uint64_t v = load_unsigned(at, view.itemsize);
      out[i] = v > NO_ACTION ? NO_ACTION : static_cast<std::uint32_t>(v);
    }
  }
}

// Reads the buffer itself, so an error can show the caller's -1 where read wrote NO_ACTION. i is
// not checked and must be below length().
PyObject* ActionBuffer::item(std::size_t i) const {
  const Py_buffer& view = buffer_.view();
  const char* at = static_cast<const char*>(view.buf) + static_cast<Py_ssize_t>(i) * stride_;
  if (is_signed_) return PyLong_FromLongLong(load_signed(at, view.itemsize));
  return PyLong_FromUnsignedLongLong(load_unsigned(at, view.itemsize));
}

}  // namespace kestrix::python::batch
