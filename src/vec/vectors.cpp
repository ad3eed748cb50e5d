/*
 * Asks the running processor which vector widths it can execute and picks the widest; built for
 * anything but x86-64, every width except the generic one is refused.
 */
#include "vec/vectors.h"

#include <initializer_list>

namespace kestrix::vec {

bool supported(Vectors vectors) {
  switch (vectors) {
#if defined(__x86_64__)
    case Vectors::Avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("bmi2");
    case Vectors::Avx2:
      return __builtin_cpu_supports("avx2");
#endif
    case Vectors::Generic:
      return true;
    default:
      return false;
  }
}

Vectors widest_supported() {
  // Widest first, because the first supported one is returned.
  for (Vectors v : {Vectors::Avx512, Vectors::Avx2}) {
    if (supported(v)) return v;
  }
  return Vectors::Generic;
}

}  // namespace kestrix::vec
