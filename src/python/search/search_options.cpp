#include "python/search/search_options.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "python/args.h"
#include "python/reward_modes.h"

namespace kestrix::python::search {

namespace {

using kestrix::search::Options;

static_assert(std::numeric_limits<float>::is_iec559);

// `value` rounded to a float32, inf beyond its range: the cast itself is undefined there. The
// limit is halfway from the largest float to 2**128, where rounding goes up to inf.
float to_float32(double value) {
  constexpr double LIMIT = 0x1.ffffffp127;
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (std::fabs(value) >= LIMIT) {
    return std::copysign(std::numeric_limits<float>::infinity(), value);
  }
  return static_cast<float>(value);
}

// A real number other than a bool, as a float32; an int too large for a double is inf.
std::optional<float> read_float(PyObject* obj, const char* name) {
  if (!PyBool_Check(obj)) {
    const double value = PyFloat_AsDouble(obj);
    if (!(value == -1.0 && PyErr_Occurred())) return to_float32(value);
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
      PyErr_Clear();
      return std::numeric_limits<float>::infinity();
    }
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return std::nullopt;
    PyErr_Clear();
  }
  PyErr_Format(PyExc_TypeError, "%s must be a float, not %R", name, obj);
  return std::nullopt;
}

// A float option in `low`..`high`, or above `low` where `above`; the text says what is allowed.
struct FloatRule {
  const char* name;
  float low;
  float high;
  bool above;
  const char* allowed;
};

// The largest finite float: a bound that leaves only the infinities out.
constexpr float LARGEST = std::numeric_limits<float>::max();
constexpr FloatRule C_PUCT{"c_puct", 0.0f, LARGEST, false, "at least 0 and finite as a float32"};
constexpr FloatRule ALPHA{"dirichlet_alpha", 0.0f, LARGEST, true,
                          "above 0 and finite as a float32, or None"};
constexpr FloatRule WEIGHT{"dirichlet_weight", 0.0f, 1.0f, false, "0..1"};
constexpr FloatRule TEMPERATURE{"temperature", 0.0f, LARGEST, false,
                                "at least 0 and finite as a float32"};

std::optional<float> checked_float(PyObject* obj, const FloatRule& rule) {
  const auto value = read_float(obj, rule.name);
  if (!value) return std::nullopt;
  const bool in_range = rule.above ? *value > rule.low : *value >= rule.low;
  if (!in_range || !(*value <= rule.high)) {
    PyErr_Format(PyExc_ValueError, "%s must be %s, not %R", rule.name, rule.allowed, obj);
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<Options> read_options(const OptionArgs& args) {
  const auto simulations =
      to_int_in(args.simulations, "simulations", 0, kestrix::search::MAX_SIMULATIONS);
  if (!simulations) return std::nullopt;
  const auto c_puct = checked_float(args.c_puct, C_PUCT);
  if (!c_puct) return std::nullopt;
  std::optional<float> alpha;
  if (args.dirichlet_alpha != Py_None) {
    alpha = checked_float(args.dirichlet_alpha, ALPHA);
    if (!alpha) return std::nullopt;
  }
  const auto weight = checked_float(args.dirichlet_weight, WEIGHT);
  const auto temperature = weight ? checked_float(args.temperature, TEMPERATURE) : std::nullopt;
  if (!temperature) return std::nullopt;
  const auto seed = to_int_in(args.seed, "seed", 0, std::numeric_limits<std::uint64_t>::max());
  if (!seed) return std::nullopt;
  const auto mode_name = to_text(args.reward_mode, "reward_mode");
  if (!mode_name) return std::nullopt;
  const auto mode = reward_mode_named(*mode_name);
  if (!mode) {
    PyErr_SetString(PyExc_ValueError, "reward_mode must be 'score', 'win_share' or 'rank'");
    return std::nullopt;
  }
  return Options{.simulations = static_cast<std::uint32_t>(*simulations),
                 .c_puct = *c_puct,
                 .dirichlet_alpha = alpha,
                 .dirichlet_weight = *weight,
                 .temperature = *temperature,
                 .seed = *seed,
                 .reward_mode = *mode};
}

}  // namespace kestrix::python::search
