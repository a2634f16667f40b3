#!/usr/bin/python3
"""How far behind live the video pipes' players are, run by hand (as root):

  bench/remote/pipe_live_lag.py [--build DIR] [--fps 20] [--seconds 60] [--runs 3]
                                [--players gst,ffplay] [--ffplay-flags FLAGS]...
                                [--pipe Raw|Profiled]
                                [--example-count N] [--example-fps 20]

Makes a namespace pair of its own (tools/netns-pair.sh with names of this
run), starts the camera emulator on one side and Halometer (under xvfb-run,
its gRPC server on 127.0.0.1:50051) on the other, sets the camera to --fps and
then, for each run and player: writes the pipe's SDP ("Raw", or --pipe
Profiled), starts the player
on it (gst-launch-1.0, or ffplay in a window under xvfb-run with the flags
docs/halometer.md gives, or each --ffplay-flags in turn), starts the pipe once
the player listens and plays for --seconds.

What it measures: the lag of the picture on show behind live. At wall time T
(seconds since the pipe's start returned: within a frame period of when its
first frame was taken), the player shows the frame whose presentation time is
P (seconds since the stream's first frame, from its RTP time stamp: the time
the frame was taken); the lag is T - P. gst-launch is read through
"identity sync=true ! identity silent=false": a buffer is printed when its
time on the pipeline's clock comes, i.e. when a sink shows it. ffplay is read
from its status line: its master clock minus "M-V" is the video clock, the
presentation time of the picture on show. Printed per run: the lag of the
first picture, the median lag over the last second before --seconds and the
largest lag, and the frames shown per second of presentation time.

Also prints `ss -lunp` in Halometer's namespace with both pipes running, and
with --example-count runs examples/python/halometer_profiles.py for that many
items with the camera at --example-fps (20: 10 results a second with the
profiler's default average of 2 frames); its exit code and duration.
"""
import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SERVER = "127.0.0.1:50051"
PORTS = {"Raw": 24576, "Profiled": 24578}
# The command docs/halometer.md and the README give for ffplay, less its SDP.
FFPLAY_FLAGS = ("-fflags nobuffer -flags low_delay -framedrop -fpsprobesize 0 -probesize 32 -analyzeduration 100000 "
                "-sync video")


