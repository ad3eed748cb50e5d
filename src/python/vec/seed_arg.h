// The optional `seed` argument of the batch classes: None or an integer in 0 .. 2**64 - 1.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>

#include "python/args.h"

namespace kestrix::python::batch {

// Reads `arg`: None, or null for an argument not given, leaves `seed` empty. False with the
// errors of to_int_in set when it is not an integer in range.
bool read_seed(PyObject* arg, std::optional<std::uint64_t>& seed);
// Binds and reads the one optional argument `seed` of a method, by position or keyword; the
// signature names the method and its one parameter.
bool read_seed_argument(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames, std::optional<std::uint64_t>& seed);
// A seed from the system's random device, for a batch made without one; empty with an error
// set on failure.
std::optional<std::uint64_t> device_seed();

}  // namespace kestrix::python::batch
