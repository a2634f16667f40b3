#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the main job: the camera
# emulator and Halometer in a pair of network namespaces of this run, Halometer
# streaming from the emulated camera and measuring every frame into the run's
# SQLite file, which stays in build/run/ afterwards.
#
#   scripts/run.sh [--seconds N]
#
# Without --seconds Halometer runs until its window is closed (or Ctrl-C here);
# --seconds N ends it by SIGTERM after N seconds, and the script then exits
# non-zero when nothing was recorded. On every way out the emulator is stopped
# and the namespaces are removed. SKIP_BUILD=1 runs what build/ already holds;
# RUN_DIR names another folder for the data (default build/run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

seconds=""
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds)
            if [ $# -lt 2 ] || ! [[ "$2" =~ ^[1-9][0-9]*$ ]]; then
                echo "run.sh: --seconds needs a whole number of seconds above 0" >&2
                exit 2
            fi
            seconds=$2
            shift 2
            ;;
        -h | --help)
            sed -n '2,13s/^# \{0,1\}//p' "$0"
            exit 0
            ;;
        *)
            echo "run.sh: unknown argument $1 (usage: scripts/run.sh [--seconds N])" >&2
            exit 2
            ;;
    esac
done

if [ "${HALOMETER_RUN_INSIDE:-}" != 1 ]; then
    if [ "${SKIP_BUILD:-}" != 1 ]; then
        "$root/scripts/install-deps.sh"
        # A new build folder with the benchmarks and the test command's line
        # tables; one the test command (or a person) configured keeps its own
        # options, so the run after scripts/test.sh builds nothing again.
        FIRST_CMAKE_ARGS="-DTAVRIC_LINE_TABLES_ONLY=ON -DTAVRIC_BUILD_BENCH=ON" "$root/scripts/build.sh"
    fi
    # An ordinary user makes the namespaces inside a user namespace of the run's
    # own, where it is root, with a mount namespace whose /run/netns is a tmpfs.
    if [ "$(id -u)" -ne 0 ]; then
        HALOMETER_RUN_INSIDE=1 exec unshare -Urnm "$0" ${seconds:+--seconds "$seconds"}
    fi
fi
if [ "${HALOMETER_RUN_INSIDE:-}" = 1 ]; then
    # Without /run/netns (a machine where "ip netns" never ran) /run itself
    # gets the tmpfs; nothing else of /run is seen here then.
    mount -t tmpfs -o mode=0755 tmpfs /run/netns 2>/dev/null ||
        { mount -t tmpfs -o mode=0755 tmpfs /run && mkdir /run/netns; }
    ip link set lo up
fi

emulator_program=$build/bin/tavric-camera-emulator
halometer_program=$build/bin/Halometer
for program in "$emulator_program" "$halometer_program"; do
    if [ ! -x "$program" ]; then
        echo "run.sh: $program is not built" >&2
        exit 1
    fi
done

run_dir=${RUN_DIR:-$build/run}
data_home=$run_dir/data
config_home=$run_dir/config
data_folder="$data_home/Mirstad Works/Halo Meter"
mkdir -p "$data_folder" "$config_home"
state=$(mktemp -d "${TMPDIR:-/tmp}/halometer-run.XXXXXX")
export HOST_NS=halometer-host-$$-$RANDOM
export CAMERA_NS=halometer-cam-$$-$RANDOM
export HOST_IP=169.254.10.1
export CAMERA_IP=169.254.10.2

emulator_pid=""
launcher_pid=""
halometer_pid=""
stop_requested=0

# Sends SIGTERM to a process and waits for it at most $2 seconds, then kills it.
end_process() {
    local pid=$1 grace=$2 i=0
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    while kill -0 "$pid" 2>/dev/null && [ $i -lt $((grace * 10)) ]; do
        sleep 0.1
        i=$((i + 1))
    done
    kill -KILL "$pid" 2>/dev/null || true
}

cleanup() {
    trap - EXIT INT TERM
    if [ -n "$launcher_pid" ] && kill -0 "$launcher_pid" 2>/dev/null; then
        end_process "${halometer_pid:-$launcher_pid}" 20
        end_process "$launcher_pid" 5
    fi
    end_process "$emulator_pid" 5
    "$root/tools/netns-pair.sh" down
    rm -rf "$state"
}
trap cleanup EXIT
# Ctrl-C or SIGTERM here ends Halometer first (its window closes as usual); the
# script then reports and cleans up as on every other way out.
trap 'stop_requested=1' INT TERM

"$root/tools/netns-pair.sh" up >/dev/null

# The camera: a 2448 x 2048 sensor with an off-centre Gaussian beam and some
# noise. In a session of its own, so that Ctrl-C reaches it only after Halometer.
setsid ip netns exec "$CAMERA_NS" "$emulator_program" --address "$CAMERA_IP" --interface veth-cam \
    --serial EMU0001 --sensor 2448x2048 --beam gaussian --centre 1500,820 --widths 180,120 --rotation 20 \
    --background 40 --noise 8 >"$run_dir/emulator.log" 2>&1 &
