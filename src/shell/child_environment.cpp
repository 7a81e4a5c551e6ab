#include "shell/child_environment.hpp"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace vantrel::shell {
namespace {

std::mutex names_mutex;
std::vector<std::string>& set_names() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

void set_for_own_processes(const char* name, const char* value) {
  if (std::getenv(name) != nullptr) return;
  ::setenv(name, value, 0);
  std::lock_guard lock(names_mutex);
  set_names().emplace_back(name);
}

std::vector<std::string> names_set_for_own_processes() {
  std::lock_guard lock(names_mutex);
  return set_names();
}

GAppLaunchContext* new_user_launch_context() {
  GAppLaunchContext* context = g_app_launch_context_new();
  std::lock_guard lock(names_mutex);
  for (const std::string& name : set_names()) g_app_launch_context_unsetenv(context, name.c_str());
  return context;
}

}  // namespace vantrel::shell
