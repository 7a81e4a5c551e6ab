#!/usr/bin/env bash
# Fuzzes every target (or the ones named) with libFuzzer for a given time each:
#   scripts/fuzz.sh SECONDS [TARGET...]
# Targets: share_link subscription_body yaml_list store_files picture update_manifest ip_answer.
# Builds the fuzz preset's targets (clang-19 with AddressSanitizer and UBSan),
# then runs each with -max_total_time=SECONDS on its seed corpus and the
# regression inputs. New inputs land in build/fuzz/found/<target> (copy the
# useful ones into tests/fuzz/corpus/<target>); a failing input is kept there
# as crash-*, leak-*, timeout-* or oom-* and the script ends with an error.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
seconds="${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}"
shift
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  targets=(share_link subscription_body yaml_list store_files picture update_manifest ip_answer)
fi

cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j5 --target $(printf 'fuzz_%s ' "${targets[@]}")

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:${LSAN_OPTIONS:-}"

status=0
for target in "${targets[@]}"; do
  binary="build/fuzz/tests/fuzz/fuzz_$target"
  found="build/fuzz/found/$target"
  mkdir -p "$found"
  echo "== $target: fuzz for ${seconds}s"
  # The first folder takes the new inputs; the seeds and regressions are read only.
  if ! "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$found/" "$found" "tests/fuzz/corpus/$target" tests/fuzz/regressions; then
    echo "$target failed; input kept in $found"
    status=1
  fi
done
exit "$status"
