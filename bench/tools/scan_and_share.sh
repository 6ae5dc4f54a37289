#!/usr/bin/env bash
# Bus scan and a shared line, against a simulated line paced like a wire (vyflowsim --realtime
# on a pseudo-terminal) behind vyagent, under a private session bus:
#  1. `vy2 scan --quick` finding the meter at its settings;
#  2. a full scan of addresses 1-247 at the 8 default rates, 8N1, beside the sum of the
#     per-request time-outs it chose (each silent address costs two probes, one per CRC order);
#  3. four `vy2 record` processes polling four meters on one 9600-baud line for SECONDS
#     (default 60): the longest time between two spectrum records of each meter.
# Usage: bench/tools/scan_and_share.sh BUILD_DIR [SECONDS] [--no-full]
set -euo pipefail
build="$(cd "${1:?build directory, e.g. build/default}" && pwd)"
seconds="${2:-60}"
full=1
[ "${3:-}" = --no-full ] && full=0
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- "$0" "$build" "$seconds" "${3:-}"
fi
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
sim="$build/simulator/vyflowsim"
agent="$build/agent/vyagent"
vy2="$build/tools/vy2"
echo "load at start: $(cat /proc/loadavg)"

# Starts a simulator with the given options; prints the pseudo-terminal it serves.
start_sim() {
  local log="$work/sim$#.$RANDOM.log"
  "$sim" --pty --realtime "$@" > "$log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q 'ready on' "$log" && break
    sleep 0.1
  done
  sed -n 's/^vyflowsim: ready on \([^ ]*\).*/\1/p' "$log"
}
# Starts vyagent with port 1 bound to $1; waits for it.
start_agent() {
  printf '[Ports]\n1=%s\n' "$1" > "$work/vyagent.ini"
  "$agent" --config "$work/vyagent.ini" > "$work/agent.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q ready "$work/agent.log" && break
    sleep 0.1
  done
}
stop_all() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
}
seconds_of() { # runs the command, prints its wall time in seconds
  local t0 t1
  t0=$(date +%s.%N)
  "$@" > "$work/out.txt" 2> "$work/err.txt" || true
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }'
}

# 1 and 2: one V03 meter at address 36 that answers only at 19200 baud.
pty="$(start_sim --meter 36:V03:19200)"
start_agent "$pty"
t=$(seconds_of "$vy2" scan --port 1 --quick --json)
echo "quick scan: ${t} s (goal under 2 s), found: $(tr -d '\n' < "$work/out.txt")"
if [ "$full" = 1 ]; then
  # SCAN_LATENCY_MS: the adapter latency the scan allows for (vy2 scan --latency; default 20).
  t=$(seconds_of "$vy2" scan --port 1 --json --latency "${SCAN_LATENCY_MS:-20}")
  # The time-outs it chose: 4.5 characters of 10 bits at the rate, rounded up, plus
  # the latency; two probes at every address but the one that answers.
  sum=$(awk -v lat="${SCAN_LATENCY_MS:-20}" 'BEGIN { n = split("1200 2400 4800 9600 19200 38400 57600 115200", b, " ");
    for (i = 1; i <= n; i++) { c = 10000 / b[i]; t = 4.5 * c; t = (t == int(t) ? t : int(t) + 1) + lat;
      s += 2 * 247 * t } printf "%.1f", s / 1000 }')
  echo "full scan, 247 addresses x 8 rates x 8N1: ${t} s (goal under 180 s); its time-outs sum to ${sum} s;" \
    "ratio $(awk -v a="$t" -v b="$sum" 'BEGIN { printf "%.2f", a / b }') (goal under 1.5)"
  echo "  found: $(tr -d '\n' < "$work/out.txt")"
fi
stop_all

# 3: four meters on one 9600-baud line, each polled by its own recorder.
pty="$(start_sim --meter 17:V03 --meter 36:V03 --meter 40:V04 --meter 55:V03)"
start_agent "$pty"
recorders=()
for a in 17 36 40 55; do
  "$vy2" record --port 1 --baud 9600 --address "$a" -o "$work/m$a.vy2" --duration "${seconds}s" \
    > "$work/rec$a.log" 2>&1 &
  recorders+=($!)
  pids+=($!)
done
for p in "${recorders[@]}"; do wait "$p" || true; done
for a in 17 36 40 55; do
  "$vy2" export "$work/m$a.vy2" --kind spectrum --format csv -o "$work/m$a.csv" 2> /dev/null || true
  # The CSV's second column is the record's time (2026-12-14T23:37:40.471); the longest
  # step between two spectra.
  awk -F',' -v a="$a" 'NR > 1 { split($2, d, /[T:]/); t = d[2] * 3600 + d[3] * 60 + d[4];
      if (n++ > 0 && t - p > worst) worst = t - p; p = t }
    END { printf "meter %s: %d spectra, longest gap between two %.2f s (goal 4 s)\n", a, n, worst }' "$work/m$a.csv"
done
echo "load at end: $(cat /proc/loadavg)"
