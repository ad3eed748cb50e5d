// Dirichlet noise for the root's priors, drawn from the root's own stream, so that the seed and
// the root's index decide it, whatever thread searches the root; the draws are written here
// rather than taken from <random>, whose distributions differ between standard libraries.
#pragma once

#include <span>

#include "kernels/random_stream.h"

namespace kestrix::search {

// Mixes a draw of Dirichlet(alpha, ..., alpha) over the entries into `priors`, which sum to 1:
// p = (1 - weight) p + weight noise. `alpha` is positive and finite, `weight` in 0..1; the
// result is a distribution for every such alpha, from the smallest float to the largest.
void add_dirichlet_noise(std::span<float> priors, float alpha, float weight,
                         kernels::RandomStream& stream);

}  // namespace kestrix::search
