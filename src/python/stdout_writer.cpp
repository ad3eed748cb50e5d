/*
 * Prints a line to file descriptor 1 in two writes, the text and then its line feed, with one
 * process-wide mutex held across both so that no other caller's output lands between them.
 */
#include "python/stdout_writer.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>

#include "game/error.h"

namespace kestrix::python {

namespace {

constinit std::mutex STDOUT_MUTEX;

// Writes all of `text`, resuming after partial writes and interrupted calls.
void write_all(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0) {
      // EINTR means that nothing was written, so the loop tries the same bytes again.
      const int error = errno;
      if (error == EINTR) continue;
      internal_error("failed printing to stdout: " + std::generic_category().message(error));
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void print_line(std::string_view text) {
  const std::lock_guard lock(STDOUT_MUTEX);
  write_all(text);
  write_all("\n");
}

}  // namespace kestrix::python
