/*
 * Checks and holds the caller's arrays, then hands out raw row pointers into them. open() pairs
 * with rows() and open_legal() with legal_rows(): the opening call must have succeeded first,
 * because a buffer that was never taken has a null pointer. The pointers are valid only while this
 * object holds the buffers.
 */
#include "python/search/leaf_buffers.h"

#include <cstdint>

namespace kestrix::python::search {

namespace {

bool take(BufferView& view, PyObject* obj, std::size_t bytes, const char* name) {
  if (!view.get(obj, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS)) return false;
  // Only the total byte length is compared, not the shape or item type: 3 rows of movers need 24
  // bytes, however they are arranged.
  if (static_cast<std::size_t>(view.view().len) < bytes) {
    PyErr_Format(PyExc_ValueError, "%s has room for fewer rows than there are roots", name);
    return false;
  }
  return true;
}

}  // namespace

bool LeafBuffers::open(PyObject* planes, PyObject* masks, PyObject* movers, std::size_t rows) {
  // The first failure ends the chain with its error set; buffers taken before it stay held until
  // this object is destroyed.
  return take(planes_, planes, rows * kernels::PLANES_PER_GAME, "planes") &&
         take(masks_, masks, rows * MASK_SIZE, "masks") &&
         take(movers_, movers, rows * sizeof(std::int64_t), "movers");
}

bool LeafBuffers::open_legal(PyObject* planes, PyObject* pieces, PyObject* movers,
                             PyObject* offsets, std::size_t rows) {
  return take(planes_, planes, rows * kernels::PLANES_PER_GAME, "planes") &&
         take(pieces_, pieces, rows * kernels::PIECES_PER_GAME, "pieces") &&
         take(movers_, movers, rows * sizeof(std::int64_t), "movers") &&
         take(offsets_, offsets, (rows + 1) * sizeof(std::int64_t), "offsets");
}

LegalRows LeafBuffers::legal_rows(kernels::WritePlanes write_planes,
                                  kernels::WritePieces write_pieces) const {
  return {static_cast<std::uint8_t*>(planes_.view().buf),
          static_cast<std::uint8_t*>(pieces_.view().buf),
          static_cast<std::int64_t*>(movers_.view().buf),
          static_cast<std::int64_t*>(offsets_.view().buf),
          nullptr,
          write_planes,
          write_pieces};
}

LeafRows LeafBuffers::rows(kernels::WritePlanes write_planes) const {
  return {static_cast<std::uint8_t*>(planes_.view().buf),
          static_cast<std::uint8_t*>(masks_.view().buf),
          static_cast<std::int64_t*>(movers_.view().buf), write_planes};
}

}  // namespace kestrix::python::search
