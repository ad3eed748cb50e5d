#include "python/vec/seat_args.h"

#include "python/args.h"
#include "python/ref.h"

namespace kestrix::python::batch {

using kestrix::policy::Opponent;

bool read_role(PyObject* item, std::optional<Opponent>& role) {
  role.reset();
  if (item == Py_None) return true;
  if (!PyUnicode_Check(item)) {
    PyErr_Format(PyExc_TypeError, "an opponent is 'random', 'greedy' or None, not %R", item);
    return false;
  }
  const char* name = PyUnicode_AsUTF8(item);
  if (name == nullptr) return false;
  role = policy::opponent_named(name);
  if (!role) PyErr_Format(PyExc_ValueError, "Unknown opponent %R: use 'random' or 'greedy'", item);
  return role.has_value();
}

bool read_roles(PyObject* arg, kestrix::vec::SeatBatch::Roles& roles) {
  Ref items(PySequence_Fast(arg, "opponents must be a sequence of three opponents"));
  if (!items) return false;
  if (PySequence_Fast_GET_SIZE(items.get()) != kestrix::vec::SeatBatch::OPPONENT_SEATS) {
    PyErr_Format(PyExc_ValueError, "opponents must hold three opponents, not %zd",
                 PySequence_Fast_GET_SIZE(items.get()));
    return false;
  }
  for (std::size_t k = 0; k < roles.size(); ++k) {
    if (!read_role(PySequence_Fast_GET_ITEM(items.get(), k), roles[k])) return false;
  }
  return true;
}

bool read_seat(PyObject* arg, std::optional<std::size_t>& seat) {
  if (arg == nullptr || arg == Py_None) return true;
  const auto value = to_int_in(arg, "seat", 0, NUM_AGENTS - 1);
  if (!value) return false;
  seat = static_cast<std::size_t>(*value);
  return true;
}

}  // namespace kestrix::python::batch
