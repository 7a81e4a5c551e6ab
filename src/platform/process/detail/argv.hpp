#pragma once
// The argument vector exec wants, built from a spawn request: the program's
// path first, then its arguments, then a null. It owns the texts its
// pointers point into, so it must outlive the exec call that uses it.

#include <string>
#include <vector>

#include "platform/process/child_process.hpp"

namespace vantrel::detail {

class ArgvText {
 public:
  explicit ArgvText(const SpawnRequest& request) {
    texts_.push_back(request.program.string());
    texts_.insert(texts_.end(), request.args.begin(), request.args.end());
    for (auto& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  ArgvText(const ArgvText&) = delete;
  ArgvText& operator=(const ArgvText&) = delete;

  char* const* data() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

}  // namespace vantrel::detail
