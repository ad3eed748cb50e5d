/*
 * Runs a search between Python and the C++ searcher. read_search() must come first, for it fills
 * the room's roots that run_search() starts from. run_search() then picks one of three loops:
 * playouts in timed chunks, waves with masks, or waves with legal lists. In the wave loops the
 * leaves are written without the interpreter lock, the evaluator is called with it, and its
 * answers are backed up without it before the next wave is asked for.
 */
#include "python/search/search_call.h"

#include <atomic>
#include <chrono>
#include <iterator>
#include <span>

#include "kernels/plane_bytes.h"
#include "kernels/vectors.h"
#include "python/py_kestrix.h"
#include "python/ref.h"
#include "python/search/leaf_buffers.h"
#include "python/search/leaf_rows.h"
#include "python/search/legal_rows.h"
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
  // A list or tuple is used as it is and another iterable is first copied into a list, so the
  // items below are borrowed and stay valid while `items` lives.
  Ref items(PySequence_Fast(roots, "roots must be a sequence of PyKestrix games"));
  if (!items) return false;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
  // The room may still hold the games of an earlier search: resizing drops a surplus, and the loop
  // overwrites the rest.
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

// PyList_SET_ITEM takes over each new reference, and a list may be freed with slots still null, so
// returning halfway leaks nothing.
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
  // The N format takes over a reference where O would add one, hence release() on both lists.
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
  // The callback has no result of its own; it returns true so that an empty optional can stand for
  // failure.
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
    // The deadline is taken anew for each chunk. An empty result is an error, true means finished,
    // and false means that the time ran out with work left, so the loop goes round again.
    const auto done = batch::unlocked(
        [&] { return searcher.rollouts(std::chrono::steady_clock::now() + CHUNK); });
    if (!done) return false;
    if (*done) return true;
    if (PyErr_CheckSignals() < 0) return false;
  }
}

// Backs up every waiting leaf from `answers` without the lock; false with ValueError set where
// a row was refused.
template <class Answers, class Questions>
bool back_up(Searcher& searcher, const Answers& answers, const Questions& questions) {
  const auto applied = batch::unlocked([&] {
    // Rows may be applied by several threads at once, so a refusal goes into an atomic that is
    // only ever turned to false. Relaxed order is enough, as no other data is published through
    // the flag.
    std::atomic<bool> all_fine{true};
    auto apply = [&](std::size_t k, Tree& tree) {
      if (!answers.apply(k, tree, questions)) all_fine.store(false, std::memory_order_relaxed);
    };
    searcher.for_each_waiting(apply);
    return all_fine.load();
  });
  if (!applied) return false;
  if (!*applied) {
    // Raised here, with the lock held again, because the callbacks above run without it and may
    // not touch Python's error state.
    PyErr_SetString(PyExc_ValueError,
                    "the evaluator returned a value that is not finite, or a prior of a legal "
                    "action that is negative or not finite");
    return false;
  }
  return true;
}

// One wave's evaluation: the call, the checks of its answer, and the backups without the lock.
bool evaluate_wave(Searcher& searcher, PyObject* evaluator, const LeafRows& questions,
                   AnswerCopies& copies) {
  const std::size_t count = searcher.waiting().size();
  Ref count_obj(PyLong_FromSize_t(count));
  if (!count_obj) return false;
  Ref returned(PyObject_CallOneArg(evaluator, count_obj.get()));
  if (!returned) return false;
  // Declared after `returned` and so destroyed before it: the evaluator's objects are still held
  // while back_up() reads the rows without the lock.
  EvaluatorAnswer answer(copies);
  return answer.read(returned.get(), count) && back_up(searcher, answer.rows(), questions);
}

bool run_waves(Searcher& searcher, const SearchArgs& args, SearchRoom& room,
               const Options& options) {
  // Opened before the search starts, so unusable buffers are refused before any work, and kept
  // until the function returns, since `rows` is used again for each wave.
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
    // A wave that leaves no leaf waiting is not shown to the evaluator, which is thus never called
    // with a count of 0.
    if (!searcher.waiting().empty() &&
        !evaluate_wave(searcher, args.evaluator, rows, room.copies)) {
      return false;
    }
  }
}

