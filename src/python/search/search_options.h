// The search's options read from their Python arguments, refused with an error naming the
// option where they are not what the search takes. Integers follow the package's one rule
// (to_int_in); a float option is checked as the float32 the search holds, so that a value
// which is finite as a Python float but not as a float32 (1e39) is refused too.
#pragma once

#include <Python.h>

#include <optional>

#include "search/options.h"

namespace kestrix::python::search {

struct OptionArgs {
  PyObject* simulations;
  PyObject* c_puct;
  PyObject* dirichlet_alpha;  // None for no noise
  PyObject* dirichlet_weight;
  PyObject* temperature;
  PyObject* seed;
  PyObject* reward_mode;
};

// simulations 0..MAX_SIMULATIONS, seed 0..2**64 - 1; c_puct and temperature finite and at
// least 0, dirichlet_alpha finite and above 0, dirichlet_weight 0..1; TypeError for an option
// of the wrong type, ValueError for one out of range.
std::optional<kestrix::search::Options> read_options(const OptionArgs& args);

}  // namespace kestrix::python::search
