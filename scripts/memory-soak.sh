#!/usr/bin/env bash
# The main job left running with its memory sampled, through two camera losses
# (run by hand, not in CI): scripts/run.sh --seconds N on what build/ holds
# (its emulator is a 2448 x 2048 Mono12 camera, 5 MP, frames of 10 MB), with
# Halometer's remote server on, and every S seconds one CSV line of
# Halometer's resident memory, its peak so far, its threads and open files,
# the rows recorded and its 10 MiB mappings (one a frame buffer). At a third
# of the run the emulator is killed (SIGKILL) and started again; at two thirds
# the camera's link goes down for 5 s (its heartbeat expires). After each loss
# is noticed the camera is connected again and its stream started over gRPC
# (Debian's python3-grpcio), as a remote client would; resident memory before
# the loss and after the reconnect is compared against a bound of 50 MB.
#
#   scripts/memory-soak.sh [--seconds N] [--interval S]    (3600 and 30)
#
# The lines go to the terminal and to memory.csv in the run's folder (RUN_DIR,
# default build/soak), which keeps the run's data, settings and logs too; the
# two losses are summed up at the end and in losses.txt there. Exits non-zero
# when a reconnect failed or memory after one is beyond the bound.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
seconds=3600
interval=30
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds=$2; shift 2 ;;
        --interval) interval=$2; shift 2 ;;
        -h | --help) sed -n '2,19s/^# \{0,1\}//p' "$0"; exit 0 ;;
        *) echo "memory-soak.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
[[ "$seconds" =~ ^[1-9][0-9]*$ && "$interval" =~ ^[1-9][0-9]*$ ]] ||
    { echo "memory-soak.sh: --seconds and --interval take whole seconds above 0" >&2; exit 2; }
[ "$seconds" -ge 180 ] || { echo "memory-soak.sh: --seconds must be 180 or more (two losses)" >&2; exit 2; }

# The run's namespaces, the camera's link and its restarted emulator stay in a
# network and mount namespace of this soak's own (a user namespace too for an
# ordinary user), where run.sh makes them as it does for an ordinary user.
if [ "${HALOMETER_SOAK_INSIDE:-}" != 1 ]; then
    if [ "$(id -u)" -eq 0 ]; then
        exec env HALOMETER_SOAK_INSIDE=1 unshare -nm --propagation private "$0" --seconds "$seconds" --interval "$interval"
    fi
    exec env HALOMETER_SOAK_INSIDE=1 unshare -Urnm "$0" --seconds "$seconds" --interval "$interval"
fi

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
bound_mb=50

HALOMETER_RUN_INSIDE=1 BUILD_DIR=$build RUN_DIR=$run_dir "$root/scripts/run.sh" --seconds "$seconds" \
    >"$run_dir/run.out" 2>&1 &
run_pid=$!
emulator=""  # the emulator this soak started again
finish() {
    [ -n "$emulator" ] && kill -TERM "$emulator" 2>/dev/null || true
}
trap 'finish; kill -TERM "$run_pid" 2>/dev/null || true; wait "$run_pid" 2>/dev/null || true' INT TERM
trap finish EXIT

