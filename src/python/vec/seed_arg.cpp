#include "python/vec/seed_arg.h"

#include <limits>
#include <random>

#include "python/args.h"
#include "python/errors.h"

namespace kestrix::python::batch {

bool read_seed(PyObject* arg, std::optional<std::uint64_t>& seed) {
  if (arg == Py_None) return true;
  const auto value = to_int_in(arg, "seed", 0, std::numeric_limits<std::uint64_t>::max());
  if (!value) return false;
  seed = *value;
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
