#include "core/updater/handover.hpp"

#include <unistd.h>

#include "core/updater/update_folder.hpp"
#include "platform/process/detached_process.hpp"
#include "runtime/clock.hpp"
#include "texts.hpp"
#include "util/format.hpp"
#include "util/private_file.hpp"

namespace vantrel::updater {
namespace {

// Fixed text: the values come only as "$1".."$5", every path operand after
// "--", so no manifest text or path can change what a command does.
constexpr std::string_view kScript = R"SH(#!/bin/sh
# Vantrel update hand-over. Every value arrives as an argument:
#   $1 pid of the program to wait for
#   $2 "portable" or "installed"
#   $3 the verified package, a tar archive of the program folder
#   $4 the program folder to update
#   $5 the executable's name inside that folder
pid=$1
mode=$2
package=$3
target=$4
name=$5
cd / || exit 1

# Wait until the old program has ended (gone, or a zombie not yet reaped).
while kill -0 "$pid" 2>/dev/null; do
  case $(cat -- "/proc/$pid/stat" 2>/dev/null) in
    *") Z "*) break ;;
  esac
  sleep 1
done

# Unpacks the package into the folder $1; true when the executable is there.
unpack() {
  tar -x -f "$package" -C "$1" --no-same-owner 2>/dev/null &&
    [ -f "$1/$name" ] && [ -x "$1/$name" ]
}

# The installation folder is ours alone: swap it as a whole.
install_folder() {
  mkdir -p -- "$(dirname -- "$target")" || return 1
  new=$(mktemp -d -- "$target.new.XXXXXX") || return 1
  old=$(mktemp -d -- "$target.old.XXXXXX") || { rm -rf -- "$new"; return 1; }
  if ! unpack "$new"; then
    rm -rf -- "$new" "$old"
    return 1
  fi
  if [ -e "$target" ] || [ -L "$target" ]; then
    if ! mv -T -- "$target" "$old/previous"; then
      rm -rf -- "$new" "$old"
      return 1
    fi
  fi
  if mv -T -- "$new" "$target"; then
    rm -rf -- "$old"
    return 0
  fi
  if [ -e "$old/previous" ]; then mv -T -- "$old/previous" "$target"; fi
  rm -rf -- "$new" "$old"
  return 1
}

# A portable folder may hold the user's own files: replace only the
# package's entries, and keep the data folder and the marker.
replace_entries() {
  new=$(mktemp -d -- "$target/.vantrel-new.XXXXXX") || return 1
  old=$(mktemp -d -- "$target/.vantrel-old.XXXXXX") || { rm -rf -- "$new"; return 1; }
  if unpack "$new"; then
    for entry in "$new"/* "$new"/.[!.]* "$new"/..?*; do
      [ -e "$entry" ] || [ -L "$entry" ] || continue
      base=${entry##*/}
      case $base in
        data | portable.flag | .vantrel-*) continue ;;
      esac
      if [ -e "$target/$base" ] || [ -L "$target/$base" ]; then
        mv -T -- "$target/$base" "$old/$base" || continue
      fi
      mv -T -- "$entry" "$target/$base" || mv -T -- "$old/$base" "$target/$base"
    done
  fi
  rm -rf -- "$new" "$old"
}

if [ "$mode" = installed ]; then
  install_folder
else
  replace_entries
fi
rm -f -- "$package" "$0"
if [ -f "$target/$name" ] && [ -x "$target/$name" ]; then
  exec "$target/$name"
fi
)SH";

// Unset, empty and relative values all give nullopt, so the caller moves on to its next choice. A
// relative value such as "share" cannot be used because the script runs from "/" and would take it
// as "/share".
std::optional<std::filesystem::path> absolute_env_path(const UpdateContext& context,
                                                       std::string_view name) {
  const std::optional<std::string> value = context.env(name);
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::string_view update_script_text() { return kScript; }

// A portable "/opt/v/app" gives the folder "/opt/v" and the name "app". For an installer package
// `executable` is not looked at: the per-user folder is the target wherever the running program
// lies.
Result<InstallPlan> install_plan(const UpdateContext& context, PackageKind kind,
                                 const std::filesystem::path& executable) {
  if (kind == PackageKind::kPortable) {
    // The script accepts a package only if it holds an executable file of exactly this name, and
    // starts that name afterwards.
    return InstallPlan{kind, executable.parent_path(), executable.filename().string()};
  }
  // A relative XDG_DATA_HOME counts as unset and HOME is tried instead: "/home/u" then leads to
  // "/home/u/.local/share/vantrel".
  std::optional<std::filesystem::path> data_home = absolute_env_path(context, "XDG_DATA_HOME");
  if (!data_home) {
    const std::optional<std::filesystem::path> home = absolute_env_path(context, "HOME");
    if (!home) return fail(std::string(texts::kUpdateNoInstallDir));
    data_home = *home / ".local" / "share";
  }
  return InstallPlan{kind, *data_home / "vantrel", std::string(kInstalledExecutableName)};
}

std::vector<std::string> update_script_args(int pid, const std::filesystem::path& package,
                                            const InstallPlan& plan) {
  // The order is the script's $1 to $5, so a change here needs the same change in kScript. The
  // script compares the mode with "installed" only; every other word takes the entry-by-entry
  // branch. Normalizing works on the text alone, so "/opt/x/../v" becomes "/opt/v" without a look
  // at the disk.
  return {std::to_string(pid), plan.kind == PackageKind::kPortable ? "portable" : "installed",
          package.string(), plan.target_dir.lexically_normal().string(), plan.executable_name};
}

Result<void> start_update_script(const std::filesystem::path& package, const InstallPlan& plan,
                                 const std::filesystem::path& shell,
                                 const std::vector<std::string>& unset_env) {
  auto folder = open_private_folder(package.parent_path());
  if (!folder) return std::unexpected(folder.error());
  if (auto written =
          write_private_file_at(folder->dir.get(), kUpdateScriptName, kScript, {.mode = 0700});
      !written) {
    return std::unexpected(written.error());
  }
  SpawnRequest request;
  request.program = shell;
  request.args.push_back((folder->path / kUpdateScriptName).string());
  for (std::string& arg : update_script_args(static_cast<int>(::getpid()), package, plan)) {
    request.args.push_back(std::move(arg));
  }
  request.working_dir = "/";
  request.unset_env = unset_env;
  auto started = spawn_detached(request);
  if (!started) return fail(format_text(texts::kUpdateStartFailed, started.error().message));
  return {};
}

// Blocks its thread for the whole wait, and uses its arguments by reference, so they have to stay
// valid until request_exit has returned.
void delayed_exit(std::atomic<bool>& quitting, Clock& clock,
                  const std::function<void()>& request_exit) {
  clock.sleep_for(std::chrono::milliseconds(500));
  // Set before the exit request, so code that the request runs already sees the program as
  // quitting.
  quitting.store(true, std::memory_order_seq_cst);
  request_exit();
}

}  // namespace vantrel::updater
