/*
 * Reads the optional seed of a call, or draws one from the system. An absent seed succeeds with
 * the caller's optional untouched, so it must be passed in empty.
 */
#include "python/vec/seed_arg.h"

#include <limits>
#include <random>

#include "python/errors.h"

namespace kestrix::python::batch {

bool read_seed(PyObject* arg, std::optional<std::uint64_t>& seed) {
  if (arg == nullptr || arg == Py_None) return true;
  const auto value = to_int_in(arg, "seed", 0, std::numeric_limits<std::uint64_t>::max());
  if (!value) return false;
  seed = *value;
  return true;
}

bool read_seed_argument(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames, std::optional<std::uint64_t>& seed) {
  PyObject* arg = nullptr;
  return bind_arguments(signature, args, nargs, kwnames, &arg) && read_seed(arg, seed);
}

std::optional<std::uint64_t> device_seed() {
  return translated([] {
    std::random_device device;
    // Each draw gives 32 bits, so two fill the seed; the first is widened beforehand because
    // shifting a 32-bit value by 32 is undefined.
    return (std::uint64_t{device()} << 32) | device();
  });
}

}  // namespace kestrix::python::batch
