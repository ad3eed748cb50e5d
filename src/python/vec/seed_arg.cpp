#include "python/vec/seed_arg.h"

#include <random>

#include "python/errors.h"
#include "python/ref.h"

namespace kestrix::python::batch {

bool read_seed(PyObject* arg, std::optional<std::uint64_t>& seed) {
  if (arg == Py_None) return true;
  Ref index(PyNumber_Index(arg));
  if (!index) return false;
  const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  seed = value;
  return true;
}

bool read_seed_argument(PyObject* args, PyObject* kwargs, const char* format,
                        std::optional<std::uint64_t>& seed) {
  static const char* keywords[] = {"seed", nullptr};
  PyObject* seed_arg = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &seed_arg)) {
    return false;
  }
  return read_seed(seed_arg, seed);
}

std::optional<std::uint64_t> device_seed() {
  return translated([] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) | device();
  });
}

}  // namespace kestrix::python::batch
