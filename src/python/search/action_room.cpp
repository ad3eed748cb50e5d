/*
 * Grows by replacing the bytearray rather than resizing it, and copies nothing over, so entries
 * written before a growth are no longer found through data().
 */
#include "python/search/action_room.h"

#include <algorithm>
#include <utility>

namespace kestrix::python::search {

bool ActionRoom::reserve(std::size_t actions) {
  if (holds(actions)) return true;
  const std::size_t wanted = std::max({actions, 2 * capacity_, std::size_t{1}});
  if (wanted > static_cast<std::size_t>(PY_SSIZE_T_MAX) / sizeof(std::uint16_t)) {
    PyErr_NoMemory();
    return false;
  }
  Ref array(PyByteArray_FromStringAndSize(
      nullptr, static_cast<Py_ssize_t>(wanted * sizeof(std::uint16_t))));
  if (!array) return false;
  view_.reset();
  array_ = std::move(array);
  // Reset until the new buffer is held, so a failure below leaves no stale pointer and holds()
  // false for any positive count.
  capacity_ = 0;
  data_ = nullptr;
  view_.emplace();
  if (!view_->get(array_.get(), PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS)) return false;
  data_ = static_cast<std::uint16_t*>(view_->view().buf);
  capacity_ = wanted;
  return true;
}

}  // namespace kestrix::python::search
