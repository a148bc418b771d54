#!/usr/bin/env bash
# The sync simulation's long run, by hand (not in CI): six configurations of
# tuq-sync-sim, cut into chunks of seeds run side by side on the cores given.
#
#   bench/sync_long_run.sh [--sim PATH] [--cores LIST] [--results DIR]
#                          [--chunk N] [--seeds N] [--long-seeds N]
#                          [--only NAME]... [--report] [-- SIM ARGS...]
#
#   hostile-60-d3  hostile-60-d4  honest-60-d3  honest-60-d4   60 steps, --seeds (100000)
#   hostile-150-d3 hostile-150-d4                             150 steps, --long-seeds (10000)
#
# --cores: the CPU list every chunk runs under (taskset), one chunk per core
#   at a time (default: all cores). Chunks run with nice 10, their stores
#   under /dev/shm unless TMPDIR names another place (the stores are files:
#   memory is faster).
# --results: where each finished chunk leaves its summary, one file a chunk
#   (default build/sync-long-run). A run that is cut off goes on where it
#   stopped when started again with the same results directory: finished
#   chunks are not run again, a chunk cut in the middle is run again whole.
#   The directory remembers the chunk size and the simulator's arguments
#   and refuses others.
# --chunk: seeds per chunk (default 500 at 60 steps; a fifth of it at 150).
# --only: runs (and reports) only the configurations named.
# --report: runs nothing, reports what the results directory holds (the
#   same --seeds, --long-seeds and --only as the run).
# SIM ARGS go to every chunk, e.g. `-- --extended`.
#
# Prints, per configuration: how many schedules held of how many ran, and
# each failing seed with its first violation. The report is checked to be
# well-formed UTF-8 (the simulator cuts long texts between characters).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
sim="$here/build/tests/sim/tuq-sync-sim"
cores="0-$(($(nproc) - 1))"
results="$here/build/sync-long-run"
chunk=500
seeds=100000
long_seeds=10000
report_only=0
only=()
sim_args=()

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//' >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --sim) sim=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --results) results=$2; shift 2 ;;
    --chunk) chunk=$2; shift 2 ;;
    --seeds) seeds=$2; shift 2 ;;
    --long-seeds) long_seeds=$2; shift 2 ;;
    --only) only+=("$2"); shift 2 ;;
    --report) report_only=1; shift ;;
    --) shift; sim_args=("$@"); break ;;
    *) usage ;;
  esac
done

