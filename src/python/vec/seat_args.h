// The arguments of SeatKestrix that name its opponents and its learner's seat. Each reader
// returns false with TypeError or ValueError set, naming the bad value.
#pragma once

#include <Python.h>

#include <cstddef>
#include <optional>

#include "policy/opponent.h"
#include "vec/seat_batch.h"

namespace kestrix::python::batch {

// The opponent named by `item` ('random', 'greedy'), or nothing for None.
bool read_role(PyObject* item, std::optional<policy::Opponent>& role);
// A sequence of three of those.
bool read_roles(PyObject* arg, kestrix::vec::SeatBatch::Roles& roles);
// None (or null, not given), or a seat 0 to 3 (an integer as to_int_in takes it).
bool read_seat(PyObject* arg, std::optional<std::size_t>& seat);

}  // namespace kestrix::python::batch
