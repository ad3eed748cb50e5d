/*
 * Binds the arguments of a Python call to the parameters of a Signature and converts single
 * objects to C++ values, with errors worded like Python's own. Binding fills an array of borrowed
 * pointers, one slot per parameter: positional arguments first, then keywords, then a check that
 * the required slots are filled. Converters then take one slot each together with its name for the
 * error text. A failure is reported as false, null or an empty optional with a Python exception
 * raised.
 */
#include "python/args.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "python/errors.h"
#include "python/once.h"
#include "python/ref.h"

namespace kestrix::python {

namespace {

constinit ProcessObject ADD_NOTE_NAME;

PyObject* add_note_name() {
  return ADD_NOTE_NAME.get([] { return PyUnicode_InternFromString("add_note"); });
}

// Adds "while processing '<name>'" to the raised exception. A failure to add it must not hide
// the error it was meant to explain, so it is dropped.
void add_processing_note(const char* name) {
  // The exception is set aside while the note is made, because Python code must not be called with
  // one pending and the PyErr_Clear below must drop only a failure of the note.
  PyObject* exc = take_raised_exception();
  Ref note(PyUnicode_FromFormat("while processing '%s'", name));
  PyObject* method = note ? add_note_name() : nullptr;
  Ref result(method != nullptr ? PyObject_CallMethodOneArg(exc, method, note.get()) : nullptr);
  // A failure at any step above leaves result null, so this one test covers them all.
  if (!result) PyErr_Clear();
  restore_raised_exception(exc);
}

// A count beyond the parameter list is cut to its length, so the loops over required slots never
// run past the end of out[].
std::size_t required_count(const Signature& signature) {
  return std::min(signature.required, signature.params.size());
}

std::size_t positional_count(const Signature& signature) {
  return std::min(signature.positional, signature.params.size());
}

// "takes 2 positional arguments" where all are required, Python's "takes from 0 to 2" where
// some are optional.
void raise_too_many_positional(const Signature& signature, Py_ssize_t given) {
  const std::size_t required = required_count(signature);
  const std::size_t positional = positional_count(signature);
  const char* verb = given == 1 ? "was" : "were";
  if (required == positional) {
    PyErr_Format(PyExc_TypeError, "%s takes %zu positional arguments but %zd %s given",
                 signature.full_name, positional, given, verb);
  } else {
    PyErr_Format(PyExc_TypeError, "%s takes from %zu to %zu positional arguments but %zd %s given",
                 signature.full_name, required, positional, given, verb);
  }
}

void raise_unexpected_keyword(const char* full_name, PyObject* keyword) {
  PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", full_name, keyword);
}

// The separator before the k-th of `count` names: "'a'", "'a' and 'b'", "'a', 'b', and 'c'".
const char* name_separator(std::size_t k, std::size_t count) {
  if (k == 0) return "";
  // Two names take no comma, so this must come before the test for the last name, which would give
  // ", and ".
  if (count == 2) return " and ";
  return k + 1 == count ? ", and " : ", ";
}

// The missing names are counted before any is written, since the separators and the plural depend
// on the total.
void raise_missing(const Signature& signature, PyObject* const* out) {
  const std::size_t required = required_count(signature);
  std::size_t count = 0;
  for (std::size_t i = 0; i < required; ++i) count += out[i] == nullptr;
  const auto names = translated([&] {
    std::string names;
    std::size_t k = 0;
    for (std::size_t i = 0; i < required; ++i) {
      if (out[i] != nullptr) continue;
      names += name_separator(k++, count);
      names += '\'';
      names += signature.params[i];
      names += '\'';
    }
    return names;
  });
  if (!names) return;
  PyErr_Format(PyExc_TypeError, "%s missing %zu required positional %s: %s", signature.full_name,
               count, count == 1 ? "argument" : "arguments", names->c_str());
}

// The position of the parameter named `keyword`, or one of its aliases, or params.size() when
// there is none.
std::size_t param_index(const Signature& signature, PyObject* keyword) {
  std::size_t i = 0;
  while (i < signature.params.size() &&
         PyUnicode_CompareWithASCIIString(keyword, signature.params[i]) != 0) {
    ++i;
  }
  if (i < signature.params.size()) return i;
  // An alias yields the index of its real parameter, so passing both spellings fills one slot
  // twice and is refused by bind_keyword.
  for (const Alias& alias : signature.aliases) {
    if (PyUnicode_CompareWithASCIIString(keyword, alias.name) == 0) return alias.param;
  }
  return i;
}

void raise_cast_error(PyObject* obj, const char* target) {
  if (obj == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", target);
    return;
  }
  Ref qualname(PyType_GetQualName(Py_TYPE(obj)));
  // The failed lookup of the type's name has raised its own exception, which stands in place of
  // the cast error.
  if (!qualname) return;
  PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", qualname.get(), target);
}

// An int (or an object with __index__) in 0..max. Negative values and values of 2**64 or more
// keep the interpreter's own OverflowError texts.
std::optional<unsigned long long> to_unsigned(PyObject* obj, unsigned long long max) {
  Ref index;
  // A bool is an int subclass and passes here, so True converts to 1; to_int is the stricter way
  // in.
  if (!PyLong_Check(obj)) {
    index = Ref(PyNumber_Index(obj));
    if (!index) return std::nullopt;
    obj = index.get();
  }
  const unsigned long long value = PyLong_AsUnsignedLongLong(obj);
  // The all-ones value is both the error mark and the valid result for 2**64 - 1, so only a
  // pending exception tells them apart.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
  if (value > max) {
    PyErr_SetString(PyExc_OverflowError, "number too large to fit in target type");
    return std::nullopt;
  }
  return value;
}

// Fills out[] from the positional arguments, and with null past them.
bool bind_positional(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                     PyObject** out) {
  if (static_cast<std::size_t>(nargs) > positional_count(signature)) {
    raise_too_many_positional(signature, nargs);
    return false;
  }
  for (std::size_t i = 0; i < signature.params.size(); ++i) {
    // Every slot is written, null included, because the later steps read null as "not given yet".
    // The pointers are borrowed from the caller's arguments.
    out[i] = static_cast<Py_ssize_t>(i) < nargs ? args[i] : nullptr;
  }
  return true;
}

bool bind_keyword(const Signature& signature, PyObject* keyword, PyObject* value,
                  PyObject** out) {
  const std::size_t i = param_index(signature, keyword);
  if (i == signature.params.size()) {
    raise_unexpected_keyword(signature.full_name, keyword);
    return false;
  }
  // The slot was filled by position or by an earlier keyword, as in f(1, a=2) where a is the first
  // parameter.
  if (out[i] != nullptr) {
    PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", signature.full_name,
                 signature.params[i]);
    return false;
  }
  out[i] = value;
  return true;
}

// Optional parameters that were not given stay null, and their defaults are left to the caller.
bool all_required(const Signature& signature, PyObject* const* out) {
  for (std::size_t i = 0; i < required_count(signature); ++i) {
    if (out[i] == nullptr) {
      raise_missing(signature, out);
      return false;
    }
  }
  return true;
}

}  // namespace

