// The extension module kestrix_rl._vec: the batched environments VecKestrix and SeatKestrix,
// beside the single-game module kestrix_rl._kestrix and on the same engine.
#include "python/package_module.h"
#include "python/vec/py_seat_kestrix.h"
#include "python/vec/py_vec_kestrix.h"

namespace {

constexpr char NAME[] = "_vec";
constexpr kestrix::python::ModuleClass CLASSES[] = {
    {"VecKestrix", kestrix::python::batch::vec_kestrix_type},
    {"SeatKestrix", kestrix::python::batch::seat_kestrix_type},
};

}  // namespace

PyMODINIT_FUNC PyInit__vec() { return kestrix::python::PackageModule<NAME, CLASSES>::init(); }
