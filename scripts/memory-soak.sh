#!/usr/bin/env bash
# The main job left running with its memory sampled (run by hand, not in CI):
# scripts/run.sh --seconds N on what build/ holds, with Halometer's remote
# server on, and every S seconds one CSV line of Halometer's resident memory,
# its peak so far, its threads and open files and the rows recorded. Halfway
# the camera is disconnected, connected again and the settings reloaded over
# gRPC (Debian's python3-grpcio), as an operator or a remote client would.
#
#   scripts/memory-soak.sh [--seconds N] [--interval S]    (3600 and 30)
#
# The lines go to the terminal and to memory.csv in the run's folder (RUN_DIR,
# default build/soak), which keeps the run's data, settings and logs too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
seconds=3600
interval=30
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds=$2; shift 2 ;;
        --interval) interval=$2; shift 2 ;;
        -h | --help) sed -n '2,12s/^# \{0,1\}//p' "$0"; exit 0 ;;
        *) echo "memory-soak.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
[[ "$seconds" =~ ^[1-9][0-9]*$ && "$interval" =~ ^[1-9][0-9]*$ ]] ||
    { echo "memory-soak.sh: --seconds and --interval take whole seconds above 0" >&2; exit 2; }

run_dir=${RUN_DIR:-$build/soak}
data_folder="$run_dir/data/Mirstad Works/Halo Meter"
mkdir -p "$data_folder"
# The camera, and the remote server started with the application.
cat >"$data_folder/conf.ini" <<'CONF'
[General]
lastConfigName=default

[config]
default\devices\camera\1\serial=EMU0001
default\network\server\autoRun=true
CONF
py_messages=$build/tests/app/remote/py
client=$root/tests/app/remote/remote_client.py

SKIP_BUILD=1 RUN_DIR=$run_dir "$root/scripts/run.sh" --seconds "$seconds" >"$run_dir/run.out" 2>&1 &
run_pid=$!
trap 'kill -TERM "$run_pid" 2>/dev/null || true; wait "$run_pid" 2>/dev/null || true' INT TERM

# Halometer among the run's descendants (bounded wait).
descendants() {
    local pid
    for pid in $(pgrep -P "$1" 2>/dev/null); do
        echo "$pid"
        descendants "$pid"
    done
}
halometer=""
for _ in $(seq 300); do
    for pid in $(descendants "$run_pid"); do
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Halometer ] && halometer=$pid
    done
    [ -n "$halometer" ] && break
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$halometer" ]; then
    echo "memory-soak.sh: Halometer did not start:" >&2
    cat "$run_dir/run.out" >&2
    exit 1
fi
namespace=$(ip netns identify "$halometer")

# One unary call over the remote API, from Halometer's namespace.
remote() {
    printf '{"call": "%s", "request": %s}\n' "$1" "${2:-{\}}" |
        PYTHONPATH=$py_messages ip netns exec "$namespace" timeout 60 /usr/bin/python3 "$client" session 127.0.0.1:50051
}

rows() {
    local db
    db=$(find "$data_folder" -maxdepth 1 -name '*.sqlite' -printf '%T@ %p\n' 2>/dev/null | sort -n | tail -n 1 | cut -d' ' -f2-)
    [ -n "$db" ] && sqlite3 -readonly -cmd ".timeout 2000" "$db" "SELECT COUNT(*) FROM main;" 2>/dev/null || echo 0
}

csv=$run_dir/memory.csv
echo "seconds,rss_mb,peak_rss_mb,threads,fds,rows" | tee "$csv"
start=$(date +%s)
reconnected=0
while kill -0 "$halometer" 2>/dev/null; do
    now=$(( $(date +%s) - start ))
    status=/proc/$halometer/status
    rss=$(awk '/^VmRSS/ {printf "%.0f", $2 / 1024}' "$status" 2>/dev/null || echo 0)
    peak=$(awk '/^VmHWM/ {printf "%.0f", $2 / 1024}' "$status" 2>/dev/null || echo 0)
    threads=$(awk '/^Threads/ {print $2}' "$status" 2>/dev/null || echo 0)
    fds=$(ls "/proc/$halometer/fd" 2>/dev/null | wc -l)
    echo "$now,$rss,$peak,$threads,$fds,$(rows)" | tee -a "$csv"
    if [ "$reconnected" = 0 ] && [ "$now" -ge $((seconds / 2)) ]; then
        reconnected=1
        {
            remote System/DisconnectDevice
            remote System/ConnectDevice '{"serialNumber": "EMU0001"}'
            remote System/LoadSetting '{"name": "default"}'
            remote Halometer/Set '{"key": "device.streaming", "value": {"boolValue": true}}'
        } >>"$run_dir/remote.out" 2>&1 || true
        echo "# $(( $(date +%s) - start )) s: disconnected, connected, settings reloaded" | tee -a "$csv"
    fi
    sleep "$interval"
done
wait "$run_pid" || true
tail -n 5 "$run_dir/run.out"