// The vectorcall form: the keyword values follow the positional ones in args, so the k-th name of
// kwnames goes with args[nargs + k]. On failure out[] may be partly filled.
bool bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** out) {
  if (!bind_positional(signature, args, nargs, out)) return false;
  const Py_ssize_t num_keywords = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < num_keywords; ++k) {
    if (!bind_keyword(signature, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], out)) return false;
  }
  return all_required(signature, out);
}

// The tuple and dict form, where kwargs may be null. It binds in the same order as the other
// overload, as the positional step also clears the slots that keywords fill.
bool bind_arguments(const Signature& signature, PyObject* args, PyObject* kwargs,
                    PyObject** out) {
  if (!bind_positional(signature, PySequence_Fast_ITEMS(args), PyTuple_GET_SIZE(args), out)) {
    return false;
  }
  Py_ssize_t pos = 0;
  PyObject* keyword = nullptr;
  PyObject* value = nullptr;
  while (kwargs != nullptr && PyDict_Next(kwargs, &pos, &keyword, &value)) {
    if (!bind_keyword(signature, keyword, value, out)) return false;
  }
  return all_required(signature, out);
}

// With no parameters there is no slot to write, so a null out is never dereferenced: a positional
// argument is one too many and a keyword is unexpected.
bool bind_no_arguments(const char* full_name, PyObject* args, PyObject* kwargs) {
  return bind_arguments(Signature{full_name, {}}, args, kwargs, nullptr);
}

