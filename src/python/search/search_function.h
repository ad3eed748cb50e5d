// The function kestrix_rl._search.search, which kestrix_rl.search wraps:
//
//   def search(roots: Sequence[PyKestrix], simulations: int, evaluator: Callable | None,
//              c_puct: float, dirichlet_alpha: float | None, dirichlet_weight: float,
//              temperature: float, seed: int, threads: int, reward_mode: str,
//              planes: Buffer | None, masks: Buffer | None, movers: Buffer | None,
//              pieces: Buffer | None, offsets: Buffer | None)
//       -> list[tuple[list[int], list[int], int, int, tuple[float, float, float, float]]]
//
// Per root: its legal action indices, their visit counts, the chosen action, the agent whose
// actions they are, and the root's value per agent. Without an evaluator the built-in random
// playouts evaluate. Otherwise the evaluator is called once per wave of `count` leaves, in one
// of two forms. The mask form (masks given, pieces and offsets None): evaluator(count) after
// the first `count` rows of planes (int8, (roots, 12, 20, 20)), masks (int8, (roots, 36400))
// and movers (int64, (roots,)) are written; it returns (priors, values), float32 arrays of
// shapes (count, 36400) and (count, 4). The legal-list form (masks None): evaluator(count,
// actions, total) after the rows of planes, pieces (uint8, (roots, 4, 21)), movers and offsets
// (int64, (roots + 1,)) are written, and the first `total` uint16 entries of the bytearray
// `actions`, the waves' flat legal lists (row k from offsets[k] to offsets[k + 1]); it returns
// priors of shape (total,) and values of shape (count, 4). Either answer in any layout. The
// options are checked before the search starts (see search_options.h). The signal handlers run
// between waves and between the rollout search's chunks of at most a few tens of
// milliseconds, so that Ctrl-C ends either soon with KeyboardInterrupt; the roots were copied
// and are untouched.
#pragma once

#include <Python.h>

#include "python/exported.h"

namespace kestrix::python::search {

KESTRIX_EXPORTED PyObject* search_function(PyObject* module, PyObject* const* args,
                                           Py_ssize_t nargs, PyObject* kwnames);

}  // namespace kestrix::python::search