emulator_pid=$!
for _ in $(seq 100); do
    grep -q "serving GVCP" "$run_dir/emulator.log" 2>/dev/null && break
    kill -0 "$emulator_pid" 2>/dev/null || break
    sleep 0.1
done
if ! grep -q "serving GVCP" "$run_dir/emulator.log" 2>/dev/null; then
    echo "run.sh: the camera emulator did not start:" >&2
    cat "$run_dir/emulator.log" >&2
    exit 1
fi
echo "Camera emulator EMU0001 at $CAMERA_IP"

# The data and settings of every run stay here. A first run names the camera
# and sets what an operator sets for this beam with the application's own
# controls: an exposure of 11000 us, which puts the beam's peak at about 82 %
# of full scale (the emulator's peak of 3000 levels is reached at 10000 us;
# 50000 us would saturate its core), and on the noise-reduction page the
# background removal at 1 % of full scale (40 levels, the camera's black
# level), before the threshold step's 0.5 %, which takes the noise. A real
# camera's black level needs the same: left in the frame, it is measured as
# part of the beam.
if [ ! -f "$data_folder/conf.ini" ]; then
    cat >"$data_folder/conf.ini" <<'EOF'
[General]
lastConfigName=default

[config]
default\devices\camera\1\serial=EMU0001
default\devices\camera\1\exposure=11000
default\profiler\1\backgroundRemovalEnabled=true
default\profiler\1\backgroundRemovalFactor=0.01
EOF
fi
export XDG_DATA_HOME=$data_home XDG_CONFIG_HOME=$config_home
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR=$state/runtime
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
fi

# Files the programs write into their working folder stay with the run.
cd "$run_dir"
# Halometer writes its process id first, so that the end goes to it and not
# to a wrapper around it.
starter=(sh -c 'echo "$$" >"$1/pid"; echo "$DISPLAY" >"$1/display"; shift; exec "$@"' starter "$state")
touch "$state/start"
if [ -n "${DISPLAY:-}" ] && ip netns exec "$HOST_NS" timeout 5 xdpyinfo >/dev/null 2>&1; then
    display_note=""
    setsid ip netns exec "$HOST_NS" "${starter[@]}" "$halometer_program" --start-streaming --keep-database \
        >"$run_dir/halometer.out" 2>&1 &
else
    display_note=" (Xvfb)"
    setsid ip netns exec "$HOST_NS" xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1920x1080x24" \
        "${starter[@]}" "$halometer_program" --start-streaming --keep-database >"$run_dir/halometer.out" 2>&1 &
fi
launcher_pid=$!

# Halometer's own id, and the display it got.
for _ in $(seq 100); do
    [ -s "$state/pid" ] && [ -f "$state/display" ] && break
    kill -0 "$launcher_pid" 2>/dev/null || break
    sleep 0.1
done
halometer_pid=$(cat "$state/pid" 2>/dev/null || true)
echo "Display: $(cat "$state/display" 2>/dev/null || true)$display_note"

database=""
log_file=""
recorded=0
# Seconds on the clock since the start, not turns of the loop: a turn that
# waits for sqlite3 takes longer than its one second.
started=$SECONDS
elapsed=0
next_count=5
while kill -0 "$launcher_pid" 2>/dev/null; do
    elapsed=$((SECONDS - started))
    if [ "$stop_requested" = 1 ] || { [ -n "$seconds" ] && [ "$elapsed" -ge "$seconds" ]; }; then
        end_process "${halometer_pid:-$launcher_pid}" 20
        break
    fi
    sleep 1 || true  # Ctrl-C ends the sleep too; the trap has noted it
    elapsed=$((SECONDS - started))
    if [ -z "$database" ]; then
        newest=$(find "$data_folder" -maxdepth 1 -name '*.sqlite' -newer "$state/start" -printf '%p\n' 2>/dev/null |
            sort | tail -n 1)
        if [ -n "$newest" ]; then
            database=$(realpath "$newest")
            echo "Run database: $database"
            log_file=$(realpath -m "$data_folder/logs/$(date +%Y%m%d).log")
            echo "Log file: $log_file"
        fi
    fi
    if [ -n "$database" ] && [ "$elapsed" -ge "$next_count" ]; then
        next_count=$((elapsed + 5))
        if count=$(sqlite3 -readonly -cmd ".timeout 2000" "$database" "SELECT COUNT(*) FROM main;" 2>/dev/null); then
            recorded=$count
            echo "Measurements recorded: $count"
        fi
    fi
done

set +e
wait "$launcher_pid"
code=$?
set -e
launcher_pid=""
if [ -n "$database" ]; then
    if count=$(sqlite3 -readonly -cmd ".timeout 2000" "$database" "SELECT COUNT(*) FROM main;" 2>/dev/null); then
        recorded=$count
    fi
fi
echo "Halometer exited with $code; the run database stays at ${database:-(none)}."
if [ -n "$seconds" ] && [ "${recorded:-0}" -eq 0 ]; then
    echo "run.sh: nothing was recorded; Halometer's output:" >&2
    tail -n 40 "$run_dir/halometer.out" >&2
    exit 1
fi
exit "$code"
