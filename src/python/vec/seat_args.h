// The arguments of SeatKestrix that name the policies of the seats it plays and its learner's
// seat. Each reader returns false with TypeError or ValueError set, naming the bad value; the
// texts list the names of policy::OPPONENT_NAMES as kestrix_rl.policies words them.
#pragma once

#include <Python.h>

#include <cstddef>
#include <optional>

#include "policy/opponent.h"
#include "vec/seat_batch.h"

namespace kestrix::python::batch {

// The policy named by `item` ('random', 'greedy'), or nothing for None.
bool read_role(PyObject* item, std::optional<policy::Opponent>& role);
// Raises the ValueError of the member `full_name` given None where it needs a policy.
void raise_no_role(const char* full_name);
// A sequence of three of those.
bool read_roles(PyObject* arg, kestrix::vec::SeatBatch::Roles& roles);
// None (or null, not given), or a seat 0 to 3 (an integer as to_int_in takes it).
bool read_seat(PyObject* arg, std::optional<std::size_t>& seat);

}  // namespace kestrix::python::batch
