// The worker pool: every item run once whatever the pool, chunk and timing, two-pass jobs,
// exceptions, the caller's aside, helpers that sleep and wake between jobs, and background work
// on the same threads.
#include "runtime/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kestrix::runtime {
namespace {

TEST(worker_pool, every_item_is_run_exactly_once_for_any_pool_and_chunk) {
  for (std::size_t workers : {1, 2, 3, 8}) {
    WorkerPool pool(workers);
    ASSERT_EQ(pool.size(), workers);
    for (std::size_t count : {0, 1, 7, 1000}) {
      for (std::size_t chunk : {1, 3, 64}) {
        std::vector<std::atomic<int>> runs(count);
        auto task = [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) runs[i].fetch_add(1);
        };
        pool.run(count, chunk, task);
        for (std::size_t i = 0; i < count; ++i) {
          ASSERT_EQ(runs[i].load(), 1) << workers << " workers, chunk " << chunk << ", item " << i;
        }
      }
    }
  }
}

// Jobs back to back, most of them shorter than it takes a helper to notice one: a helper that
// joins late must keep out of a closed job, and never run an item of the next one twice.
TEST(worker_pool, short_jobs_back_to_back_run_every_item_once) {
  WorkerPool pool(6);
  std::vector<std::atomic<int>> runs(12);
  for (int job = 0; job < 20000; ++job) {
    const std::size_t count = static_cast<std::size_t>(job % 13);
    auto task = [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) runs[i].fetch_add(1, std::memory_order_relaxed);
    };
    pool.run(count, 1, task);
    for (std::size_t i = 0; i < runs.size(); ++i) {
      ASSERT_EQ(runs[i].exchange(0), i < count ? 1 : 0) << "job " << job << ", item " << i;
    }
  }
}

// A job in two passes: what runs between sees every item of the first pass done, once, and the
// second pass sees what it wrote; short jobs back to back, jobs without items among them.
TEST(worker_pool, two_pass_jobs_run_between_once_after_the_whole_first_pass) {
  for (std::size_t workers : {1, 3, 8}) {
    WorkerPool pool(workers);
    std::vector<std::atomic<int>> first(40), second(40);
    for (int job = 0; job < 3000; ++job) {
      const std::size_t count = static_cast<std::size_t>(job % 41);
      int betweens = 0;
      int seen_by_between = -1;
      auto pass_one = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) first[i].fetch_add(1, std::memory_order_relaxed);
      };
      auto between = [&] {
        ++betweens;
        seen_by_between = 0;
        for (std::size_t i = 0; i < count; ++i) seen_by_between += first[i].load();
      };
      auto pass_two = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) second[i].fetch_add(seen_by_between);
      };
      pool.run(count, 1 + job % 3, pass_one, between, pass_two);
      ASSERT_EQ(betweens, 1) << workers << " workers, job " << job;
      ASSERT_EQ(seen_by_between, static_cast<int>(count)) << workers << " workers, job " << job;
      for (std::size_t i = 0; i < first.size(); ++i) {
        const int expected = i < count ? 1 : 0;
        ASSERT_EQ(first[i].exchange(0), expected) << workers << " workers, job " << job;
        ASSERT_EQ(second[i].exchange(0), expected * static_cast<int>(count))
            << workers << " workers, job " << job << ", item " << i;
      }
    }
  }
}

TEST(worker_pool, a_task_exception_reaches_the_caller_and_the_pool_keeps_working) {
  WorkerPool pool(4);
  auto failing = [](std::size_t begin, std::size_t) {
    if (begin == 5) throw std::runtime_error("item 5");
  };
  EXPECT_THROW(pool.run(100, 1, failing), std::runtime_error);
  std::atomic<int> total{0};
  auto counting = [&](std::size_t begin, std::size_t end) {
    total += static_cast<int>(end - begin);
  };
  pool.run(100, 1, counting);
  EXPECT_EQ(total.load(), 100);
}

