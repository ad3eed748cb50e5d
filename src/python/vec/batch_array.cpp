/*
 * Wraps memory owned by a batch in a small Python object with the buffer protocol, and hands it
 * out as a memoryview. new_batch_view fills a BatchArray with the pointer, shape and C-order
 * strides, get_buffer lends these to each consumer, and dealloc runs the ViewGone callback when
 * the last of them lets go. The callback runs once for each call of new_batch_view that is given
 * one, whether or not the view could be made.
 */
#include "python/vec/batch_array.h"

#include <algorithm>
#include <array>

#include "python/cast.h"
#include "python/once.h"
#include "python/ref.h"

namespace kestrix::python::batch {

namespace {

constexpr std::size_t MAX_DIMS = 5;

// The shape and strides live inside the object because exported Py_buffers point straight at them;
// view->obj keeps the object alive for as long as such a pointer is in use.
struct BatchArray {
  PyObject ob_base;
  PyObject* owner;  // strong reference: the batch whose memory `data` is
  ViewGone gone;
  void* data;
  const char* format;
  Py_ssize_t itemsize;
  Py_ssize_t length;  // in bytes
  int ndim;
  std::array<Py_ssize_t, MAX_DIMS> shape;
  std::array<Py_ssize_t, MAX_DIMS> strides;
};

BatchArray* as_array(PyObject* obj) { return reinterpret_cast<BatchArray*>(obj); }

int get_buffer(PyObject* obj, Py_buffer* view, int flags) {
  auto* self = as_array(obj);
  if ((flags & PyBUF_WRITABLE) != 0) {
    PyErr_SetString(PyExc_BufferError, "The arrays of a VecKestrix are read-only");
    view->obj = nullptr;
    return -1;
  }
  // Without a request for the shape the consumer reads plain bytes: one dimension, no format.
  const bool shaped = (flags & PyBUF_ND) != 0;
  view->buf = self->data;
  view->obj = Py_NewRef(obj);
  view->len = self->length;
  view->readonly = 1;
  view->itemsize = shaped ? self->itemsize : 1;
  view->format = shaped && (flags & PyBUF_FORMAT) != 0 ? const_cast<char*>(self->format) : nullptr;
  view->ndim = shaped ? self->ndim : 1;
  view->shape = shaped ? self->shape.data() : nullptr;
  // PyBUF_STRIDES contains the PyBUF_ND bit, so the whole mask is compared: a request for the
  // shape alone must not count as one for strides.
  view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? self->strides.data() : nullptr;
  view->suboffsets = nullptr;
  view->internal = nullptr;
  return 0;
}

void dealloc(PyObject* obj) {
  PyTypeObject* type = Py_TYPE(obj);
  auto* self = as_array(obj);
  // Runs before the owner's reference is dropped, since the callback uses the owner and this may
  // be the last reference to it.
  if (self->gone != nullptr) self->gone(self->owner);
  Py_DECREF(self->owner);
  type->tp_free(obj);
  // Instances of a heap type hold a reference to their type, which is given back only after
  // tp_free has used it.
  Py_DECREF(type);
}

PyType_Slot SLOTS[] = {
    {Py_tp_doc, const_cast<char*>("A read-only array of a VecKestrix, for memoryview and numpy.")},
    {Py_tp_dealloc, as_slot(dealloc)},
    {Py_bf_getbuffer, as_slot(get_buffer)},
    {0, nullptr},
};

PyType_Spec TYPE_SPEC = {
    "kestrix_rl._vec.BatchArray",
    sizeof(BatchArray),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    SLOTS,
};

constinit ProcessObject TYPE;

}  // namespace

PyObject* new_batch_view(PyObject* owner, const void* data, const char* format, Py_ssize_t itemsize,
                         std::initializer_list<Py_ssize_t> shape, ViewGone gone) {
  auto* type =
      reinterpret_cast<PyTypeObject*>(TYPE.get([] { return PyType_FromSpec(&TYPE_SPEC); }));
  Ref obj(type == nullptr ? nullptr : type->tp_alloc(type, 0));
  if (!obj) {
    // No object exists whose dealloc could do this. From the assignment of self->gone on, dealloc
    // makes the call, also when the memoryview cannot be made.
    if (gone != nullptr) gone(owner);
    return nullptr;
  }
  auto* self = as_array(obj.get());
  self->owner = Py_NewRef(owner);
  self->gone = gone;
  self->data = const_cast<void*>(data);
  self->format = format;
  self->itemsize = itemsize;
  self->ndim = static_cast<int>(std::min(shape.size(), MAX_DIMS));
  std::copy_n(shape.begin(), self->ndim, self->shape.begin());
  Py_ssize_t stride = itemsize;
  // Goes from the last dimension to the first: the shape {games, 3, 4} of 4-byte floats gives the
  // strides 48, 16 and 4, and leaves games * 48 as the length in bytes.
  for (int d = self->ndim; d-- > 0;) {
    self->strides[d] = stride;
    stride *= self->shape[d];
  }
  self->length = stride;
  // The memoryview takes its own reference to the object; the one held by obj ends with this
  // function.
  return PyMemoryView_FromObject(obj.get());
}

}  // namespace kestrix::python::batch
