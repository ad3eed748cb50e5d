#include "search/dirichlet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace kestrix::search {
namespace {

// Mixed in at full weight, the priors are the noise itself: a distribution, spread more evenly
// the larger alpha, and the same for the same stream.
TEST(dirichlet, noise_is_a_distribution_concentrated_by_a_small_alpha) {
  struct Case {
    float alpha;
    float min_mean_largest, max_mean_largest;
  };
  constexpr Case CASES[] = {{0.03f, 0.4f, 1.0f}, {0.3f, 0.15f, 0.5f}, {30.0f, 0.02f, 0.04f}};
  for (const Case& c : CASES) {
    kernels::RandomStream stream(7, 0);
    double largest = 0.0;
    for (int draw = 0; draw < 200; ++draw) {
      std::vector<float> priors(50, 0.02f);
      kernels::RandomStream copy = stream;
      std::vector<float> again = priors;
      add_dirichlet_noise(priors, c.alpha, 1.0f, stream);
      add_dirichlet_noise(again, c.alpha, 1.0f, copy);
      ASSERT_EQ(priors, again);
      EXPECT_NEAR(std::accumulate(priors.begin(), priors.end(), 0.0), 1.0, 1e-5);
      EXPECT_GE(std::ranges::min(priors), 0.0f);
      largest += std::ranges::max(priors);
    }
    EXPECT_GT(largest / 200, c.min_mean_largest) << "alpha " << c.alpha;
    EXPECT_LT(largest / 200, c.max_mean_largest) << "alpha " << c.alpha;
  }
}

// At the ends of the range of alpha the noise is still a distribution: all of it on one entry
// for a tiny alpha, whose draws underflow as plain numbers, and even for a huge one.
TEST(dirichlet, noise_stays_a_distribution_at_the_ends_of_the_range_of_alpha) {
  struct Case {
    float alpha;
    float min_largest, max_largest;
  };
  constexpr Case CASES[] = {
      {std::numeric_limits<float>::denorm_min(), 0.999f, 1.0f},
      {1e-6f, 0.999f, 1.0f},
      {1e20f, 0.02f, 0.020001f},
      {std::numeric_limits<float>::max(), 0.02f, 0.020001f},
  };
  for (const Case& c : CASES) {
    kernels::RandomStream stream(5, 2);
    for (int draw = 0; draw < 50; ++draw) {
      std::vector<float> priors(50, 0.02f);
      add_dirichlet_noise(priors, c.alpha, 1.0f, stream);
      EXPECT_TRUE(std::ranges::all_of(priors, [](float p) { return p >= 0.0f && p <= 1.0f; }))
          << "alpha " << c.alpha;
      EXPECT_NEAR(std::accumulate(priors.begin(), priors.end(), 0.0), 1.0, 1e-5);
      EXPECT_GE(std::ranges::max(priors), c.min_largest) << "alpha " << c.alpha;
      EXPECT_LE(std::ranges::max(priors), c.max_largest) << "alpha " << c.alpha;
    }
  }
}

// For a large alpha the noise spreads around 1/n by about 1/sqrt(alpha): Var(n X) is
// (n - 1) / (n alpha + 1) for Dirichlet(alpha, ..., alpha) over n entries.
TEST(dirichlet, a_large_alpha_spreads_the_noise_by_its_inverse_square_root) {
  constexpr std::size_t N = 50;
  for (const float alpha : {1e2f, 1e6f, 1e10f}) {
    kernels::RandomStream stream(8, 3);
    double squares = 0.0;
    constexpr int DRAWS = 200;
    for (int draw = 0; draw < DRAWS; ++draw) {
      std::vector<float> priors(N, 0.0f);
      add_dirichlet_noise(priors, alpha, 1.0f, stream);
      for (const float p : priors) squares += (N * double{p} - 1.0) * (N * double{p} - 1.0);
    }
    const double variance = squares / (DRAWS * N);
    const double expected = (N - 1.0) / (N * double{alpha} + 1.0);
    EXPECT_NEAR(std::sqrt(variance / expected), 1.0, 0.1) << "alpha " << alpha;
  }
}

TEST(dirichlet, the_weight_mixes_noise_into_the_priors) {
  std::vector<float> priors = {1.0f, 0.0f, 0.0f, 0.0f};
  kernels::RandomStream stream(3, 1);
  add_dirichlet_noise(priors, 1.0f, 0.25f, stream);
  EXPECT_GE(priors[0], 0.75f);
  EXPECT_NEAR(std::accumulate(priors.begin(), priors.end(), 0.0), 1.0, 1e-6);
  EXPECT_GT(priors[1] + priors[2] + priors[3], 0.0f);
}

}  // namespace
}  // namespace kestrix::search
