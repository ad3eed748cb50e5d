#include "python/search/search_call.h"

#include <atomic>
#include <chrono>
#include <span>

#include "kernels/plane_bytes.h"
#include "kernels/vectors.h"
#include "python/py_kestrix.h"
#include "python/ref.h"
#include "python/search/leaf_buffers.h"
#include "python/search/leaf_rows.h"
#include "python/search/search_options.h"
#include "python/vec/unlocked.h"

namespace kestrix::python::search {

namespace {

using kestrix::search::Options;
using kestrix::search::RootResult;
using kestrix::search::Searcher;
using kestrix::search::Tree;

// The roots' games, copied: the search never touches the objects again.
bool read_roots(PyObject* roots, std::vector<Game>& games) {
  Ref items(PySequence_Fast(roots, "roots must be a sequence of PyKestrix games"));
  if (!items) return false;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
  if (!translated([&] { games.resize(static_cast<std::size_t>(count)); })) return false;
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (!copy_game_of(PySequence_Fast_GET_ITEM(items.get(), i), games[i])) return false;
    if (games[i].is_over()) {
      PyErr_Format(PyExc_ValueError, "root %zd is a game that is over: nothing to search", i);
      return false;
    }
  }
  return true;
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

bool start(Searcher& searcher, std::span<const Game> roots, const Options& options) {
  return batch::unlocked([&] {
           searcher.start(roots, options);
           return true;
         })
      .has_value();
}

// The rollout search in chunks of about CHUNK without the lock, taken back between them to
// run the signal handlers: a KeyboardInterrupt then ends the search within a chunk.
constexpr auto CHUNK = std::chrono::milliseconds(20);

bool run_rollouts(Searcher& searcher, std::span<const Game> roots, const Options& options) {
  if (!start(searcher, roots, options)) return false;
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
      if (!rows.apply(k, tree, questions)) all_fine.store(false, std::memory_order_relaxed);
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

bool run_waves(Searcher& searcher, const SearchArgs& args, SearchRoom& room,
               const Options& options) {
  LeafBuffers buffers;
  if (!buffers.open(args.planes, args.masks, args.movers, room.roots.size())) return false;
  const LeafRows rows = buffers.rows(kernels::plane_writer(kernels::widest_supported()));
  if (!start(searcher, room.roots, options)) return false;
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
    if (!searcher.waiting().empty() &&
        !evaluate_wave(searcher, args.evaluator, rows, room.copies)) {
      return false;
    }
  }
}

}  // namespace

bool read_search(const SearchArgs& args, SearchRoom& room, Options& options) {
  if (!read_roots(args.roots, room.roots)) return false;
  const auto read = read_options({args.simulations, args.c_puct, args.dirichlet_alpha,
                                  args.dirichlet_weight, args.temperature, args.seed,
                                  args.reward_mode});
  if (!read) return false;
  options = *read;
  return true;
}

PyObject* run_search(Searcher& searcher, const SearchArgs& args, SearchRoom& room,
                     const Options& options) {
  const bool done = args.evaluator == Py_None ? run_rollouts(searcher, room.roots, options)
                                              : run_waves(searcher, args, room, options);
  return done ? build_results(searcher.results()) : nullptr;
}

}  // namespace kestrix::python::search
