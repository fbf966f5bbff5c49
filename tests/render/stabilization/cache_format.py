# An independent reader and writer of the stabilization cache file, made from its byte table.
#   cache_format.py read <path>            prints every field, one line each
#   cache_format.py write <path> <0|1> <samples>   writes a fixture, with or without the optional series
import bisect
import random
import struct
import sys

def hexd(v):
    return format(struct.unpack("<Q", struct.pack("<d", v))[0], "016x")

def hexf(v):
    return format(struct.unpack("<I", struct.pack("<f", v))[0], "08x")

class Reader:
    def __init__(self, data):
        self.data, self.pos, self.counts = data, 0, []
    def take(self, n):
        assert self.pos + n <= len(self.data), "short file"
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b
    def i32(self): return struct.unpack(">i", self.take(4))[0]
    def count(self):
        self.counts.append(self.pos)
        return self.i32()
    def i64(self): return struct.unpack(">q", self.take(8))[0]
    def d(self): return struct.unpack("<d", self.take(8))[0]
    def f(self): return struct.unpack("<f", self.take(4))[0]

def read(path):
    r = Reader(open(path, "rb").read())
    out = []
    def line(name, *values): out.append(" ".join([name] + [str(v) for v in values]))
    line("magic", r.i32())
    line("kind", r.i32())
    line("name", r.take(r.count()).hex())
    line("rangeSeconds", r.i32())
    line("metaFilterType", r.i32())
    flags = [r.i32() for _ in range(3)]
    for name, flag in zip(["hasShutterSpeeds", "hasSwingMotions", "hasBulletRotations"], flags):
        line(name, flag)
    for name in ["gyroType", "stabType", "filterType", "footageFilterType"]:
        line(name, r.i32())
    line("lensOffset", r.take(r.count()).hex())
    line("sweepTimeMs", hexd(r.d()))
    line("multiBatch", r.i32())
    line("timelapseCount", r.i64())
    line("hasFisheyeModelRotation", r.i32())
    line("fisheyeModelRotation", *[hexf(r.f()) for _ in range(4)])
    for name in ["useMainRotation", "darklightOptimize", "multiTvqStabilizerAligned"]:
        line(name, r.i32())
    line("exposureTimeOffsetMs", hexd(r.d()))
    for name in ["autoRoll", "openGLMode", "nightMode"]:
        line(name, r.i32())
    line("fixedTimeMs", hexd(r.d()))
    line("useGravityCalib", *([r.i32()] if r.i32() else []))
    line("autoFovRange", *([hexd(r.d())] if r.i32() else []))
    line("gyroFilterRenderFovAdjust", *([hexd(r.d()) for _ in range(4)] if r.i32() else []))
    for name in ["allVideoTimeMs", "videoGyroTimeMs", "videoSubGyroTimeMs", "durationListMs",
                 "frameTimestamps", "rollAngles", "presetvideoGyroTimeS", "timelapseTimeS"]:
        line(name, *[hexd(r.d()) for _ in range(r.count())])
    for name in ["videoGyroStartS", "videoGyroEndS", "gyroRangeStartS", "gyroRangeEndS",
                 "delayTimeMs"]:
        line(name, hexd(r.d()))
    for name in ["meanQuat", "subMeanQuat", "mainRotation"]:
        line(name, *[hexd(r.d()) for _ in range(4)])
    line("timeRatio", hexd(r.d()))
    series = {"gyroTimeS": [], "gyroQuats": [], "shutterSpeeds": [], "swingMotions": [],
              "bulletRotations": []}
    sizes = []
    for _ in range(r.count()):
        n = r.count()
        sizes.append(n)
        series["gyroTimeS"] += [hexd(r.d()) for _ in range(n)]
        series["gyroQuats"] += [hexd(r.d()) for _ in range(4 * n)]
        for name, flag, width in [("shutterSpeeds", flags[0], 1), ("swingMotions", flags[1], 4),
                                  ("bulletRotations", flags[2], 4)]:
            if flag:
                series[name] += [hexd(r.d()) for _ in range(width * n)]
    assert r.pos == len(r.data), "trailing bytes"
    for name, flag in zip(series, [1, 1] + flags):
        if flag:
            line(name, *series[name])
    line("ranges", *sizes)
    line("counts", *r.counts)
    print("\n".join(out))

def find(times, x):
    return bisect.bisect_right(times, x, 1) - 1 if times else -1

def write(path, optional, samples):
    rnd = random.Random(5)
    def quat():
        q = [rnd.gauss(0, 1) for _ in range(4)]
        n = sum(v * v for v in q) ** 0.5
        return [v / n for v in q]
    out = bytearray()
    i32 = lambda v: out.extend(struct.pack(">i", v))
    d = lambda v: out.extend(struct.pack("<d", v))
    i32(10298339); i32(105); i32(6); out.extend(b"NoName"); i32(10); i32(3)
    for _ in range(3): i32(optional)
    for v in [2, 4, 3, 1]: i32(v)
    offset = b'{"lens":"fixture"}'
    i32(len(offset)); out.extend(offset)
    d(rnd.random()); i32(1); out.extend(struct.pack(">q", 1234567890123))
    i32(1); out.extend(struct.pack("<4f", *quat()))
    for v in [1, 0, 1]: i32(v)
    d(rnd.random())
    for v in [0, 1, 1]: i32(v)
    d(-1.0)
    if optional:
        i32(1); i32(1); i32(1); d(rnd.random()); i32(1)
        for _ in range(4): d(rnd.random())
    else:
        for _ in range(3): i32(0)
    frames = 90
    video = [i * 1000 / 30 for i in range(frames)]
    for values in [video, [v + 2000.5 for v in video], video if optional else [],
                   [1000.0, 2000.0] if optional else []]:
        i32(len(values))
        for v in values: d(v)
    for present in range(4):
        values = [rnd.random() for _ in range(frames)] if optional else []
        i32(len(values))
        for v in values: d(v)
    start, end, ratio = -2.0, samples / 100 - 2.0, 1.05
    for v in [start, end, -2.5, end + 0.5, 20.0]: d(v)
    for _ in range(3):
        for v in quat(): d(v)
    times = [start + i / 100 for i in range(samples)]
    starts = [max(find(times, start), 0)]
    step, t = 10 * ratio, start + 10 * ratio
    for _ in range(int((end - start) / step) + 1):
        i = find(times, t)
        if i < 0 or i >= samples - 1: break
        starts.append(i)
        t += step
    d(ratio); i32(len(starts))
    for k, s in enumerate(starts):
        n = (starts[k + 1] if k + 1 < len(starts) else samples) - s
        i32(n)
        for j in range(s, s + n): d(times[j])
        for j in range(n):
            for v in quat(): d(v)
        if optional:
            for j in range(n): d(rnd.random())
            for j in range(2 * n):
                for v in quat(): d(v)
    open(path, "wb").write(out)

if sys.argv[1] == "read":
    read(sys.argv[2])
else:
    write(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
