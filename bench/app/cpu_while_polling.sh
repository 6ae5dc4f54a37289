#!/usr/bin/env bash
# CPU of spectr while it polls the agent's simulated meter (port 203) once a second.
# Runs spectr offscreen beside vyagent under a private session bus for SECONDS (default 60)
# and reads the process's user + system time from /proc.
# Usage: bench/app/cpu_while_polling.sh BUILD_DIR [SECONDS]
set -euo pipefail
build="$(cd "${1:?build directory, e.g. build/default}" && pwd)"
seconds="${2:-60}"
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- "$0" "$build" "$seconds"
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$build/app/spectr" "$build/agent/vyagent" "$work/"
printf '[COM]\r\nCOM=203\r\nBaudRate=115200\r\nNetAddr=36\r\nEnabled=1\r\n' > "$work/spectr.ini"
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$work}"
"$work/vyagent" > "$work/agent.log" 2>&1 &
agent=$!
for _ in $(seq 100); do grep -q ready "$work/agent.log" && break; sleep 0.1; done
"$work/spectr" &
tool=$!
sleep 5 # registration and identification before the measured span
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks "$tool"); a0=$(ticks "$agent")
sleep "$seconds"
t1=$(ticks "$tool"); a1=$(ticks "$agent")
kill "$tool" "$agent"; wait "$tool" "$agent" 2>/dev/null || true
awk -v t=$((t1 - t0)) -v a=$((a1 - a0)) -v hz="$hz" -v s="$seconds" 'BEGIN {
  printf "spectr: %.2f s CPU in %d s = %.2f%% of one core\n", t / hz, s, 100 * t / hz / s;
  printf "vyagent: %.2f s CPU in %d s = %.2f%% of one core\n", a / hz, s, 100 * a / hz / s }'
