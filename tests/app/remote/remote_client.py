#!/usr/bin/python3
"""A remote client of Halometer in Python (python3-grpcio), with the messages
generated from the application's own schema and every call made by its path.

  remote_client.py encode              one line per case: name, hex bytes
  remote_client.py profiles ADDR N     reads N beam-profile items, one JSON line each
  remote_client.py log ADDR N          reads N log items, one JSON line each
  remote_client.py load ADDR S N       for S seconds follows the beam-profile stream while N
                                       clients repeat Get and Set; then one JSON line with the
                                       milliseconds of every item, the calls and the failures
  remote_client.py session ADDR        one unary call per line of standard input,
                                       {"call": "System/GetDeviceList", "request": {...}},
                                       answered by {"code", "details", "reply"}; the line
                                       {"watch": "log"} starts following the log stream,
                                       whose items come as {"log": {...}} lines between
"""
import json
import sys
import threading

import grpc
from google.protobuf import empty_pb2, json_format

import halometer_pb2 as pb


def encodings():
    cases = [
        ("value_int_zero", pb.Value(int_value=0)),
        ("value_none", pb.Value()),
        ("get_response_unit_empty", pb.GetResponse(unit="")),
        ("get_response_unit_unset", pb.GetResponse()),
        ("stream_request_running_false", pb.ImageStreamServerRequest(running=False)),
        ("stream_request_unset", pb.ImageStreamServerRequest()),
        ("log_info", pb.SystemLogStream(level=pb.SYSTEMLOGTYPE_INFO, message="m")),
        ("profile_index_zero", pb.BeamProfile(index=0, value=-0.0)),
        ("device_list_empty", pb.DeviceInfoList()),
        ("setting_list_empty", pb.SettingListResponse()),
    ]
    for name, message in cases:
        print(name, message.SerializeToString().hex())


def read_stream(address, path, item_type, count, to_json):
    with grpc.insecure_channel(address) as channel:
        call = channel.unary_stream(path, request_serializer=empty_pb2.Empty.SerializeToString,
                                    response_deserializer=item_type.FromString)(empty_pb2.Empty(), timeout=20)
        for n, item in enumerate(call):
            print(json.dumps(to_json(item)), flush=True)
            if n + 1 == count:
                call.cancel()
                break


def profile_json(item):
    return {"seconds": item.timestamp.seconds, "nanos": item.timestamp.nanos,
            "index": [p.index for p in item.profiles], "value": [p.value for p in item.profiles]}


def log_json(item):
    return {"seconds": item.timestamp.seconds, "nanos": item.timestamp.nanos, "level": item.level,
            "message": item.message}


# The unary methods of both services: request and reply types.
UNARY = {
    "Halometer/Get": (pb.GetRequest, pb.GetResponse),
    "Halometer/Set": (pb.SetRequest, empty_pb2.Empty),
    "Halometer/ResetData": (empty_pb2.Empty, empty_pb2.Empty),
    "System/GetAppInfo": (empty_pb2.Empty, pb.AppInfoResponse),
    "System/GetDeviceList": (empty_pb2.Empty, pb.DeviceInfoList),
    "System/ConnectDevice": (pb.ConnectDeviceRequest, empty_pb2.Empty),
    "System/ConnectLastDevice": (empty_pb2.Empty, empty_pb2.Empty),
    "System/LoadSetting": (pb.SettingRequest, empty_pb2.Empty),
    "System/DisconnectDevice": (empty_pb2.Empty, empty_pb2.Empty),
    "System/GetRawImageStreamServerInfo": (empty_pb2.Empty, pb.ImageStreamServerResponse),
    "System/SetRawImageStreamServer": (pb.ImageStreamServerRequest, empty_pb2.Empty),
    "System/GetProfiledImageStreamServerInfo": (empty_pb2.Empty, pb.ImageStreamServerResponse),
    "System/SetProfiledImageStreamServer": (pb.ImageStreamServerRequest, empty_pb2.Empty),
}