# A descendant of the run by its program name (bounded wait).
descendants() {
    local pid
    for pid in $(pgrep -P "$1" 2>/dev/null); do
        echo "$pid"
        descendants "$pid"
    done
}
find_program() {
    local pid
    for _ in $(seq 300); do
        for pid in $(descendants "$run_pid"); do
            [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$1" ] && { echo "$pid"; return 0; }
        done
        kill -0 "$run_pid" 2>/dev/null || break
        sleep 0.1
    done
    return 1
}
halometer=$(find_program Halometer) || {
    echo "memory-soak.sh: Halometer did not start:" >&2
    cat "$run_dir/run.out" >&2
    exit 1
}
camera=$(find_program tavric-camera-e) || { echo "memory-soak.sh: no camera emulator" >&2; exit 1; }
host_ns=$(ip netns identify "$halometer")
camera_ns=$(ip netns identify "$camera")
mapfile -d '' -t camera_command <"/proc/$camera/cmdline"

# One unary call over the remote API, from Halometer's namespace: its answer line.
remote() {
    printf '{"call": "%s", "request": %s}\n' "$1" "${2:-{\}}" |
        PYTHONPATH=$py_messages ip netns exec "$host_ns" timeout 60 /usr/bin/python3 "$client" session 127.0.0.1:50051
}

rows() {
    local db
    db=$(find "$data_folder" -maxdepth 1 -name '*.sqlite' -printf '%T@ %p\n' 2>/dev/null | sort -n | tail -n 1 | cut -d' ' -f2-)
    [ -n "$db" ] && sqlite3 -readonly -cmd ".timeout 2000" "$db" "SELECT COUNT(*) FROM main;" 2>/dev/null || echo 0
}
rss_mb() { awk '/^VmRSS/ {printf "%.0f", $2 / 1024}' "/proc/$halometer/status" 2>/dev/null || echo 0; }
# Mappings of exactly 10 MiB: a frame buffer each.
frame_maps() {
    local range n=0
    while read -r range _; do
        (( 16#${range#*-} - 16#${range%-*} == 10485760 )) && n=$((n + 1))
    done <"/proc/$halometer/maps" 2>/dev/null || true
    echo "$n"
}
losses_seen() { grep -c "Camera connection lost" "$run_dir/halometer.out" 2>/dev/null || true; }

start=$(date +%s)
now() { echo $(( $(date +%s) - start )); }
csv=$run_dir/memory.csv
note() { echo "# $(now) s: $*" | tee -a "$csv"; }
sample() {
    local status=/proc/$halometer/status peak threads fds
    peak=$(awk '/^VmHWM/ {printf "%.0f", $2 / 1024}' "$status" 2>/dev/null || echo 0)
    threads=$(awk '/^Threads/ {print $2}' "$status" 2>/dev/null || echo 0)
    fds=$(ls "/proc/$halometer/fd" 2>/dev/null | wc -l)
    echo "$(now),$(rss_mb),$peak,$threads,$fds,$(rows),$(frame_maps)" | tee -a "$csv"
}
# Waits up to $1 seconds for the command in the rest of the line to succeed.
wait_for() {
    local limit=$1
    shift
    for _ in $(seq $((limit * 10))); do
        "$@" && return 0
        kill -0 "$halometer" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
more_losses_than() { [ "$(losses_seen)" -gt "$1" ]; }
more_rows_than() { [ "$(rows)" -gt "$1" ]; }
camera_serving() { grep -q "serving GVCP" "$run_dir/emulator-again.log" 2>/dev/null; }

# The camera connected again and streaming, over gRPC (discovery may need a few
# tries right after the camera comes back), then recording again.
reconnect() {
    local answer
    for _ in $(seq 10); do
        answer=$(remote System/ConnectDevice '{"serialNumber": "EMU0001"}' 2>>"$run_dir/remote.out" || true)
        echo "$answer" >>"$run_dir/remote.out"
        [[ "$answer" == *'"code": "OK"'* ]] && break
        sleep 1
    done
    [[ "$answer" == *'"code": "OK"'* ]] || return 1
    remote Halometer/Set '{"key": "device.streaming", "value": {"boolValue": true}}' >>"$run_dir/remote.out" 2>&1 ||
        return 1
    local recorded
    recorded=$(rows)
    wait_for 60 more_rows_than $((recorded + 20))
}

# One loss: memory before, the loss ($2), noticed, the camera back, the
# reconnect, and memory a settling interval after it.
summary=()
failed=0
lose() {
    local name=$1 before before_maps seen after after_maps outcome
    before=$(rss_mb)
    before_maps=$(frame_maps)
    seen=$(losses_seen)
    note "before the loss ($name): ${before} MB, $before_maps frame mappings"
    "$2"
    if ! wait_for 60 more_losses_than "$seen"; then
        note "the loss ($name) was not noticed within 60 s"
        summary+=("$name: not noticed")
        failed=1
        return
    fi
    note "the loss noticed ($name)"
    [ -n "${3:-}" ] && "$3"
    if ! reconnect; then
        note "reconnect after the loss ($name) failed"
        summary+=("$name: reconnect failed")
        failed=1
        return
    fi
    note "connected again and recording ($name)"
    sleep "$interval"
    after=$(rss_mb)
    after_maps=$(frame_maps)
    outcome=within
    [ $((after - before)) -le "$bound_mb" ] || { outcome=BEYOND; failed=1; }
    note "after the reconnect ($name): ${after} MB, $after_maps frame mappings"
    summary+=("$name: before ${before} MB ($before_maps frame mappings), after the reconnect ${after} MB ($after_maps), change $((after - before)) MB: $outcome $bound_mb MB")
}
kill_camera() { kill -KILL "$camera"; }
start_camera_again() {
    setsid ip netns exec "$camera_ns" "${camera_command[@]}" >"$run_dir/emulator-again.log" 2>&1 &
    emulator=$!
    wait_for 10 camera_serving || note "the camera emulator did not start again"
}
flap_link() {
    ip netns exec "$camera_ns" ip link set veth-cam down
    sleep 5
    ip netns exec "$camera_ns" ip link set veth-cam up
}

echo "seconds,rss_mb,peak_rss_mb,threads,fds,rows,frame_maps_10mib" | tee "$csv"
step=0
while kill -0 "$halometer" 2>/dev/null; do
    sample
    if [ "$step" = 0 ] && [ "$(now)" -ge $((seconds / 3)) ]; then
        step=1
        lose "emulator killed" kill_camera start_camera_again
    elif [ "$step" = 1 ] && [ "$(now)" -ge $((seconds * 2 / 3)) ]; then
        step=2
        lose "link down 5 s" flap_link
    fi
    sleep "$interval"
done
wait "$run_pid" || true
tail -n 5 "$run_dir/run.out"
[ "$step" = 2 ] || { summary+=("the run ended before both losses"); failed=1; }
printf '%s\n' "${summary[@]}" | tee "$run_dir/losses.txt"
echo "load (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$run_dir/losses.txt"
exit "$failed"
