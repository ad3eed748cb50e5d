#include "python/vec/action_buffer.h"

#include <bit>
#include <cstring>
#include <limits>
#include <string_view>

namespace kestrix::python::batch {

namespace {

constexpr std::string_view SIGNED_CODES = "bhilqn";
constexpr std::string_view UNSIGNED_CODES = "BHILQN";
constexpr std::uint32_t NO_ACTION = std::numeric_limits<std::uint32_t>::max();

// Whether the struct-module byte order prefix of `format` (if any) means this machine's order.
bool native_order(char prefix) {
  switch (prefix) {
    case '@':
    case '=':
      return true;
    case '<':
      return std::endian::native == std::endian::little;
    case '>':
    case '!':
      return std::endian::native == std::endian::big;
    default:
      return false;
  }
}

// The integer code of a one-item format such as "q", "<i" or "@H", or 0 for any other format.
char integer_code(const char* format) {
  std::string_view f = format != nullptr ? format : "B";
  if (f.size() == 2 && native_order(f[0])) f.remove_prefix(1);
  if (f.size() != 1) return 0;
  const char code = f[0];
  const bool known = SIGNED_CODES.find(code) != std::string_view::npos ||
                     UNSIGNED_CODES.find(code) != std::string_view::npos;
  return known ? code : 0;
}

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
    default:
      return load<std::int64_t>(at);
  }
}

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

bool ActionBuffer::open(PyObject* obj, const char* name) {
  if (!PyObject_CheckBuffer(obj)) {
    PyErr_Format(PyExc_TypeError,
                 "%s must be a buffer of integers, such as a numpy array, not '%.200s'", name,
                 Py_TYPE(obj)->tp_name);
    return false;
  }
  if (PyObject_GetBuffer(obj, &view_, PyBUF_RECORDS_RO) < 0) return false;
  open_ = true;
  const char code = integer_code(view_.format);
  const Py_ssize_t size = view_.itemsize;
  if (code == 0 || (size != 1 && size != 2 && size != 4 && size != 8)) {
    PyErr_Format(PyExc_TypeError, "%s must be integers, not of buffer format '%s'", name,
                 view_.format != nullptr ? view_.format : "B");
    return false;
  }
  is_signed_ = SIGNED_CODES.find(code) != std::string_view::npos;
  if (view_.ndim != 1) {
    PyErr_Format(PyExc_ValueError, "%s must have one dimension, not %d", name, view_.ndim);
    return false;
  }
  // An exporter may leave out what the request allows it to: no shape means the whole buffer
  // in items, no strides means C-contiguous (ctypes arrays give none).
  length_ = view_.shape != nullptr ? view_.shape[0] : view_.len / size;
  stride_ = view_.strides != nullptr ? view_.strides[0] : size;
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

void ActionBuffer::read(std::uint32_t* out) const {
  const auto* base = static_cast<const char*>(view_.buf);
  for (Py_ssize_t i = 0; i < length_; ++i) {
    const char* at = base + i * stride_;
    if (is_signed_) {
      const std::int64_t v = load_signed(at, view_.itemsize);
      out[i] = v < 0 || v > NO_ACTION ? NO_ACTION : static_cast<std::uint32_t>(v);
    } else {
      const std::uint64_t v = load_unsigned(at, view_.itemsize);
      out[i] = v > NO_ACTION ? NO_ACTION : static_cast<std::uint32_t>(v);
    }
  }
}

PyObject* ActionBuffer::item(std::size_t i) const {
  const char* at = static_cast<const char*>(view_.buf) + static_cast<Py_ssize_t>(i) * stride_;
  if (is_signed_) return PyLong_FromLongLong(load_signed(at, view_.itemsize));
  return PyLong_FromUnsignedLongLong(load_unsigned(at, view_.itemsize));
}

}  // namespace kestrix::python::batch
