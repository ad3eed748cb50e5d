/*
 * Makes one search with a searcher and a room that last only for the call. The roots and options
 * are read before the searcher is made, so a refused argument starts no threads, and because the
 * worker count depends on how many roots were read.
 */
#include "python/search/search_function.h"

#include <memory>

#include "python/args.h"
#include "python/errors.h"
#include "python/search/search_call.h"
#include "search/searcher.h"

namespace kestrix::python::search {

namespace {

using kestrix::search::Options;
using kestrix::search::Searcher;

constexpr const char* PARAMS[] = {"roots",           "simulations",      "evaluator",   "c_puct",
                                  "dirichlet_alpha", "dirichlet_weight", "temperature", "seed",
                                  "threads",         "reward_mode",      "planes",      "masks",
                                  "movers",          "pieces",           "offsets"};
constexpr Signature SIGNATURE = {"search()", PARAMS};
// Indices into `bound`, in the order of PARAMS: a parameter added or moved in one must be in the
// other too, or the arguments are mixed up.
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
  PIECES,
  OFFSETS,
  PARAM_COUNT
};

}  // namespace

PyObject* search_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* bound[PARAM_COUNT] = {};
  if (!bind_arguments(SIGNATURE, args, nargs, kwnames, bound)) return nullptr;
  // SearchArgs has no place for `threads`, so it is left out here and read on its own below.
  const SearchArgs call{bound[ROOTS],  bound[SIMULATIONS], bound[EVALUATOR],   bound[C_PUCT],
                        bound[ALPHA],  bound[WEIGHT],      bound[TEMPERATURE], bound[SEED],
                        bound[MODE],   bound[PLANES],      bound[MASKS],       bound[MOVERS],
                        bound[PIECES], bound[OFFSETS]};
  SearchRoom room;
  Options options;
  if (!read_search(call, room, options)) return nullptr;
  const auto threads = to_int_in(bound[THREADS], "threads", 1);
  if (!threads) return nullptr;
  // A thread per root at most: the results do not depend on the count.
  const std::size_t workers =
      runtime::WorkerPool::workers_for(static_cast<std::size_t>(*threads), room.roots.size());
  auto searcher = translated([&] { return std::make_unique<Searcher>(workers); });
  if (!searcher) return nullptr;
  // One star opens the optional, the other the pointer.
  return run_search(**searcher, call, room, options);
}

}  // namespace kestrix::python::search
