// The class Searcher, as Python would write it:
//
//   class Searcher:
//       def __new__(cls, threads: int = 1) -> Searcher: ...
//       threads: int  # read-only: the worker threads, the caller's among them
//       def search(self, roots, simulations, evaluator, c_puct, dirichlet_alpha,
//                  dirichlet_weight, temperature, seed, reward_mode, planes, masks, movers,
//                  pieces, offsets)
//           -> list[tuple[list[int], list[int], int, int, tuple[float, float, float, float]]]
//
// search is the function search (search_function.h) without `threads`, on trees, threads and
// room that the object keeps from call to call. It takes the object's exclusive borrow for the
// whole call, the evaluator's calls among it, so that a second call meanwhile, from another
// thread or from the evaluator, is refused with RuntimeError rather than let into trees in use.
// A searcher inherited across fork() starts worker threads of its own in the child.
#include "python/search/py_searcher.h"

#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "python/args.h"
#include "python/borrow.h"
#include "python/cast.h"
#include "python/errors.h"
#include "python/once.h"
#include "python/ref.h"
#include "python/search/search_call.h"
#include "python/vec/unlocked.h"
#include "search/searcher.h"

namespace kestrix::python::search {

namespace {

using kestrix::search::Options;
using kestrix::search::Searcher;

struct PySearcher {
  PyObject ob_base;
  // On the heap: its worker threads must not move.
  std::unique_ptr<Searcher> searcher;
  std::unique_ptr<SearchRoom> room;
  BorrowFlag borrow;
};

PySearcher* as_searcher(PyObject* obj) { return reinterpret_cast<PySearcher*>(obj); }

// Starting threads can take a while, so it runs without the interpreter lock; a failure to
// start them is the system's and is raised as RuntimeError.
std::unique_ptr<Searcher> make_searcher(std::size_t threads) {
  std::string failure;
  auto made = batch::unlocked([&]() -> std::unique_ptr<Searcher> {
    try {
      return std::make_unique<Searcher>(threads);
    } catch (const std::system_error& e) {
      failure = std::string("Cannot start the worker threads: ") + e.what();
    }
    return nullptr;
  });
  if (!made) return nullptr;
  if (!*made) PyErr_SetString(PyExc_RuntimeError, failure.c_str());
  return std::move(*made);
}

PyObject* new_searcher(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"threads", nullptr};
  PyObject* threads_arg = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:Searcher", const_cast<char**>(keywords),
                                   &threads_arg)) {
    return nullptr;
  }
  std::uint64_t threads = 1;
  if (threads_arg != nullptr) {
    const auto read = to_int_in(threads_arg, "threads", 1);
    if (!read) return nullptr;
    threads = *read;
  }
  Ref obj(type->tp_alloc(type, 0));
  if (!obj) return nullptr;
  auto* self = as_searcher(obj.get());
  new (&self->searcher) std::unique_ptr<Searcher>();
  new (&self->room) std::unique_ptr<SearchRoom>();
  new (&self->borrow) BorrowFlag(0);
  auto room = translated([] { return std::make_unique<SearchRoom>(); });
  if (!room) return nullptr;
  self->room = std::move(*room);
  self->searcher = make_searcher(static_cast<std::size_t>(threads));
  return self->searcher ? obj.release() : nullptr;
}

void dealloc_searcher(PyObject* obj) {
  PyTypeObject* type = Py_TYPE(obj);
  auto* self = as_searcher(obj);
  self->searcher.~unique_ptr();
  self->room.~unique_ptr();
  type->tp_free(obj);
  Py_DECREF(type);
}

constexpr const char* PARAMS[] = {"roots",           "simulations",      "evaluator",   "c_puct",
                                  "dirichlet_alpha", "dirichlet_weight", "temperature", "seed",
                                  "reward_mode",     "planes",           "masks",       "movers",
                                  "pieces",          "offsets"};
constexpr Signature SEARCH = {"Searcher.search()", PARAMS};

PyObject* search_method(PyObject* obj, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
  PyObject* b[std::size(PARAMS)] = {};
  if (!bind_arguments(SEARCH, args, nargs, kwnames, b)) return nullptr;
  auto* self = as_searcher(obj);
  const ExclusiveBorrow borrow(self->borrow);
  if (!borrow) {
    PyErr_Clear();
    PyErr_SetString(PyExc_RuntimeError,
                    "Searcher.search() is already running on this searcher, in another thread "
                    "or in its evaluator: a Searcher makes one search at a time");
    return nullptr;
  }
  const SearchArgs call{b[0], b[1], b[2], b[3], b[4],  b[5],  b[6],
                        b[7], b[8], b[9], b[10], b[11], b[12], b[13]};
  Options options;
  if (!read_search(call, *self->room, options)) return nullptr;
  return run_search(*self->searcher, call, *self->room, options);
}

PyObject* get_threads(PyObject* obj, void*) {
  return PyLong_FromSize_t(as_searcher(obj)->searcher->threads());
}

PyMethodDef METHODS[] = {
    {"search", as_method(search_method), METH_FASTCALL | METH_KEYWORDS,
     "search($self, roots, simulations, evaluator, c_puct, dirichlet_alpha, dirichlet_weight, "
     "temperature, seed, reward_mode, planes, masks, movers, pieces, offsets)\n--\n\n"
     "Searches every root on the searcher's threads, as the function search does; "
     "kestrix_rl.search.Searcher is the documented entry. RuntimeError while another call of "
     "the same searcher runs."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef GETSET[] = {
    {"threads", get_threads, nullptr, "The worker threads, the caller's among them.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* DOC =
    "Searcher(threads=1)\n--\n\n"
    "Trees and worker threads kept for search after search: once it has held a search as\n"
    "large, another allocates nothing for its trees. One call at a time. A searcher inherited\n"
    "across fork() starts worker threads of its own in the child.";

PyType_Slot SLOTS[] = {
    {Py_tp_doc, const_cast<char*>(DOC)},
    {Py_tp_new, as_slot(new_searcher)},
    {Py_tp_dealloc, as_slot(dealloc_searcher)},
    {Py_tp_methods, METHODS},
    {Py_tp_getset, GETSET},
    {0, nullptr},
};

PyType_Spec TYPE_SPEC = {
    "kestrix_rl._search.Searcher", sizeof(PySearcher), 0, Py_TPFLAGS_DEFAULT, SLOTS,
};

constinit ProcessObject TYPE;

}  // namespace

PyTypeObject* searcher_type() {
  return reinterpret_cast<PyTypeObject*>(TYPE.get([] { return PyType_FromSpec(&TYPE_SPEC); }));
}

}  // namespace kestrix::python::search
