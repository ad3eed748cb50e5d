// The extension module kestrix_rl._vec: the batched environments VecKestrix and SeatKestrix,
// beside the single-game module kestrix_rl._kestrix and on the same engine, and legal_actions,
// a single game's legal list through the batch's fast listing.
#include "python/cast.h"
#include "python/package_module.h"
#include "python/py_kestrix.h"
#include "python/vec/py_seat_kestrix.h"
#include "python/vec/py_vec_kestrix.h"

namespace {

constexpr char NAME[] = "_vec";
constexpr kestrix::python::ModuleClass CLASSES[] = {
    {"VecKestrix", kestrix::python::batch::vec_kestrix_type},
    {"SeatKestrix", kestrix::python::batch::seat_kestrix_type},
};

PyMethodDef FUNCTIONS[] = {
    {"legal_actions", kestrix::python::as_method(kestrix::python::legal_actions),
     METH_FASTCALL | METH_KEYWORDS,
     "legal_actions(game, agent_idx)\n--\n\nThe action indices marked in "
     "`game.observe(agent_idx).action_mask`, ascending, as an\n`array.array` of type code \"H\"."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMODINIT_FUNC PyInit__vec() {
  return kestrix::python::PackageModule<NAME, CLASSES, FUNCTIONS>::init();
}
