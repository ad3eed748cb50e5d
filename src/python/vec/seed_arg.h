// The optional `seed` argument of the batch classes: None or an integer in 0 .. 2**64 - 1.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>

namespace kestrix::python::batch {

// Reads `arg`: None leaves `seed` empty. False with the errors of to_int_in set when it is not
// an integer in range.
bool read_seed(PyObject* arg, std::optional<std::uint64_t>& seed);
// Reads the one optional argument `seed` of a method, by position or keyword; `format` is the
// PyArg format with the method's name ("|O:reset").
bool read_seed_argument(PyObject* args, PyObject* kwargs, const char* format,
                        std::optional<std::uint64_t>& seed);
// A seed from the system's random device, for a batch made without one; empty with an error
// set on failure.
std::optional<std::uint64_t> device_seed();

}  // namespace kestrix::python::batch