// The legal-list form's wave: evaluator(count, actions, total) is called with the bytearray
// whose first `total` uint16 entries hold the wave's lists.
bool evaluate_legal_wave(Searcher& searcher, PyObject* evaluator, const LegalRows& questions,
                         std::size_t total, SearchRoom& room) {
  const std::size_t count = searcher.waiting().size();
  Ref count_obj(PyLong_FromSize_t(count));
  Ref total_obj(PyLong_FromSize_t(total));
  if (!count_obj || !total_obj) return false;
  // Borrowed pointers are enough here: the two Refs and the room keep the objects alive through
  // the call.
  PyObject* call[] = {count_obj.get(), room.actions.array(), total_obj.get()};
  Ref returned(PyObject_Vectorcall(evaluator, call, std::size(call), nullptr));
  if (!returned) return false;
  EvaluatorAnswer answer(room.copies);
  return answer.read_legal(returned.get(), count, total) &&
         back_up(searcher, answer.legal_rows(), questions);
}

// How an unlocked stretch ended: the search is finished, the whole wave is written, or only its
// offsets are, because its actions do not fit the room.
enum class Wave { Done, Written, NeedsRoom };

// Each wave's offsets are written first; the rows go on in the same release of the lock unless
// the actions' room must grow, which needs it.
bool run_legal_waves(Searcher& searcher, const SearchArgs& args, SearchRoom& room,
                     const Options& options) {
  LeafBuffers buffers;
  if (!buffers.open_legal(args.planes, args.pieces, args.movers, args.offsets,
                          room.roots.size())) {
    return false;
  }
  const kernels::Vectors vectors = kernels::widest_supported();
  LegalRows rows = buffers.legal_rows(kernels::plane_writer(vectors),
                                      kernels::pieces_writer(vectors));
  // Captures `rows` by reference, so it sees the actions pointer that is set later, wave by wave.
  // A copy taken here would miss it.
  auto write = [&](std::size_t k, Tree& tree) { rows.write(k, tree); };
  if (!start(searcher, room.roots, options)) return false;
  while (true) {
    std::size_t total = 0;
    const auto wave = batch::unlocked([&] {
      if (!searcher.next_wave()) return Wave::Done;
      total = rows.write_offsets(searcher);
      // With room for 100 actions, a wave of 80 is written in this one stretch. A wave of 120
      // stops after its offsets, the room grows under the lock, and a second stretch writes the
      // rows. next_wave() is not called in between, so the same leaves are still waiting and the
      // offsets still hold.
      if (!room.actions.holds(total)) return Wave::NeedsRoom;
      rows.actions = room.actions.data();
      searcher.for_each_waiting(write);
      return Wave::Written;
    });
    if (!wave) return false;
    if (*wave == Wave::Done) return true;
    if (*wave == Wave::NeedsRoom) {
      if (!room.actions.reserve(total)) return false;
      // Must follow reserve(), which may have put the array elsewhere.
      rows.actions = room.actions.data();
      const auto written = batch::unlocked([&] {
        searcher.for_each_waiting(write);
        return true;
      });
      if (!written) return false;
    }
    if (PyErr_CheckSignals() < 0) return false;
    if (!searcher.waiting().empty() &&
        !evaluate_legal_wave(searcher, args.evaluator, rows, total, room)) {
      return false;
    }
  }
}

}  // namespace

// The roots are read before the options, so a bad root is reported first. `options` is assigned
// only on success, while the room's roots may already have changed on failure.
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
  bool done;
  // The evaluator is tested first, so the playouts never look at the buffers. With an evaluator,
  // `masks` alone decides between the two forms.
  if (args.evaluator == Py_None) {
    done = run_rollouts(searcher, room.roots, options);
  } else if (args.masks != Py_None) {
    done = run_waves(searcher, args, room, options);
  } else {
    done = run_legal_waves(searcher, args, room, options);
  }
  return done ? build_results(searcher.results()) : nullptr;
}

}  // namespace kestrix::python::search
