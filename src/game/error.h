// The one exception type for broken invariants inside the engine. Refusals that a caller can
// cause (an illegal action, a malformed byte form) are values, never exceptions; only a bug or a
// corrupted table ends up here, and the binding turns it into its own Python exception type.
#pragma once

#include <stdexcept>
#include <string>

namespace kestrix {

class InternalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Kept out of line so that the hot paths that guard an index carry only a compare and a call.
[[noreturn]] void internal_error(const std::string& message);
[[noreturn]] void index_out_of_range(const char* what, std::size_t index, std::size_t size);

}  // namespace kestrix
