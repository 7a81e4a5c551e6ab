#!/usr/bin/env bash
# Fuzzes every target (or the ones named) for a given time each:
#   scripts/fuzz.sh SECONDS [TARGET...]
# Targets: share_link subscription_body yaml_list store_files picture.
# Builds the fuzz preset (GCC with AddressSanitizer and UBSan, the libraries
# instrumented for the driver's coverage map), replays the seed corpus and
# the regression inputs, then mutates. New inputs land in build/fuzz/found/<target>
# (copy the useful ones into tests/fuzz/corpus/<target>); a failing input is kept
# there as crash-<pid> and the script ends with an error.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
seconds="${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}"
shift
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  targets=(share_link subscription_body yaml_list store_files picture)
fi

cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j5 --target $(printf 'fuzz_%s ' "${targets[@]}")

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:allocator_may_return_null=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:${LSAN_OPTIONS:-}"

status=0
for target in "${targets[@]}"; do
  binary="build/fuzz/tests/fuzz/fuzz_$target"
  found="build/fuzz/found/$target"
  work="build/fuzz/work/$target"
  mkdir -p "$found"
  rm -rf "$work"
  mkdir -p "$work"
  cp tests/fuzz/corpus/"$target"/* tests/fuzz/regressions/* "$found"/ 2>/dev/null || true
  cp "$found"/* "$work"/ 2>/dev/null || true
  echo "== $target: replay"
  "$binary" replay "$work" 2>/dev/null || { echo "replay of $target failed"; status=1; continue; }
  echo "== $target: fuzz for ${seconds}s"
  if ! "$binary" fuzz "$work" "$seconds" "$found"; then
    echo "$target failed; input kept in $found (crash-*)"
    status=1
  fi
done
exit "$status"
