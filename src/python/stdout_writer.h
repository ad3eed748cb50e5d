// Output of render(): written straight to file descriptor 1, not through sys.stdout, so that it
// works without touching Python objects and from any thread.
#pragma once

#include <string_view>

namespace kestrix::python {

// Writes `text` and a line feed to file descriptor 1. A process-wide lock keeps the lines of
// concurrent callers whole. Throws kestrix::InternalError if the write fails.
void print_line(std::string_view text);

}  // namespace kestrix::python
