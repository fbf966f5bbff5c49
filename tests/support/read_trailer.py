"""Lists the trailer records of camera files, from the byte layout alone.

Usage: read_trailer.py FILE...

For each file it prints one line "START SIZE COUNT", or "none" when the file holds no
trailer, followed by COUNT lines "TYPE FORMAT PAYLOAD" with the payload in hexadecimal
("-" when empty). Records come in the order in which the trailer lists them: a chain from
its last record to its first, an index in its own order without the index itself, and a
version-2 trailer with its metadata first. A damaged record ends a chain; an index entry
that leaves the records is skipped.
"""

import sys

CLOSING_SIGNATURE = b"8db42d694ccc418790edff439fe026bf"
GYRO_SIGNATURE = b"9c792b1ac55c40418d36ffb0d1d16b58"
V2_FOOTER = 40
GYRO_FOOTER = 44
V3_FOOTER = 72
HEADER = 6
INDEX_ENTRY = 10


def u32(data, pos):
    return int.from_bytes(data[pos:pos + 4], "little")


def i32(data, pos):
    return int.from_bytes(data[pos:pos + 4], "little", signed=True)


def version3(data):
    if len(data) < V3_FOOTER:
        return None
    footer = data[-V3_FOOTER:]
    size = u32(footer, 32)
    if footer[-32:] != CLOSING_SIGNATURE or u32(footer, 36) != 3:
        return None
    if size < V3_FOOTER or size > len(data):
        return None
    start = len(data) - size
    records_end = size - V3_FOOTER
    records = []
    end = records_end  # Of the next record to take, from the trailer start.
    while end >= HEADER:
        header = start + end - HEADER
        fmt, kind, length = data[header], data[header + 1], i32(data, header + 2)
        payload_end = end - HEADER
        if length < 0 or length > payload_end:
            break
        payload = data[start + payload_end - length:start + payload_end]
        if not records and kind == 0 and fmt == 0:
            for entry in range(0, len(payload) - INDEX_ENTRY + 1, INDEX_ENTRY):
                kind, fmt = payload[entry], payload[entry + 1]
                length, offset = u32(payload, entry + 2), u32(payload, entry + 6)
                if kind != 0 and offset + length <= records_end:
                    records.append((kind, fmt, data[start + offset:start + offset + length]))
            return start, size, records
        records.append((kind, fmt, payload))
        end = payload_end - length
    return start, size, records


def version2(data):
    if len(data) < V2_FOOTER:
        return None
    if data[-32:] != CLOSING_SIGNATURE or u32(data, len(data) - 36) != 2:
        return None
    metadata_size = u32(data, len(data) - V2_FOOTER)
    if metadata_size + V2_FOOTER > len(data):
        return None
    start = len(data) - V2_FOOTER - metadata_size
    records = [(1, 2, data[start:start + metadata_size])]
    if start >= GYRO_FOOTER:
        footer = data[start - GYRO_FOOTER:start]
        gyro_size = u32(footer, 0)
        if footer[-32:] == GYRO_SIGNATURE and 0 < gyro_size <= start - GYRO_FOOTER:
            start -= GYRO_FOOTER + gyro_size
            records.append((3, 1, data[start:start + gyro_size]))
    return start, len(data) - start, records


for path in sys.argv[1:]:
    with open(path, "rb") as file:
        content = file.read()
    trailer = version3(content) or version2(content)
    if trailer is None:
        print("none")
        continue
    start, size, records = trailer
    print(start, size, len(records))
    for kind, fmt, payload in records:
        print(kind, fmt, payload.hex() or "-")
