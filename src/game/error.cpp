/*
 * Out-of-line throwers of InternalError; neither returns, and the index form builds its text only
 * when called.
 */
#include "game/error.h"

namespace kestrix {

void internal_error(const std::string& message) { throw InternalError(message); }

void index_out_of_range(const char* what, std::size_t index, std::size_t size) {
  throw InternalError(std::string(what) + " index " + std::to_string(index) +
                      " out of range for length " + std::to_string(size));
}

}  // namespace kestrix
