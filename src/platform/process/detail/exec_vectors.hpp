#pragma once
// The two vectors exec wants, built from a spawn request before the child
// starts: the arguments (the program's path first) and the environment (ours
// less the request's `unset_env`), each ending in a null. They point into
// texts they own or into our environment, so they must outlive the exec
// call that uses them, and nothing may change the environment meanwhile.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/child_process.hpp"

extern char** environ;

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

class EnvironmentText {
 public:
  explicit EnvironmentText(const SpawnRequest& request) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      const std::string_view name = text.substr(0, text.find('='));
      if (std::ranges::find(request.unset_env, name) == request.unset_env.end()) {
        pointers_.push_back(*entry);
      }
    }
    pointers_.push_back(nullptr);
  }
  EnvironmentText(const EnvironmentText&) = delete;
  EnvironmentText& operator=(const EnvironmentText&) = delete;

  char* const* data() { return pointers_.data(); }

 private:
  std::vector<char*> pointers_;
};

}  // namespace vantrel::detail
