#!/bin/bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a
# while, all in parallel. Fails when any target reports a finding.
#   scripts/fuzz.sh [seconds [workers [targets...]]]
#     seconds   run time of each target (default 60)
#     workers   fuzzing processes per target (default 1; more uses -fork)
#     targets   some of: obj mtl jpeg png diff polygon printable (default: all)
# Builds in $PLEXA_FUZZ_BUILD (default build-fuzz-clang). New inputs go to the
# build directory's corpus; tests/fuzz/corpus/ is only read, as seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
workers=${2:-1}
shift $(( $# < 2 ? $# : 2 ))
out=${PLEXA_FUZZ_BUILD:-build-fuzz-clang}
src=${PLEXA_FUZZ_SOURCE:-$root}   # a snapshot of the tree may be fuzzed instead
fz=$root/tests/fuzz
mkdir -p "$out"
out=$(cd "$out" && pwd)

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(obj mtl jpeg png diff polygon printable); fi

# CMake builds the targets: a build of the tree with clang and PLEXA_FUZZ.
cmake -S "$src" -B "$out" -DCMAKE_C_COMPILER="${CC_FUZZ:-clang}" -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" \
  -DPLEXA_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$out/configure.log" || { cat "$out/configure.log" >&2; exit 2; }
echo "fuzz.sh: building ${targets[*]}"
cmake --build "$out" -j"$(nproc)" --target "${targets[@]/#/fuzz_}" >"$out/build.log" || { tail -40 "$out/build.log" >&2; exit 2; }

dict_of() {
  case $1 in obj|mtl|diff) echo "$fz/obj.dict" ;; jpeg) echo "$fz/jpeg.dict" ;; png) echo "$fz/png.dict" ;; esac
  return 0
}

seeds_of() {
  case $1 in diff) echo "$fz/corpus/obj" ;; *) echo "$fz/corpus/$1" ;; esac
}

run() {
  local t=$1
  local work=$out/corpus/$t art=$out/artifacts/$t
  mkdir -p "$work" "$art"
  local opts=(-max_total_time="$seconds" -artifact_prefix="$art/"
              -timeout=20 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1)
  local dict
  dict=$(dict_of "$t")
  if [ -n "$dict" ]; then opts+=(-dict="$dict"); fi
  case $t in jpeg|png) opts+=(-close_fd_mask=3) ;; *) opts+=(-close_fd_mask=1) ;; esac
  if [ "$workers" -gt 1 ]; then opts+=(-fork="$workers"); fi
  local seeds
  seeds=$(seeds_of "$t")
  "$out/fuzz_$t" "${opts[@]}" "$work" "$seeds" >"$out/$t.log" 2>&1
}

pids=()
for t in "${targets[@]}"; do
  echo "fuzz.sh: running $t for ${seconds}s with $workers worker(s)"
  run "$t" & pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then status=ok; else status=FAILED; failed=1; fi
  # The last status line counts every execution, also across -fork jobs;
  # -fork goes on past timeouts and out-of-memory runs, which count too.
  # (fork status lines read "#N: cov"; a job's own lines may come after them)
  execs=$( (grep -aoE '^#[0-9]+: cov' "$out/$t.log" || grep -aoE '^#[0-9]+' "$out/$t.log" || true) |
           tail -1 | tr -dc '0-9')
  bad=$( (grep -aoE 'oom/timeout/crash: [0-9]+/[0-9]+/[0-9]+' "$out/$t.log" || true) | tail -1 | awk '{print $2}')
  case ${bad:-0/0/0} in 0/0/0) ;; *) status=FAILED; failed=1 ;; esac
  echo "fuzz.sh: $t: $status, ${execs:-0} executions${bad:+, oom/timeout/crash $bad} (log $out/$t.log)"
  if [ "$status" = FAILED ]; then
    grep -a -m1 -A30 'ERROR\|==ERROR\|broken\|deadly\|Test unit written' "$out/$t.log" >&2 || tail -40 "$out/$t.log" >&2
    ls "$out/artifacts/$t" >&2 || true
  fi
done
exit $failed
