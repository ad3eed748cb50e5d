#include "search/dirichlet.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    vec::RandomStream stream(7, 0);
    double largest = 0.0;
    for (int draw = 0; draw < 200; ++draw) {
      std::vector<float> priors(50, 0.02f);
      vec::RandomStream copy = stream;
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

TEST(dirichlet, the_weight_mixes_noise_into_the_priors) {
  std::vector<float> priors = {1.0f, 0.0f, 0.0f, 0.0f};
  vec::RandomStream stream(3, 1);
  add_dirichlet_noise(priors, 1.0f, 0.25f, stream);
  EXPECT_GE(priors[0], 0.75f);
  EXPECT_NEAR(std::accumulate(priors.begin(), priors.end(), 0.0), 1.0, 1e-6);
  EXPECT_GT(priors[1] + priors[2] + priors[3], 0.0f);
}

}  // namespace
}  // namespace kestrix::search
