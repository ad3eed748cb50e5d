// The extension module kestrix_rl._kestrix: the classes PyKestrix and PyObservation.
#include "python/package_module.h"
#include "python/py_kestrix.h"
#include "python/py_observation.h"

namespace {

constexpr char NAME[] = "_kestrix";
constexpr kestrix::python::ModuleClass CLASSES[] = {
    {"PyKestrix", kestrix::python::kestrix_type},
    {"PyObservation", kestrix::python::observation_type},
};

}  // namespace

PyMODINIT_FUNC PyInit__kestrix() { return kestrix::python::PackageModule<NAME, CLASSES>::init(); }
