# What the tests of scripts/run.sh share, sourced by each: the failure report
# with run.sh's output (in "$work/out"), and the skip (77) where no namespace
# can be made.
fail() {
    echo "FAIL: $*" >&2
    echo "--- run.sh's output:" >&2
    cat "$work/out" >&2
    exit 1
}
if [ "$(id -u)" -ne 0 ] && ! unshare -Urn true 2>/dev/null; then
    echo "no user namespaces here: skipped" >&2
    exit 77
fi
