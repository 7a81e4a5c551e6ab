#pragma once
// Settings the program hands to the processes it starts for itself (WebKit's
// web processes) through its own environment, and keeps from the programs it
// starts for the user (the browser for a link), which run as the user's
// desktop set them up.

#include <gio/gio.h>

#include <string>
#include <vector>

namespace vantrel::shell {

// Sets `name` to `value` in this process's environment unless the user set
// it already; only a value set here is kept from the user's programs later.
// Call before any thread of ours starts (it uses setenv).
void set_for_own_processes(const char* name, const char* value);

// The names set_for_own_processes set (those the user had set are not
// among them).
std::vector<std::string> names_set_for_own_processes();

// A new launch context (the caller unrefs it) for a program of the user's:
// its environment lacks what set_for_own_processes set.
GAppLaunchContext* new_user_launch_context();

}  // namespace vantrel::shell