def session(address):
    out = threading.Lock()

    def emit(line):
        with out:
            print(json.dumps(line), flush=True)

    def follow_log(channel):
        call = channel.unary_stream("/mirstad.v4.System/MonitorSystemLog",
                                    request_serializer=empty_pb2.Empty.SerializeToString,
                                    response_deserializer=pb.SystemLogStream.FromString)(empty_pb2.Empty())
        try:
            for item in call:
                emit({"log": log_json(item)})
        except grpc.RpcError:
            pass  # the channel closes at the end of the session

    with grpc.insecure_channel(address) as channel:
        for line in sys.stdin:
            command = json.loads(line)
            if command.get("watch") == "log":
                threading.Thread(target=follow_log, args=(channel,), daemon=True).start()
                emit({"watching": "log"})
                continue
            request_type, reply_type = UNARY[command["call"]]
            method = channel.unary_unary("/mirstad.v4." + command["call"],
                                         request_serializer=request_type.SerializeToString,
                                         response_deserializer=reply_type.FromString)
            request = json_format.ParseDict(command.get("request", {}), request_type())
            try:
                reply = method(request, timeout=command.get("timeout", 20))
                emit({"code": "OK", "details": "",
                      "reply": json_format.MessageToDict(reply, preserving_proto_field_name=True)})
            except grpc.RpcError as e:
                emit({"code": e.code().name, "details": e.details() or "", "reply": {}})


def load(address, seconds, clients):
    stop = threading.Event()
    times, calls, failures = [], [0] * clients, [0] * clients

    def follow(channel):
        call = channel.unary_stream("/mirstad.v4.Halometer/MonitorBeamProfile",
                                    request_serializer=empty_pb2.Empty.SerializeToString,
                                    response_deserializer=pb.BeamProfileStream.FromString)(
                                        empty_pb2.Empty(), timeout=seconds + 30)
        stop_watch = threading.Thread(target=lambda: (stop.wait(), call.cancel()), daemon=True)
        stop_watch.start()
        try:
            for item in call:
                times.append(item.timestamp.seconds * 1000 + item.timestamp.nanos // 1000000)
        except grpc.RpcError:
            pass  # cancelled at the end

    def get_and_set(channel, n):
        get = channel.unary_unary("/mirstad.v4.Halometer/Get", request_serializer=pb.GetRequest.SerializeToString,
                                  response_deserializer=pb.GetResponse.FromString)
        put = channel.unary_unary("/mirstad.v4.Halometer/Set", request_serializer=pb.SetRequest.SerializeToString,
                                  response_deserializer=empty_pb2.Empty.FromString)
        i = 0
        while not stop.is_set():
            key = "profile.clipLevel" if i % 3 else "image.colormap"
            try:
                if (i + n) % 2 == 0:
                    get(pb.GetRequest(key=key), timeout=5)
                else:
                    value = pb.Value(float_value=(i % 100) / 100) if i % 3 else pb.Value(int_value=i % 8)
                    put(pb.SetRequest(key=key, value=value), timeout=5)
            except grpc.RpcError:
                failures[n] += 1
            calls[n] += 1
            i += 1

    with grpc.insecure_channel(address) as channel:
        threads = [threading.Thread(target=follow, args=(channel,))]
        threads += [threading.Thread(target=get_and_set, args=(grpc.insecure_channel(address), n))
                    for n in range(clients)]
        for t in threads:
            t.start()
        stop.wait(seconds)
        stop.set()
        for t in threads:
            t.join(timeout=30)
    print(json.dumps({"times": times, "calls": sum(calls), "failures": sum(failures)}), flush=True)


def main():
    mode = sys.argv[1]
    if mode == "encode":
        encodings()
    elif mode == "profiles":
        read_stream(sys.argv[2], "/mirstad.v4.Halometer/MonitorBeamProfile", pb.BeamProfileStream,
                    int(sys.argv[3]), profile_json)
    elif mode == "log":
        read_stream(sys.argv[2], "/mirstad.v4.System/MonitorSystemLog", pb.SystemLogStream, int(sys.argv[3]),
                    log_json)
    elif mode == "load":
        load(sys.argv[2], float(sys.argv[3]), int(sys.argv[4]))
    elif mode == "session":
        session(sys.argv[2])
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
