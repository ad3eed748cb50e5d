/*
 * Turns Python arguments into opponent policies and a seat number, refusing bad values with a
 * Python exception. A sequence of policies goes item by item through the reader of a single one,
 * and the refusals take their wording from one helper that walks the table of names. An empty role
 * stands for None, which is a valid answer, so only the return value tells it from a failure.
 */
#include "python/vec/seat_args.h"

#include <string>

#include "python/args.h"
#include "python/errors.h"
#include "python/ref.h"

namespace kestrix::python::batch {

using kestrix::policy::OPPONENT_NAMES;
using kestrix::policy::Opponent;

namespace {

// The names the batch plays, as the package's refusals list them: "'random' or 'greedy'", or
// "'random', 'greedy' or <last>".
std::optional<std::string> listed(const char* last = nullptr) {
  return translated([&] {
    std::string text;
    const std::size_t count = OPPONENT_NAMES.size() + (last != nullptr);
    for (std::size_t k = 0; k < count; ++k) {
      // With two names and `last` given, count is 3: k = 1 is preceded by a comma and k = 2 by the
      // final "or".
      if (k > 0) text += k + 1 == count ? " or " : ", ";
      if (k < OPPONENT_NAMES.size()) {
        text += '\'';
        text += OPPONENT_NAMES[k];
        text += '\'';
      } else {
        text += last;
      }
    }
    return text;
  });
}

}  // namespace

bool read_role(PyObject* item, std::optional<Opponent>& role) {
  role.reset();
  if (item == Py_None) return true;
  if (!PyUnicode_Check(item)) {
    const auto names = listed("None");
    // If the text could not be built, the error already set is left to stand.
    if (names) PyErr_Format(PyExc_TypeError, "a policy is %s, not %R", names->c_str(), item);
    return false;
  }
  const auto name = to_text(item, "policy");
  if (!name) return false;
  role = policy::opponent_named(*name);
  if (role) return true;
  const auto names = listed();
  if (names) PyErr_Format(PyExc_ValueError, "unknown policy %R: use %s", item, names->c_str());
  return false;
}

void raise_no_role(const char* full_name) {
  const auto names = listed();
  if (names) PyErr_Format(PyExc_ValueError, "%s plays %s, not None", full_name, names->c_str());
}

bool read_roles(PyObject* arg, kestrix::vec::SeatBatch::Roles& roles) {
  Ref items(PySequence_Fast(arg, "policies must be a sequence of three policies"));
  if (!items) return false;
  // PySequence_Fast_GET_ITEM checks no bounds, so the length is settled before the loop.
  if (PySequence_Fast_GET_SIZE(items.get()) != kestrix::vec::SeatBatch::OPPONENT_SEATS) {
    PyErr_Format(PyExc_ValueError, "policies must hold three policies, not %zd",
                 PySequence_Fast_GET_SIZE(items.get()));
    return false;
  }
  for (std::size_t k = 0; k < roles.size(); ++k) {
    // A bad item stops the loop with the earlier roles already overwritten.
    if (!read_role(PySequence_Fast_GET_ITEM(items.get(), k), roles[k])) return false;
  }
  return true;
}

bool read_seat(PyObject* arg, std::optional<std::size_t>& seat) {
  // Leaves `seat` as the caller had it, whereas read_role clears its result first.
  if (arg == nullptr || arg == Py_None) return true;
  const auto value = to_int_in(arg, "seat", 0, NUM_AGENTS - 1);
  if (!value) return false;
  seat = static_cast<std::size_t>(*value);
  return true;
}

}  // namespace kestrix::python::batch
