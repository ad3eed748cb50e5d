// Binding of call arguments to parameters and their conversion to engine values. Every failure
// raises a Python error and returns false or an empty result; the texts are those a Python
// function with the same signature would give, save that "takes N positional arguments" keeps
// its plural for one.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

namespace kestrix::python {

// Another keyword for params[param], a name it had before, which callers may still give.
struct Alias {
  const char* name;
  std::size_t param;
};

// A member's parameters, in order: the first `required` must be given, and the first
// `positional` may be given by position or keyword, the others by keyword only (required is at
// most positional). By default every parameter is required and positional.
struct Signature {
  static constexpr std::size_t ALL = std::numeric_limits<std::size_t>::max();
  const char* full_name;  // "PyKestrix.step()": how error texts name the member
  std::span<const char* const> params;
  std::size_t required = ALL;
  std::size_t positional = ALL;
  std::span<const Alias> aliases = {};
};

// Binds the arguments of a METH_FASTCALL | METH_KEYWORDS call: on success out[i] is the
// argument (borrowed) for params[i], or null for an optional parameter not given.
bool bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** out);
// The same for a call given as an argument tuple and a keyword dictionary (or null), as a
// constructor is.
bool bind_arguments(const Signature& signature, PyObject* args, PyObject* kwargs,
                    PyObject** out);

// Binds the argument tuple and keyword dictionary of a constructor call that takes nothing.
bool bind_no_arguments(const char* full_name, PyObject* args, PyObject* kwargs);

// Conversions of the argument for parameter `name`. A failure keeps its own exception and gets
// the note "while processing '<name>'".
std::optional<std::uint32_t> to_uint32(PyObject* obj, const char* name);
std::optional<std::size_t> to_size(PyObject* obj, const char* name);
// An integer argument of the batch and search modules, the same rule as the package's
// kestrix_rl.integers.checked_int: an int or an object with __index__ (numpy's integers among
// them) but never a bool, else TypeError "<name> must be an int, not <repr>"; in low..high, else
// ValueError "<name> must be <low>..<high>, not <n>" ("at least <low>" with no upper bound, and
// 2**64 - 1 as the upper bound of a value past it). These failures carry no note: the text names
// the parameter.
std::optional<std::uint64_t> to_int_in(PyObject* obj, const char* name, std::uint64_t low,
                                       std::optional<std::uint64_t> high = std::nullopt);
// The first half of that rule: `obj` as an int (a new reference), or null with its TypeError.
PyObject* to_int(PyObject* obj, const char* name);
// Borrows the UTF-8 text of a str; valid as long as `obj` lives.
std::optional<std::string_view> to_text(PyObject* obj, const char* name);
// Borrows the contents of a bytes object in place; valid as long as `obj` lives.
std::optional<std::span<const std::uint8_t>> to_byte_string(PyObject* obj, const char* name);

}  // namespace kestrix::python
