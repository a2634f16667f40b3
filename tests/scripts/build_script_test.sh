#!/usr/bin/env bash
# scripts/build.sh with a recording stand-in for cmake: a new build folder gets
# FIRST_CMAKE_ARGS, a configured one keeps its options (so scripts/run.sh after
# scripts/test.sh builds nothing again); a folder its user cannot write is one
# sentence on stderr and no cmake at all. Exit 77 where no user without write
# access can be had.
#   build_script_test.sh <source folder>
set -uo pipefail
build_script="$1/scripts/build.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/build-script.XXXXXX")
chmod 0755 "$work"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/bin"
cat >"$work/bin/cmake" <<'SH'
#!/usr/bin/env bash
echo "$*" >>"$CMAKE_CALLS"
SH
chmod 0755 "$work/bin/cmake"
run() {  # build folder, then the environment's own
    rm -f "$work/calls"
    env PATH="$work/bin:$PATH" CMAKE_CALLS="$work/calls" BUILD_DIR="$1" "${@:2}" "$build_script" \
        >"$work/out" 2>"$work/err"
}

# folder state | expected in the configuration | not expected
run "$work/new" FIRST_CMAKE_ARGS="-DFIRST=ON" CMAKE_ARGS="-DALWAYS=ON" || fail "new folder: $(cat "$work/err")"
configure=$(head -n 1 "$work/calls")
[[ "$configure" == *"-DFIRST=ON"* && "$configure" == *"-DALWAYS=ON"* ]] || fail "new folder configured with: $configure"
grep -q -- "--build $work/new" "$work/calls" || fail "new folder not built: $(cat "$work/calls")"

mkdir -p "$work/configured"
touch "$work/configured/CMakeCache.txt"
run "$work/configured" FIRST_CMAKE_ARGS="-DFIRST=ON" CMAKE_ARGS="-DALWAYS=ON" || fail "configured: $(cat "$work/err")"
configure=$(head -n 1 "$work/calls")
[[ "$configure" != *"-DFIRST=ON"* ]] || fail "a configured folder got the first options: $configure"
[[ "$configure" == *"-DALWAYS=ON"* ]] || fail "a configured folder lost CMAKE_ARGS: $configure"

# Not writable: as root, for the user nobody in a folder of root's.
as=()
if [ "$(id -u)" -eq 0 ]; then
    command -v setpriv >/dev/null || { echo "no setpriv to run as another user"; exit 77; }
    as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    [ "$("${as[@]}" id -u 2>/dev/null)" = 65534 ] || { echo "cannot run as nobody"; exit 77; }
    "${as[@]}" test -x "$build_script" || { echo "the sources are not readable for nobody"; exit 77; }
else
    chmod 0555 "$work"
fi
for folder in "$work/locked/build" "$work"; do
    # A record the other user can write too, so that a cmake run would show.
    : >"$work/calls"
    chmod 0666 "$work/calls"
    if [ "$(id -u)" -ne 0 ]; then chmod 0755 "$work"; mkdir -p "$work/locked"; chmod 0555 "$work/locked" "$work"; fi
    [ "$(id -u)" -eq 0 ] && mkdir -p "$work/locked"
    env PATH="$work/bin:$PATH" CMAKE_CALLS="$work/calls" BUILD_DIR="$folder" "${as[@]}" "$build_script" \
        >"$work/out" 2>"$work/err"
    status=$?
    [ "$(id -u)" -ne 0 ] && chmod 0755 "$work" "$work/locked"
    [ "$status" -ne 0 ] || fail "$folder: an unwritable folder passed"
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$folder: not one line: $(cat "$work/err")"
    grep -q "is not writable" "$work/err" || fail "$folder: $(cat "$work/err")"
    [ ! -s "$work/calls" ] || fail "$folder: cmake ran: $(cat "$work/calls")"
done
echo "build.sh: first options, kept options and an unwritable folder as they should be"