// The aside waits until a helper has run an item: were the helpers to wait for it, it would
// wait in vain.
TEST(worker_pool, the_callers_aside_runs_once_on_the_caller_while_the_helpers_play) {
  WorkerPool pool(3);
  std::atomic<std::size_t> done{0};
  auto task = [&](std::size_t begin, std::size_t end) { done.fetch_add(end - begin); };
  int asides = 0;
  std::thread::id ran_on;
  bool helpers_played = false;
  auto aside = [&] {
    ++asides;
    ran_on = std::this_thread::get_id();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (done.load() == 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    helpers_played = done.load() != 0;
  };
  pool.run(100, 1, task, aside);
  EXPECT_EQ(asides, 1);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(helpers_played);
  EXPECT_EQ(done.load(), 100u);
}

// The caller holds its first item until the helper has run every other: the helper, through its
// own range, takes the caller's from the far end, so that the two never play neighbouring items
// at once, whose data share cache lines.
TEST(worker_pool, a_worker_through_its_range_takes_the_others_from_their_far_end) {
  WorkerPool pool(2);
  for (const std::size_t count : {8, 9, 40}) {
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<std::size_t> done{0};
    std::vector<std::size_t> stolen;  // the helper's items of the caller's range, in its order
    bool held = false;
    auto task = [&](std::size_t begin, std::size_t end) {
      if (std::this_thread::get_id() == caller && !held) {
        held = true;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (done.load() + (end - begin) < count && std::chrono::steady_clock::now() < give_up) {
          std::this_thread::yield();
        }
      } else if (std::this_thread::get_id() != caller && begin < count / 2) {
        stolen.push_back(begin);
      }
      done.fetch_add(end - begin);
    };
    pool.run(count, 1, task);
    ASSERT_EQ(done.load(), count);
    ASSERT_GE(stolen.size(), count / 2 - 1) << count << " items";
    for (std::size_t k = 0; k < stolen.size(); ++k) {
      EXPECT_EQ(stolen[k], count / 2 - 1 - k) << count << " items, theft " << k;
    }
  }
}

// Gaps between jobs long enough that the helpers fall asleep, in two pools whose jobs
// alternate: each pool's helpers are woken by its own jobs alone, and a lost wake-up would
// leave a job waiting for a helper for good.
TEST(worker_pool, helpers_asleep_wake_for_their_own_pools_jobs) {
  WorkerPool a(4), b(3);
  std::vector<std::atomic<int>> runs(64);
  auto count = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) runs[i].fetch_add(1);
  };
  for (int k = 0; k < 40; ++k) {
    std::this_thread::sleep_for(std::chrono::microseconds(k % 4 == 0 ? 2000 : 300));
    (k % 2 == 0 ? a : b).run(runs.size(), 1, count);
  }
  for (const auto& r : runs) EXPECT_EQ(r.load(), 40);
}

// Background work runs task(k) once for each worker, on the helpers and one spare thread, never
// the caller, until the next job or end_background() ends it; it can follow jobs and be
// followed by them any number of times, and the pool holds size() threads from the first on.
// Each round waits for every task to start, since one that end() comes before does not.
TEST(worker_pool, background_work_runs_on_the_pools_threads_until_a_job_ends_it) {
  for (std::size_t workers : {1, 2, 5}) {
    WorkerPool pool(workers);
    EXPECT_EQ(pool.threads(), workers - 1);
    std::vector<std::atomic<int>> items(100);
    auto job = [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) items[i].fetch_add(1);
    };
    std::atomic<bool> stop{false};
    std::vector<std::atomic<int>> runs(workers);
    std::vector<std::thread::id> ran_on(workers);
    auto task = [&](std::size_t k) {
      runs[k].fetch_add(1);
      ran_on[k] = std::this_thread::get_id();
      while (!stop.load()) std::this_thread::yield();
    };
    int ends = 0;
    auto end = [&] {
      ++ends;
      stop = true;
    };
    for (int round = 1; round <= 30; ++round) {
      stop = false;
      pool.run_background(task, end);
      for (const auto& r : runs) {
        while (r.load() != round) std::this_thread::yield();
      }
      if (round % 3 == 0) {
        pool.end_background();
      } else {
        pool.run(items.size(), 7, job);
      }
      ASSERT_EQ(ends, round) << workers << " workers";
      const std::set<std::thread::id> threads(ran_on.begin(), ran_on.end());
      ASSERT_EQ(threads.size(), workers);
      ASSERT_EQ(threads.count(std::this_thread::get_id()), 0u);
      for (const auto& r : runs) ASSERT_EQ(r.load(), round) << workers << " workers";
    }
    pool.end_background();
    EXPECT_EQ(ends, 30);
    EXPECT_EQ(pool.threads(), workers);
    for (const auto& i : items) EXPECT_EQ(i.load(), 20);
  }
}

}  // namespace
}  // namespace kestrix::runtime