std::optional<std::uint32_t> to_uint32(PyObject* obj, const char* name) {
  const auto value = to_unsigned(obj, std::numeric_limits<std::uint32_t>::max());
  if (!value) {
    add_processing_note(name);
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::size_t> to_size(PyObject* obj, const char* name) {
  const auto value = to_unsigned(obj, std::numeric_limits<std::size_t>::max());
  if (!value) {
    add_processing_note(name);
    return std::nullopt;
  }
  return static_cast<std::size_t>(*value);
}

PyObject* to_int(PyObject* obj, const char* name) {
  // A bool has __index__ too, so it must be refused by name; a float fails the second test. The
  // result is a new reference that the caller owns.
  if (PyBool_Check(obj) || !PyIndex_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "%s must be an int, not %R", name, obj);
    return nullptr;
  }
  return PyNumber_Index(obj);
}

std::optional<std::uint64_t> to_int_in(PyObject* obj, const char* name, std::uint64_t low,
                                       std::optional<std::uint64_t> high) {
  Ref index(to_int(obj, name));
  if (!index) return std::nullopt;
  // Values beyond 64 bits either way are simply out of range, never an OverflowError; above
  // them the text gives the largest value a module can take, where no upper bound was named.
  const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  const bool fits = !(value == static_cast<unsigned long long>(-1) && PyErr_Occurred());
  if (!fits) PyErr_Clear();
  const std::uint64_t top = high.value_or(std::numeric_limits<std::uint64_t>::max());
  if (fits && value >= low && value <= top) return value;
  // The signed conversion tells which side a value outside 64 bits lies on, and raises nothing for
  // one out of range. With low 1 and no upper bound, -5 leaves overflow at 0 and reads "must be at
  // least 1", while 2**70 sets it to 1 and gets the range text.
  int overflow = 0;
  if (!fits) PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (high || overflow > 0) {
    PyErr_Format(PyExc_ValueError, "%s must be %llu..%llu, not %S", name,
                 static_cast<unsigned long long>(low), static_cast<unsigned long long>(top),
                 index.get());
  } else {
    PyErr_Format(PyExc_ValueError, "%s must be at least %llu, not %S", name,
                 static_cast<unsigned long long>(low), index.get());
  }
  return std::nullopt;
}

std::optional<std::string_view> to_text(PyObject* obj, const char* name) {
  if (!PyUnicode_Check(obj)) {
    raise_cast_error(obj, "str");
    add_processing_note(name);
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (data == nullptr) {
    add_processing_note(name);
    return std::nullopt;
  }
  // The view points into the UTF-8 copy that the str object caches, so it is valid only while obj
  // lives. The explicit size keeps embedded null characters.
  return std::string_view(data, static_cast<std::size_t>(size));
}

// Takes bytes and its subclasses, not bytearray or other buffers. The span borrows the object's
// own storage, so the caller must keep obj alive while using it.
std::optional<std::span<const std::uint8_t>> to_byte_string(PyObject* obj, const char* name) {
  if (!PyBytes_Check(obj)) {
    raise_cast_error(obj, "bytes");
    add_processing_note(name);
    return std::nullopt;
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(obj));
  return std::span<const std::uint8_t>(data, static_cast<std::size_t>(PyBytes_GET_SIZE(obj)));
}

}  // namespace kestrix::python
