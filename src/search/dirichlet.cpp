#include "search/dirichlet.h"

#include <cmath>
#include <cstddef>
#include <numbers>

namespace kestrix::search {

namespace {

// Uniform in (0, 1): never 0, so that its logarithm is finite.
double uniform_open(vec::RandomStream& stream) {
  return (static_cast<double>(stream.next() >> 11) + 0.5) * 0x1.0p-53;
}

double standard_normal(vec::RandomStream& stream) {
  const double radius = std::sqrt(-2.0 * std::log(uniform_open(stream)));
  return radius * std::cos(2.0 * std::numbers::pi * uniform_open(stream));
}

// Gamma(alpha, 1) by Marsaglia and Tsang's squeeze; below 1 by the boost of alpha + 1 with
// U^(1/alpha).
double gamma(double alpha, vec::RandomStream& stream) {
  if (alpha < 1.0) return gamma(alpha + 1.0, stream) * std::pow(uniform_open(stream), 1.0 / alpha);
  const double d = alpha - 1.0 / 3.0;
  const double c = 1.0 / std::sqrt(9.0 * d);
  while (true) {
    const double x = standard_normal(stream);
    const double v = 1.0 + c * x;
    if (v <= 0.0) continue;
    const double v3 = v * v * v;
    const double u = uniform_open(stream);
    if (std::log(u) < 0.5 * x * x + d - d * v3 + d * std::log(v3)) return d * v3;
  }
}

}  // namespace

// The draws are made twice from copies of one stream, once for their total and once to mix
// them in, so that the noise needs no buffer of its own.
void add_dirichlet_noise(std::span<float> priors, float alpha, float weight,
                         vec::RandomStream& stream) {
  vec::RandomStream first = stream;
  double total = 0.0;
  for (std::size_t k = 0; k < priors.size(); ++k) total += gamma(alpha, first);
  for (float& p : priors) {
    const double noise = gamma(alpha, stream) / total;
    p = static_cast<float>((1.0 - weight) * p + weight * noise);
  }
}

}  // namespace kestrix::search