def outer(args):
    """Makes the namespaces and the emulator, runs inner() in the host side."""
    pid = os.getpid()
    env = dict(os.environ, HOST_NS=f"tavric-lag-host-{pid}", CAMERA_NS=f"tavric-lag-cam-{pid}",
               HOST_IP="169.254.10.1", CAMERA_IP="169.254.10.2")
    netns = os.path.join(ROOT, "tools", "netns-pair.sh")
    subprocess.run([netns, "up"], env=env, check=True, stdout=subprocess.DEVNULL)
    emulator = None
    try:
        log = open(os.path.join(args.work, "emulator.log"), "w")
        emulator = subprocess.Popen(
            ["ip", "netns", "exec", env["CAMERA_NS"], os.path.join(args.build, "bin", "tavric-camera-emulator"),
             "--address", env["CAMERA_IP"], "--interface", "veth-cam", "--serial", "EMU0001", "--sensor",
             "1280x1024", "--beam", "gaussian", "--centre", "640,512", "--widths", "180,120", "--background",
             "40", "--noise", "8"], stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        for _ in range(100):
            if "serving GVCP" in open(os.path.join(args.work, "emulator.log")).read():
                break
            time.sleep(0.1)
        else:
            sys.exit("the emulator did not start")
        inner_args = ["/usr/bin/python3", os.path.abspath(__file__), "--inside", "--work", args.work, "--build",
                      args.build, "--fps", str(args.fps), "--seconds", str(args.seconds), "--runs",
                      str(args.runs), "--players", args.players, "--pipe", args.pipe, "--example-count",
                      str(args.example_count), "--example-fps", str(args.example_fps)]
        inner_args += [f"--ffplay-flags={flags}" for flags in args.ffplay_flags or []]
        return subprocess.run(["ip", "netns", "exec", env["HOST_NS"]] + inner_args).returncode
    finally:
        if emulator is not None:
            end(emulator, 10)
        subprocess.run([netns, "down"], env=env, stdout=subprocess.DEVNULL)


def stubs(build):
    sys.path.insert(0, os.path.join(build, "examples", "python"))
    import grpc
    from google.protobuf import empty_pb2
    import halometer_pb2 as pb
    channel = grpc.insecure_channel(SERVER)
    grpc.channel_ready_future(channel).result(timeout=60)

    def call(path, request, reply):
        return channel.unary_unary(path, request_serializer=type(request).SerializeToString,
                                   response_deserializer=reply.FromString)(request, timeout=20)
    return pb, empty_pb2, call


def end(process, grace):
    """Ends a process started in a session of its own, with its children."""
    os.killpg(process.pid, signal.SIGTERM)
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


def wait_for(done, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if done():
            return
        time.sleep(0.05)
    sys.exit(f"timed out waiting for {what}")


def udp_bound(port):
    out = subprocess.run(["ss", "-lun"], capture_output=True, text=True).stdout
    return f":{port} " in out


def gst_player(sdp):
    command = ["gst-launch-1.0", "-v", "filesrc", f"location={sdp}", "!", "sdpdemux", "!", "rtph264depay", "!",
               "h264parse", "!", "avdec_h264", "!", "videoconvert", "!", "identity", "sync=true", "!", "identity",
               "silent=false", "name=shown", "!", "fakesink", "sync=false"]
    pattern = re.compile(r"shown.*last-message = chain.*pts: (\d+):(\d+):(\d+\.\d+)")

    def parse(text):
        m = pattern.search(text)
        return None if m is None else int(m.group(1)) * 3600 + int(m.group(2)) * 60 + float(m.group(3))
    return command, "\n", parse, "stdout"


def ffplay_player(sdp, flags):
    # In a window of an X server of its own.
    command = (["xvfb-run", "-a", "ffplay", "-hide_banner", "-protocol_whitelist", "file,udp,rtp", "-stats", "-x",
                "320", "-y", "240"] + flags.split() + [sdp])
    pattern = re.compile(r"^\s*(-?\d+\.\d+)\s+M-V:\s*(-?\d+\.\d+)")

    def parse(text):
        m = pattern.search(text)
        return None if m is None else float(m.group(1)) - float(m.group(2))
    return command, "\r", parse, "stderr"


def play(name, make, sdp, port, seconds, start_pipe, stop_pipe):
    command, separator, parse, stream = make(sdp)
    player = subprocess.Popen(command, stdout=subprocess.PIPE if stream == "stdout" else subprocess.DEVNULL,
                              stderr=subprocess.PIPE if stream == "stderr" else subprocess.DEVNULL,
                              start_new_session=True)
    source = player.stdout if stream == "stdout" else player.stderr
    samples = []  # (wall since the pipe's start, presentation time)
    started = [None]

    def read():
        pending = b""
        while True:
            chunk = os.read(source.fileno(), 65536)
            if not chunk:
                return
            now = time.monotonic()
            pending += chunk
            *lines, pending = re.split(rb"[\r\n]", pending)
            for line in lines:
                value = parse(line.decode(errors="replace"))
                if value is not None and started[0] is not None:
                    samples.append((now - started[0], value))
    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    wait_for(lambda: udp_bound(port), 20, f"{name} to listen on {port}")
    start_pipe()
    started[0] = time.monotonic()
    time.sleep(seconds + 0.5)
    end(player, 10)
    stop_pipe()
    reader.join(5)
    if len(samples) < 10:
        return f"{name}: only {len(samples)} samples"
    first_pts = samples[0][1] if name == "gst" else 0.0
    lags = [(t, t - (p - first_pts)) for t, p in samples]
    at_end = [lag for t, lag in lags if seconds - 1 <= t <= seconds]
    distinct = sorted({p for _, p in samples})
    shown_rate = (len(distinct) - 1) / (distinct[-1] - distinct[0]) if name == "gst" else float("nan")
    return (f"{name}: first picture {lags[0][1]:.3f} s behind at {lags[0][0]:.2f} s, at {seconds} s "
            f"{statistics.median(at_end) if at_end else float('nan'):.3f} s (median of {len(at_end)}), "
            f"largest {max(lag for _, lag in lags):.3f} s; presentation time {samples[-1][1] - first_pts:.2f} s "
            f"after {samples[-1][0]:.2f} s of wall time" +
            (f"; {shown_rate:.2f} frames shown per second" if name == "gst" else ""))


def inner(args):
    data = os.path.join(args.work, "data")
    folder = os.path.join(data, "Mirstad Works", "Halo Meter")
    os.makedirs(folder, exist_ok=True)
    os.makedirs(os.path.join(args.work, "config"), exist_ok=True)
    with open(os.path.join(folder, "conf.ini"), "w") as conf:
        conf.write("[General]\nlastConfigName=default\n\n[config]\n"
                   "default\\devices\\camera\\1\\serial=EMU0001\n"
                   "default\\devices\\camera\\1\\exposure=5000\n"
                   "default\\network\\server\\autoRun=true\n")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    env = dict(os.environ, XDG_DATA_HOME=data, XDG_CONFIG_HOME=os.path.join(args.work, "config"))
    runtime = os.path.join(args.work, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env.setdefault("XDG_RUNTIME_DIR", runtime)
    log = open(os.path.join(args.work, "halometer.out"), "w")
    halometer = subprocess.Popen(["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24",
                                  os.path.join(args.build, "bin", "Halometer"), "--start-streaming"],
                                 cwd=args.work, env=env, stdout=log, stderr=subprocess.STDOUT,
                                 start_new_session=True)
    try:
        pb, empty_pb2, call = stubs(args.build)
        wait_for(lambda: call("/mirstad.v4.Halometer/Get", pb.GetRequest(key="device.streaming"),
                              pb.GetResponse).value.bool_value, 60, "the camera to stream")
        call("/mirstad.v4.Halometer/Set", pb.SetRequest(key="device.fps", value=pb.Value(float_value=args.fps)),
             empty_pb2.Empty)
        fps = call("/mirstad.v4.Halometer/Get", pb.GetRequest(key="device.fps"), pb.GetResponse)
        print(f"camera at {fps.value.float_value:g} fps (at most {fps.max.float_value:g}); load: "
              f"{open('/proc/loadavg').read().strip()}", flush=True)
        raw_set = ("/mirstad.v4.System/SetRawImageStreamServer", pb.ImageStreamServerRequest, empty_pb2.Empty)
        profiled_set = ("/mirstad.v4.System/SetProfiledImageStreamServer", pb.ImageStreamServerRequest,
                        empty_pb2.Empty)

        def run_pipe(which, running):
            path, request, reply = which
            call(path, request(running=running, downscale=1), reply)

        time.sleep(0.5)  # the new rate reaches the closed pipes (queued to the GUI thread)
        run_pipe(raw_set, True)
        run_pipe(profiled_set, True)
        print("ss -lunp with both pipes running:", flush=True)
        print(subprocess.run(["ss", "-lunp"], capture_output=True, text=True).stdout, flush=True)
        run_pipe(raw_set, False)
        run_pipe(profiled_set, False)

        played = raw_set if args.pipe == "Raw" else profiled_set
        info = call(f"/mirstad.v4.System/Get{args.pipe}ImageStreamServerInfo", empty_pb2.Empty(),
                    pb.ImageStreamServerResponse)
        sdp = os.path.join(args.work, args.pipe + ".sdp")
        with open(sdp, "w") as f:
            f.write(info.sdp)
        print("SDP:", info.sdp.replace("\n", " | "), flush=True)
        players = [("gst", gst_player, "")] if "gst" in args.players.split(",") else []
        if "ffplay" in args.players.split(","):
            for flags in args.ffplay_flags or [FFPLAY_FLAGS]:
                players.append(("ffplay", lambda path, flags=flags: ffplay_player(path, flags), flags))
        for run in range(args.runs):
            for name, make, flags in players:
                result = play(name, make, sdp, PORTS[args.pipe], args.seconds, lambda: run_pipe(played, True),
                              lambda: run_pipe(played, False))
                print(f"run {run + 1}: {result}{' (flags: ' + flags + ')' if flags else ''}; load: "
                      f"{open('/proc/loadavg').read().strip()}", flush=True)
        if args.example_count > 0:
            call("/mirstad.v4.Halometer/Set",
                 pb.SetRequest(key="device.fps", value=pb.Value(float_value=args.example_fps)), empty_pb2.Empty)
            start = time.monotonic()
            example = subprocess.run(
                ["/usr/bin/python3", os.path.join(args.build, "examples", "python", "halometer_profiles.py"), SERVER,
                 "--exposure", "5000", "--count", str(args.example_count)], capture_output=True, text=True)
            lines = example.stdout.splitlines()
            print(f"example --count {args.example_count}: exit {example.returncode} after "
                  f"{time.monotonic() - start:.1f} s, {len(lines) - 1} items printed; stderr: "
                  f"{example.stderr.strip()!r}; load: {open('/proc/loadavg').read().strip()}", flush=True)
    finally:
        end(halometer, 30)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--fps", type=float, default=20)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--players", default="gst,ffplay")
    # ffplay's flags (by default those the docs give); given again, each set is played in turn.
    parser.add_argument("--ffplay-flags", action="append")
    parser.add_argument("--pipe", choices=sorted(PORTS), default="Raw")
    parser.add_argument("--example-count", type=int, default=0)
    # 10 results a second: the profiler averages 2 frames unless set otherwise.
    parser.add_argument("--example-fps", type=float, default=20)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--work", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    if args.inside:
        return inner(args)
    if os.geteuid() != 0:
        sys.exit("pipe_live_lag.py: run as root (it makes network namespaces)")
    args.work = tempfile.mkdtemp(prefix="pipe-live-lag.")
    try:
        return outer(args)
    finally:
        print(f"(work folder {args.work})")


if __name__ == "__main__":
    sys.exit(main())
