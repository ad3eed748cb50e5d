// How long a pool thread polls before it sleeps (RecentGaps): twice the recent gap, never less
// than the least poll, only the least once the gap passes the bound of a caller that does other
// work in between; the recent gap a maximum that decays by an eighth a gap. The bounds are the
// step queues' own: 100 us at least, gaps up to 1 ms followed.
#include "runtime/pool_sleep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace kestrix::runtime {
namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

constexpr microseconds MIN{100};
constexpr microseconds FOLLOWED{1000};

nanoseconds poll_after(const std::vector<microseconds>& gaps) {
  RecentGaps recent(MIN, FOLLOWED);
  for (const microseconds gap : gaps) recent.add(gap);
  return recent.poll();
}

// `long_gap` followed by `count` gaps of 10 us.
std::vector<microseconds> then_short(microseconds long_gap, std::size_t count) {
  std::vector<microseconds> gaps{long_gap};
  gaps.insert(gaps.end(), count, microseconds{10});
  return gaps;
}

TEST(recent_gaps, polls_twice_the_decaying_maximum_of_the_gaps_within_its_bounds) {
  struct Case {
    const char* what;
    std::vector<microseconds> gaps;
    nanoseconds poll;
  };
  const Case cases[] = {
      {"no gap yet", {}, MIN},
      {"a gap under half the least poll", {microseconds{30}}, MIN},
      {"a gap past half the least poll", {microseconds{300}}, microseconds{600}},
      {"a gap at the bound", {FOLLOWED}, 2 * FOLLOWED},
      {"a gap just past the bound", {FOLLOWED + microseconds{1}}, MIN},
      {"a far longer gap", {std::chrono::seconds{3}}, MIN},
      {"a longer gap before a shorter", {microseconds{800}, microseconds{10}}, microseconds{1400}},
      {"a shorter gap before a longer", {microseconds{10}, microseconds{800}}, microseconds{1600}},
      {"two shorter gaps after a longer", then_short(microseconds{800}, 2), microseconds{1225}},
      {"a gap longer than seven eighths of the last",
       {microseconds{800}, microseconds{720}},
       microseconds{1440}},
      // 4 ms decays to 1.0523 ms in ten gaps, to 0.9208 ms in eleven (in whole nanoseconds).
      {"ten short gaps after one past the bound", then_short(microseconds{4000}, 10), MIN},
      {"eleven short gaps after one past the bound",
       then_short(microseconds{4000}, 11),
       nanoseconds{1'841'524}},
      {"the decay down to the least poll", then_short(microseconds{800}, 40), MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(poll_after(c.gaps), c.poll) << c.what;
}

}  // namespace
}  // namespace kestrix::runtime
