// The refusal of a step: a value, not an exception, carrying the text shown to the caller.
#pragma once

#include <string>
#include <utility>

namespace kestrix {

class InvalidAction {
 public:
  explicit InvalidAction(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

}  // namespace kestrix
