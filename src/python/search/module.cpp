// The extension module kestrix_rl._search: the function search and the class Searcher, on the
// same engine as the game and batch modules.
#include "python/cast.h"
#include "python/package_module.h"
#include "python/search/py_searcher.h"
#include "python/search/search_function.h"

namespace {

constexpr char NAME[] = "_search";
constexpr kestrix::python::ModuleClass CLASSES[] = {
    {"Searcher", kestrix::python::search::searcher_type},
};
PyMethodDef FUNCTIONS[] = {
    {"search", kestrix::python::as_method(kestrix::python::search::search_function),
     METH_FASTCALL | METH_KEYWORDS,
     "search(roots, simulations, evaluator, c_puct, dirichlet_alpha, dirichlet_weight, "
     "temperature, seed, threads, reward_mode, planes, masks, movers, pieces, offsets)\n--\n\n"
     "Searches every root; kestrix_rl.search.search is the documented entry."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMODINIT_FUNC PyInit__search() {
  return kestrix::python::PackageModule<NAME, CLASSES, FUNCTIONS>::init();
}