for n in "$chunk" "$seeds" "$long_seeds"; do
  [[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "sync_long_run: not a count: $n" >&2; exit 2; }
done
[[ "$cores" =~ ^[0-9,-]+$ ]] || { echo "sync_long_run: not a CPU list: $cores" >&2; exit 2; }

# How many CPUs a list such as 0-5 or 0,2,4-7 names.
count_cores() {
  local total=0 part
  IFS=, read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    if [[ "$part" == *-* ]]; then
      total=$((total + ${part#*-} - ${part%-*} + 1))
    else
      total=$((total + 1))
    fi
  done
  echo "$total"
}
slots=$(count_cores "$cores")

# name, sim flags, steps, seeds, seeds per chunk
long_chunk=$(((chunk + 4) / 5))
configs=(
  "hostile-60-d3|--hostile --devices 3|60|$seeds|$chunk"
  "hostile-60-d4|--hostile --devices 4|60|$seeds|$chunk"
  "honest-60-d3|--honest --devices 3|60|$seeds|$chunk"
  "honest-60-d4|--honest --devices 4|60|$seeds|$chunk"
  "hostile-150-d3|--hostile --devices 3|150|$long_seeds|$long_chunk"
  "hostile-150-d4|--hostile --devices 4|150|$long_seeds|$long_chunk"
)

wanted() {
  [ ${#only[@]} -eq 0 ] && return 0
  local o
  for o in "${only[@]}"; do [ "$o" = "$1" ] && return 0; done
  return 1
}

mkdir -p "$results"
args_file="$results/sim-args"
# Chunks of another size would overlap the ones already run.
given="--chunk $chunk${sim_args[*]:+ ${sim_args[*]}}"
if [ "$report_only" -eq 1 ]; then
  :
elif [ -f "$args_file" ]; then
  if [ "$(cat "$args_file")" != "$given" ]; then
    echo "sync_long_run: $results holds a run with '$(cat "$args_file")'," \
      "not '$given': give those or another --results" >&2
    exit 2
  fi
else
  printf '%s' "$given" >"$args_file"
fi

# One chunk: its summary is written beside, then renamed into place, so a
# chunk file is there only when the chunk ran to its end.
run_chunk() {
  local name=$1 flags=$2 steps=$3 first=$4 count=$5
  local out="$results/$name/$first.txt" tmp
  tmp=$(mktemp "$results/$name/.$first.XXXXXX")
  # The devices' data directories go in a directory of the chunk's own, so
  # that a simulator stopped in the middle leaves none behind.
  local dirs
  dirs=$(mktemp -d "${TMPDIR:-/dev/shm}/tuq-long-run.XXXXXX")
  # shellcheck disable=SC2086 # the flags are words on purpose
  env TMPDIR="$dirs" nice -n 10 taskset -c "$cores" \
    "$sim" --seeds "$count" --first "$first" --steps "$steps" $flags --jobs 1 --brief \
    "${sim_args[@]}" >"$tmp.out" 2>"$tmp.err" &
  local pid=$! rc=0
  # Stopping the run stops this chunk's simulator too (a background job of
  # a script does not see the terminal's interrupt).
  trap 'kill "$pid" 2>/dev/null || true; wait "$pid" || true
        rm -rf "$dirs" "$tmp" "$tmp.out" "$tmp.err"; exit 130' TERM INT
  wait "$pid" || rc=$?
  trap - TERM INT
  rm -rf "$dirs"
  # 1 is "some schedules did not hold"; anything else is no summary.
  if [ "$rc" -ne 0 ] && [ "$rc" -ne 1 ]; then
    echo "sync_long_run: $name seeds $first..$((first + count - 1)) ended with status $rc" \
      "(its stderr is kept in $tmp.err)" >&2
    rm -f "$tmp" "$tmp.out"
    return 0
  fi
  if ! grep -q '^sync simulation: ' "$tmp.out"; then
    echo "sync_long_run: $name seeds $first.. printed no summary (kept in $tmp.err)" >&2
    rm -f "$tmp" "$tmp.out"
    return 0
  fi
  {
    echo "seeds $first $count"
    grep '^sync simulation: ' "$tmp.out"
    grep -E '^seed [0-9]+ (honest|hostile) did not hold: ' "$tmp.err" || true
  } >"$tmp"
  mv "$tmp" "$out"
  rm -f "$tmp.out" "$tmp.err"
}

if [ "$report_only" -eq 0 ]; then
  [ -x "$sim" ] || { echo "sync_long_run: no simulator at $sim (build tuq-sync-sim)" >&2; exit 2; }
  stop() {
    trap - INT TERM
    local running
    running=$(jobs -p)
    if [ -n "$running" ]; then
      # shellcheck disable=SC2086 # one job id a word
      kill $running 2>/dev/null || true
    fi
    wait || true
    echo "sync_long_run: stopped; start it again with --results $results to go on" >&2
    exit 130
  }
  trap stop INT TERM
  for config in "${configs[@]}"; do
    IFS='|' read -r name flags steps total per <<<"$config"
    wanted "$name" || continue
    mkdir -p "$results/$name"
    for ((first = 1; first <= total; first += per)); do
      [ -f "$results/$name/$first.txt" ] && continue
      count=$((total - first + 1 < per ? total - first + 1 : per))
      while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do wait -n || true; done
      run_chunk "$name" "$flags" "$steps" "$first" "$count" &
    done
  done
  wait || true
  trap - INT TERM
fi

# The report, from the chunk files alone.
status=0
report=$(
  for config in "${configs[@]}"; do
    IFS='|' read -r name flags steps total per <<<"$config"
    wanted "$name" || continue
    kind=${name%%-*}
    cat "$results/$name"/*.txt 2>/dev/null | awk -v name="$name" -v kind="$kind" \
      -v total="$total" -v steps="$steps" '
      /^seeds / { ran += $3 }
      /^sync simulation: / {
        # "... H of N honest schedules held, H of N hostile schedules held ..."
        for (i = 1; i <= NF; i++)
          if ($i == kind && $(i - 1) ~ /^[0-9]+$/ && $(i - 3) ~ /^[0-9]+$/) held += $(i - 3)
      }
      /^seed [0-9]+ / {
        seed = $2
        line = $0
        sub(/^seed [0-9]+ [a-z]+ did not hold: /, "", line)
        failed[seed] = line
        nfailed++
      }
      END {
        printf "%s (%d steps): %d of %d schedules held", name, steps, held, ran
        if (ran < total) printf " (incomplete: %d of %d seeds run)", ran, total
        printf "\n"
        n = 0
        for (s in failed) order[++n] = s + 0
        # a few failing seeds at most in a healthy run: a simple sort will do
        for (i = 1; i <= n; i++)
          for (j = i + 1; j <= n; j++)
            if (order[j] < order[i]) { t = order[i]; order[i] = order[j]; order[j] = t }
        for (i = 1; i <= n; i++) printf "  seed %d: %s\n", order[i], failed[order[i]]
      }'
  done
)
printf '%s\n' "$report"
if ! printf '%s' "$report" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1; then
  echo "sync_long_run: the report is not well-formed UTF-8" >&2
  status=1
fi
grep -q '^  seed ' <<<"$report" && status=1
grep -q 'incomplete' <<<"$report" && status=1
exit "$status"
