/*
 * Fills a type object with constant tuples and one number derived from the engine's own tables, so
 * that Python sees the values the engine uses. A table pairs each attribute name with a function
 * that makes its value; one loop makes each value and sets it on the type. The loop stops at the
 * first failure, and the error then raised keeps the underlying one as its cause. Attributes set
 * before that stay on the type, so the caller has to discard it.
 */
#include "python/class_attributes.h"

#include <string_view>

#include "game/actions/action_set.h"
#include "game/pieces/piece_type.h"
#include "python/errors.h"
#include "python/ref.h"
#include "python/reward_modes.h"
#include "python/sequences.h"

namespace kestrix::python {

namespace {

PyObject* new_str(std::string_view text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* make_num_actions() { return PyLong_FromUnsignedLong(ActionSet::GRID_SIZE); }

PyObject* make_action_grid_shape() {
  return new_tuple(ActionSet::GRID_SHAPE.size(),
                   [](std::size_t i) { return PyLong_FromUnsignedLong(ActionSet::GRID_SHAPE[i]); });
}

PyObject* make_reward_modes() {
  return new_tuple(REWARD_MODES.size(),
                   [](std::size_t i) { return new_str(REWARD_MODES[i].name); });
}

PyObject* make_piece_names() {
  return new_tuple(ALL.size(), [](std::size_t i) { return new_str(name(ALL[i])); });
}

struct ClassAttribute {
  const char* name;
  PyObject* (*make)();
};

constexpr ClassAttribute CLASS_ATTRIBUTES[] = {
    {"num_actions", make_num_actions},
    {"action_grid_shape", make_action_grid_shape},
    {"reward_modes", make_reward_modes},
    {"piece_names", make_piece_names},
};

// Replaces the raised exception by a RuntimeError about `attribute` that it causes.
void raise_attribute_error(const char* attribute) {
  PyObject* cause = take_raised_exception();
  PyErr_Format(PyExc_RuntimeError, "cannot create the class attribute '%s' of PyKestrix",
               attribute);
  PyObject* exc = take_raised_exception();
  // Setting the cause and setting the context each take over one reference, so the cause needs a
  // second one here; the last line then hands over exc itself.
  PyException_SetCause(exc, Py_XNewRef(cause));
  PyException_SetContext(exc, cause);
  restore_raised_exception(exc);
}

}  // namespace

bool add_class_attributes(PyTypeObject* type) {
  for (const ClassAttribute& attribute : CLASS_ATTRIBUTES) {
    Ref value(attribute.make());
    // The null test comes first because setting an attribute to null would delete it.
    if (!value || PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), attribute.name,
                                         value.get()) < 0) {
      raise_attribute_error(attribute.name);
      return false;
    }
  }
  return true;
}

}  // namespace kestrix::python
