"""A client that shares nothing with the service: every message is spelt out by field number.

client.py PORT SOURCE OUTPUT prints the answers to its calls in hexadecimal, one on each line.
"""
import sys

import grpc


def number(field, value):
    return bytes([field << 3, value])


def block(field, data):
    size = len(data)
    length = bytes([size]) if size < 128 else bytes([size & 127 | 128, size >> 7])
    return bytes([field << 3 | 2]) + length + data


port, source, output = sys.argv[1:]
channel = grpc.insecure_channel(f"127.0.0.1:{port}", [("grpc.enable_http_proxy", 0)])
prefix = "/service.LowQualityProxy.LowQualityProxyService/"

print("beat", channel.unary_unary(prefix + "SendHeartBeatPackage")(number(1, 7)).hex())
print("cancel", channel.unary_unary(prefix + "Cancel")(number(1, 9)).hex())
for path in (source, source + ".missing"):
    request = (number(1, 5) + block(2, b"id") + block(3, block(1, path.encode())) + number(4, 1) +
               number(5, 2) + block(6, output.encode()))
    print("last", list(channel.unary_stream(prefix + "SendRequestStreamReply")(request))[-1].hex())
