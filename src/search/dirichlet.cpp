#include "search/dirichlet.h"

#include <cmath>
#include <cstddef>
#include <numbers>

namespace kestrix::search {

namespace {

// Uniform in (0, 1): never 0, so that its logarithm is finite.
double uniform_open(kernels::RandomStream& stream) {
  return (static_cast<double>(stream.next() >> 11) + 0.5) * 0x1.0p-53;
}

double standard_normal(kernels::RandomStream& stream) {
  const double radius = std::sqrt(-2.0 * std::log(uniform_open(stream)));
  return radius * std::cos(2.0 * std::numbers::pi * uniform_open(stream));
}

// 3 log(1 + t) - 3t - 3t^2 - t^3, that is 1 - V + log V for V = (1 + t)^3. A large alpha makes t
// tiny and the terms cancel to about -4.5 t^2, which the direct sum loses: there its series.
double squeeze_term(double t) {
  if (std::fabs(t) < 1e-4) {
    const double t2 = t * t;
    return t2 * (-4.5 + t2 * (-0.75 + 0.6 * t));
  }
  return 3.0 * std::log1p(t) - t * (3.0 + t * (3.0 + t));
}

// The logarithm of a draw of Gamma(alpha, 1), by Marsaglia and Tsang's squeeze; below 1 by the
// boost of alpha + 1 with U^(1/alpha), which underflows for a tiny alpha where its logarithm
// does not.
double log_gamma(double alpha, kernels::RandomStream& stream) {
  if (alpha < 1.0) {
    const double boosted = log_gamma(alpha + 1.0, stream);
    return boosted + std::log(uniform_open(stream)) / alpha;
  }
  const double d = alpha - 1.0 / 3.0;
  const double c = 1.0 / std::sqrt(9.0 * d);
  while (true) {
    const double x = standard_normal(stream);
    const double t = c * x;
    if (t <= -1.0) continue;
    const double u = uniform_open(stream);
    if (std::log(u) < 0.5 * x * x + d * squeeze_term(t)) return std::log(d) + 3.0 * std::log1p(t);
  }
}

}  // namespace

// The draws are made twice from copies of one stream, once for their largest logarithm and the
// total of the draws scaled by it, and once to mix them in, so that the noise needs no buffer
// of its own. Scaled by the largest, the total is at least 1 whatever alpha: never 0 or inf.
void add_dirichlet_noise(std::span<float> priors, float alpha, float weight,
                         kernels::RandomStream& stream) {
  kernels::RandomStream first = stream;
  double largest = -HUGE_VAL;
  double total = 0.0;
  for (std::size_t k = 0; k < priors.size(); ++k) {
    const double draw = log_gamma(alpha, first);
    if (draw > largest) {
      total = total * std::exp(largest - draw) + 1.0;
      largest = draw;
    } else {
      total += std::exp(draw - largest);
    }
  }
  for (float& p : priors) {
    const double noise = std::exp(log_gamma(alpha, stream) - largest) / total;
    p = static_cast<float>((1.0 - weight) * p + weight * noise);
  }
}

}  // namespace kestrix::search
