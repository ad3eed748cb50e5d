// The instruction sets that the batch's hot loops are compiled for, picked at run time: the
// package is built for the baseline processor, and the wider code runs where it can.
#pragma once

#include <cstdint>

namespace kestrix::kernels {

enum class Vectors : std::uint8_t {
  Generic,
  Avx2,    // AVX2, with POPCNT
  Avx512,  // AVX-512 F and BW, with BMI2
};

bool supported(Vectors vectors);
// Stops with an internal error where the processor lacks `vectors`: the selectors of code
// compiled for them call it before handing any out.
void require(Vectors vectors);
Vectors widest_supported();

}  // namespace kestrix::kernels
