#include "python/search/search_function.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "kernels/plane_bytes.h"
#include "kernels/vectors.h"
#include "python/args.h"
#include "python/py_kestrix.h"
#include "python/ref.h"
#include "python/search/evaluator_answer.h"
#include "python/search/leaf_buffers.h"
#include "python/search/leaf_rows.h"
#include "python/search/search_options.h"
#include "python/vec/unlocked.h"
#include "search/searcher.h"

namespace kestrix::python::search {

namespace {

using kestrix::search::Options;
using kestrix::search::RootResult;
using kestrix::search::Searcher;
using kestrix::search::Tree;

constexpr const char* PARAMS[] = {"roots",           "simulations",      "evaluator",   "c_puct",
                                  "dirichlet_alpha", "dirichlet_weight", "temperature", "seed",
                                  "threads",         "reward_mode",      "planes",      "masks",
                                  "movers"};
constexpr Signature SIGNATURE = {"search()", PARAMS};
enum Param {
  ROOTS,
  SIMULATIONS,
  EVALUATOR,
  C_PUCT,
  ALPHA,
  WEIGHT,
  TEMPERATURE,
  SEED,
  THREADS,
  MODE,
  PLANES,
  MASKS,
  MOVERS,
  PARAM_COUNT
};

// The roots' games, copied: the search never touches the objects again.
std::optional<std::vector<Game>> read_roots(PyObject* roots) {
  Ref items(PySequence_Fast(roots, "roots must be a sequence of PyKestrix games"));
  if (!items) return std::nullopt;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
  std::vector<Game> games(static_cast<std::size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (!copy_game_of(PySequence_Fast_GET_ITEM(items.get(), i), games[i])) return std::nullopt;
    if (games[i].is_over()) {
      PyErr_Format(PyExc_ValueError, "root %zd is a game that is over: nothing to search", i);
      return std::nullopt;
    }
  }
  return games;
}

PyObject* build_result(const RootResult& result) {
  Ref actions(PyList_New(static_cast<Py_ssize_t>(result.actions.size())));
  Ref counts(PyList_New(static_cast<Py_ssize_t>(result.counts.size())));
  if (!actions || !counts) return nullptr;
  for (std::size_t e = 0; e < result.actions.size(); ++e) {
    PyObject* action = PyLong_FromLong(result.actions[e]);
    if (action == nullptr) return nullptr;
    PyList_SET_ITEM(actions.get(), static_cast<Py_ssize_t>(e), action);
    PyObject* count = PyLong_FromUnsignedLong(result.counts[e]);
    if (count == nullptr) return nullptr;
    PyList_SET_ITEM(counts.get(), static_cast<Py_ssize_t>(e), count);
  }
  const auto& v = result.values;
  return Py_BuildValue("(NNii(ffff))", actions.release(), counts.release(), int{result.action},
                       int{result.mover}, v[0], v[1], v[2], v[3]);
}

PyObject* build_results(std::span<const RootResult> results) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(results.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < results.size(); ++i) {
    PyObject* item = build_result(results[i]);
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// The rollout search in chunks of about CHUNK without the lock, taken back between them to
// run the signal handlers: a KeyboardInterrupt then ends the search within a chunk.
constexpr auto CHUNK = std::chrono::milliseconds(20);

bool run_rollouts(Searcher& searcher, std::span<const Game> roots, const Options& options) {
  if (!batch::unlocked([&] {
        searcher.start(roots, options);
        return true;
      })) {
    return false;
  }
  while (true) {
    const auto done = batch::unlocked(
        [&] { return searcher.rollouts(std::chrono::steady_clock::now() + CHUNK); });
    if (!done) return false;
    if (*done) return true;
    if (PyErr_CheckSignals() < 0) return false;
  }
}

// One wave's evaluation: the call, the checks of its answer, and the backups without the lock.
bool evaluate_wave(Searcher& searcher, PyObject* evaluator, const LeafRows& questions,
                   AnswerCopies& copies) {
  const std::size_t count = searcher.waiting().size();
  Ref count_obj(PyLong_FromSize_t(count));
  if (!count_obj) return false;
  Ref returned(PyObject_CallOneArg(evaluator, count_obj.get()));
  if (!returned) return false;
  EvaluatorAnswer answer(copies);
  if (!answer.read(returned.get(), count)) return false;
  const LeafAnswers rows = answer.rows();
  const auto applied = batch::unlocked([&] {
    std::atomic<bool> all_fine{true};
    auto apply = [&](std::size_t k, Tree& tree) {
      questions.clear_mask(k, tree);
      if (!rows.apply(k, tree)) all_fine.store(false, std::memory_order_relaxed);
    };
    searcher.for_each_waiting(apply);
    return all_fine.load();
  });
  if (!applied) return false;
  if (!*applied) {
    PyErr_SetString(PyExc_ValueError,
                    "the evaluator returned a value that is not finite, or a prior of a legal "
                    "action that is negative or not finite");
    return false;
  }
  return true;
}

bool run_waves(Searcher& searcher, std::span<const Game> roots, const Options& options,
               PyObject* evaluator, PyObject* const* bound) {
  LeafBuffers buffers;
  if (!buffers.open(bound[PLANES], bound[MASKS], bound[MOVERS], roots.size())) return false;
  const LeafRows rows = buffers.rows(kernels::plane_writer(kernels::widest_supported()));
  AnswerCopies copies;
  if (!batch::unlocked([&] {
        searcher.start(roots, options);
        return true;
      })) {
    return false;
  }
  while (true) {
    const auto more = batch::unlocked([&] {
      if (!searcher.next_wave()) return false;
      auto write = [&](std::size_t k, Tree& tree) { rows.write(k, tree); };
      searcher.for_each_waiting(write);
      return true;
    });
    if (!more) return false;
    if (!*more) return true;
    if (PyErr_CheckSignals() < 0) return false;
    if (!searcher.waiting().empty() && !evaluate_wave(searcher, evaluator, rows, copies)) {
      return false;
    }
  }
}

}  // namespace

PyObject* search_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* bound[PARAM_COUNT] = {};
  if (!bind_arguments(SIGNATURE, args, nargs, kwnames, bound)) return nullptr;
  const auto roots = read_roots(bound[ROOTS]);
  if (!roots) return nullptr;
  const auto options = read_options({bound[SIMULATIONS], bound[C_PUCT], bound[ALPHA], bound[WEIGHT],
                                     bound[TEMPERATURE], bound[SEED], bound[MODE]});
  if (!options) return nullptr;
  const auto threads = to_int_in(bound[THREADS], "threads", 1);
  if (!threads) return nullptr;
  // A thread per root at most: the results do not depend on the count.
  const std::size_t workers =
      runtime::WorkerPool::workers_for(static_cast<std::size_t>(*threads), roots->size());
  auto searcher = translated([&] { return std::make_unique<Searcher>(workers); });
  if (!searcher) return nullptr;
  if (bound[EVALUATOR] == Py_None) {
    if (!run_rollouts(**searcher, *roots, *options)) return nullptr;
  } else if (!run_waves(**searcher, *roots, *options, bound[EVALUATOR], bound)) {
    return nullptr;
  }
  return build_results((*searcher)->results());
}

}  // namespace kestrix::python::search
