/*
 * Asks the processor at run time which instruction sets it has, so that selectors can refuse code
 * it cannot run.
 */
#include "kernels/vectors.h"

#include <initializer_list>

#include "game/error.h"

namespace kestrix::kernels {

bool supported(Vectors vectors) {
  switch (vectors) {
#if defined(__x86_64__)
    case Vectors::Avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("bmi2");
    case Vectors::Avx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#endif
    case Vectors::Generic:
      return true;
    // Off x86-64 both wide values end up here, so only Generic passes.
    default:
      return false;
  }
}

void require(Vectors vectors) {
  if (!supported(vectors)) internal_error("The processor lacks the vector instructions asked for");
}

Vectors widest_supported() {
  // Widest first, since the first supported entry wins.
  for (Vectors v : {Vectors::Avx512, Vectors::Avx2}) {
    if (supported(v)) return v;
  }
  return Vectors::Generic;
}

}  // namespace kestrix::kernels
