"""A client that shares nothing with the service: every message is spelt out by field number.

client.py PORT SOURCE OUTPUT prints the answers to its calls in hexadecimal, one on each line.

client.py PORT reads requests from standard input, one JSON object on each line, with the keys
"sources", "output", "mode" and "footage". For each it prints, separated by tabs, how its stream of replies ended ("100",
"cancelled", or the error's code and text), the number of replies, and the count that a heartbeat
sent right after it came back with.
"""
import json
import sys

import grpc

PREFIX = "/service.LowQualityProxy.LowQualityProxyService/"


def varint(value):
    value &= (1 << 64) - 1
    encoded = bytearray()
    while True:
        byte = value & 127
        value >>= 7
        encoded.append(byte | (128 if value else 0))
        if not value:
            return bytes(encoded)


def number(field, value):
    return varint(field << 3) + varint(value)


def block(field, data):
    return varint(field << 3 | 2) + varint(len(data)) + data


def request(request_id, uuid, sources, mode, footage, output):
    group = b"".join(block(1, path.encode()) for path in sources)
    return (number(1, request_id) + block(2, uuid) + block(3, group) + number(4, mode) +
            number(5, footage) + block(6, output.encode()))


def fields(message):
    """The fields of a message as {number: value}, the last value of each, int64s signed."""
    found, at = {}, 0

    def read_varint():
        nonlocal at
        value, shift = 0, 0
        while True:
            byte = message[at]
            at += 1
            value |= (byte & 127) << shift
            shift += 7
            if byte < 128:
                return value

    while at < len(message):
        key = read_varint()
        if key & 7 == 0:
            value = read_varint()
            found[key >> 3] = value - (1 << 64) if value >= 1 << 63 else value
        elif key & 7 == 2:
            size = read_varint()
            found[key >> 3] = message[at:at + size].decode()
            at += size
        else:
            raise ValueError(f"unexpected wire type in {message.hex()}")
    return found


def ending(replies):
    for reply in replies:
        reply = fields(reply)
        if reply.get(4, 0) != 0:
            return f"{reply[4]} {reply.get(5, '')}"
        if reply.get(3, 0) == 100:
            return "100"
    return "cancelled"


port = sys.argv[1]
channel = grpc.insecure_channel(f"127.0.0.1:{port}", [("grpc.enable_http_proxy", 0)])
beat = channel.unary_unary(PREFIX + "SendHeartBeatPackage")
make_proxy = channel.unary_stream(PREFIX + "SendRequestStreamReply")

if len(sys.argv) == 4:
    source, output = sys.argv[2:]
    print("beat", beat(number(1, 7)).hex())
    print("cancel", channel.unary_unary(PREFIX + "Cancel")(number(1, 9)).hex())
    for path in (source, source + ".missing"):
        replies = list(make_proxy(request(5, b"id", [path], 1, 2, output)))
        print("last", replies[-1].hex())
else:
    for count, line in enumerate(sys.stdin, start=1):
        job = json.loads(line)
        replies = list(make_proxy(
            request(count, b"table", job["sources"], job["mode"], job["footage"], job["output"])))
        print(ending(replies), len(replies), fields(beat(number(1, count))).get(1, 0), sep="\t",
              flush=True)
