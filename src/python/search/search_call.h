// One search made from its Python arguments, on a searcher that the caller owns: the body of
// both the function search, which makes a searcher for the call, and Searcher.search, which
// keeps one. What the search needs from call to call (the roots' games, the copies of answers
// that are not C-contiguous, the room for the legal lists) is kept in a SearchRoom, so that a
// searcher kept across calls with a room of its own allocates nothing once it has held a
// search as large.
#pragma once

#include <Python.h>

#include <vector>

#include "game/game.h"
#include "python/search/action_room.h"
#include "python/search/evaluator_answer.h"
#include "search/searcher.h"

namespace kestrix::python::search {

// The arguments of a search, borrowed; evaluator None for the random playouts, and then the
// buffers are None too. The mask form has planes, masks and movers, pieces and offsets None;
// the legal-list form planes, movers, pieces and offsets, masks None.
struct SearchArgs {
  PyObject* roots;
  PyObject* simulations;
  PyObject* evaluator;
  PyObject* c_puct;
  PyObject* dirichlet_alpha;
  PyObject* dirichlet_weight;
  PyObject* temperature;
  PyObject* seed;
  PyObject* reward_mode;
  PyObject* planes;
  PyObject* masks;
  PyObject* movers;
  PyObject* pieces;
  PyObject* offsets;
};

struct SearchRoom {
  std::vector<Game> roots;
  AnswerCopies copies;
  ActionRoom actions;
};

// Checks the roots and options; false with the error of the first that is refused.
bool read_search(const SearchArgs& args, SearchRoom& room, kestrix::search::Options& options);

// Searches the roots read into `room` by read_search(); the list of results, or null with an
// error set.
PyObject* run_search(kestrix::search::Searcher& searcher, const SearchArgs& args,
                     SearchRoom& room, const kestrix::search::Options& options);

}  // namespace kestrix::python::search
