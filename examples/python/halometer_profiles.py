#!/usr/bin/python3
"""Follows a running Halometer over its remote API (gRPC, Debian's python3-grpcio):
sets the camera's exposure, reads it back, then prints COUNT items of the
beam-profile stream, one line each: the time of the measurement, the centroid,
the diameter and the power. With --raw-sdp it also starts the "Raw" video pipe
and writes the SDP text that describes its stream into FILE, for a player
(gst-launch-1.0 or ffplay, see the README).

  halometer_profiles.py [ADDRESS] [--exposure MICROSECONDS] [--count N] [--raw-sdp FILE]

ADDRESS is the server's "<ip>:<port>" (127.0.0.1:50051 unless given). The
messages (halometer_pb2.py) are generated from app/remote/proto/halometer.proto;
the build writes them beside a copy of this script in build/examples/python/.
Exits 0 when COUNT items came, 1 when a call failed (its status on standard error)
or no item came for IDLE_SECONDS (the stream itself has no deadline, so any
COUNT can come).
"""
import argparse
import datetime
import sys
import threading

import grpc
from google.protobuf import empty_pb2

import halometer_pb2 as pb

# Positions in a BeamProfileStream item's profiles (the measured values in the
# order of the measurement table's columns).
CENTROID_X, CENTROID_Y, DIAMETER, POWER = 3, 4, 7, 17

# Seconds without an item after which the stream is given up.
IDLE_SECONDS = 30


class IdleWatch:
    """Cancels the stream when no item came for IDLE_SECONDS."""

    def __init__(self, stream):
        self.stream = stream
        self.idle = False
        self.timer = None
        self.restart()

    def _expire(self):
        self.idle = True
        self.stream.cancel()

    def restart(self):
        self.stop()
        self.timer = threading.Timer(IDLE_SECONDS, self._expire)
        self.timer.daemon = True
        self.timer.start()

    def stop(self):
        if self.timer is not None:
            self.timer.cancel()


def main():
    parser = argparse.ArgumentParser(description="Sets the exposure and follows the beam profile.")
    parser.add_argument("address", nargs="?", default="127.0.0.1:50051")
    parser.add_argument("--exposure", type=float, default=None, help="exposure time in microseconds")
    parser.add_argument("--count", type=int, default=10, help="beam-profile items to print")
    parser.add_argument("--raw-sdp", metavar="FILE", help="start the Raw pipe and write its SDP here")
    args = parser.parse_args()

    with grpc.insecure_channel(args.address) as channel:
        get = channel.unary_unary("/mirstad.v4.Halometer/Get", request_serializer=pb.GetRequest.SerializeToString,
                                  response_deserializer=pb.GetResponse.FromString)
        set_ = channel.unary_unary("/mirstad.v4.Halometer/Set", request_serializer=pb.SetRequest.SerializeToString,
                                   response_deserializer=empty_pb2.Empty.FromString)
        monitor = channel.unary_stream("/mirstad.v4.Halometer/MonitorBeamProfile",
                                       request_serializer=empty_pb2.Empty.SerializeToString,
                                       response_deserializer=pb.BeamProfileStream.FromString)
        try:
            if args.exposure is not None:
                set_(pb.SetRequest(key="device.exposure", value=pb.Value(float_value=args.exposure)), timeout=10)
            exposure = get(pb.GetRequest(key="device.exposure"), timeout=10)
            print(f"exposure {exposure.value.float_value:.1f} "
                  f"(from {exposure.min.float_value:.1f} to {exposure.max.float_value:.1f})", flush=True)
            if args.raw_sdp:
                channel.unary_unary("/mirstad.v4.System/SetRawImageStreamServer",
                                    request_serializer=pb.ImageStreamServerRequest.SerializeToString,
                                    response_deserializer=empty_pb2.Empty.FromString)(
                    pb.ImageStreamServerRequest(running=True), timeout=10)
                raw = channel.unary_unary("/mirstad.v4.System/GetRawImageStreamServerInfo",
                                          request_serializer=empty_pb2.Empty.SerializeToString,
                                          response_deserializer=pb.ImageStreamServerResponse.FromString)(
                    empty_pb2.Empty(), timeout=10)
                with open(args.raw_sdp, "w", encoding="utf-8") as sdp:
                    sdp.write(raw.sdp)
                print(f"raw pipe to {raw.ip}:{raw.port}, its SDP in {args.raw_sdp}", flush=True)
            stream = monitor(empty_pb2.Empty())
            watch = IdleWatch(stream)
            n = 0
            for item in stream:
                watch.restart()
                if item.timestamp.seconds == 0 and item.timestamp.nanos == 0:
                    continue  # nothing measured yet
                n += 1
                values = [p.value for p in item.profiles]
                when = item.timestamp.ToDatetime(tzinfo=datetime.timezone.utc).astimezone()
                print(f"{when:%H:%M:%S.%f} centroid {values[CENTROID_X]:.2f} {values[CENTROID_Y]:.2f} "
                      f"diameter {values[DIAMETER]:.2f} power {values[POWER]:.4g}", flush=True)
                if n == args.count:
                    watch.stop()
                    stream.cancel()
                    break
            watch.stop()
            if n < args.count:
                print(f"the stream ended after {n} of {args.count} items", file=sys.stderr)
                return 1
        except grpc.RpcError as e:
            if e.code() == grpc.StatusCode.CANCELLED and 'watch' in locals() and watch.idle:
                print(f"no beam-profile item for {IDLE_SECONDS} s", file=sys.stderr)
            else:
                print(f"{e.code().name}: {e.details()}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
