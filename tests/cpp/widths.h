// Tests run at every vector width, each width a test of its own: one the processor lacks is
// skipped, and says so.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "vec/vectors.h"

namespace kestrix::test {

inline constexpr vec::Vectors WIDTHS[] = {vec::Vectors::Generic, vec::Vectors::Avx2,
                                          vec::Vectors::Avx512};

class Width : public testing::TestWithParam<vec::Vectors> {
 protected:
  void SetUp() override {
    if (!vec::supported(GetParam())) GTEST_SKIP() << "this processor has no " << name(GetParam());
  }
  static const char* name(vec::Vectors v) {
    return v == vec::Vectors::Avx512 ? "AVX-512" : v == vec::Vectors::Avx2 ? "AVX2" : "generic code";
  }
};

inline std::string width_name(const testing::TestParamInfo<vec::Vectors>& info) {
  return info.param == vec::Vectors::Avx512 ? "avx512"
         : info.param == vec::Vectors::Avx2 ? "avx2"
                                            : "generic";
}

}  // namespace kestrix::test
