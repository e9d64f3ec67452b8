#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from the end-to-end fixtures.

tests/fuzz/<target>/corpus/ is made anew; tests/fuzz/<target>/regressions/
(the inputs of fixed failures) is left alone.
"""
import math
import os
import shutil
import struct

here = os.path.dirname(os.path.abspath(__file__))
e2e = os.path.join(here, "..", "e2e")
cases = ["basic", "survey", "dataerr", "parmerr", "trouble"]


def head(data, limit):
    """The lines of data that fit in limit bytes."""
    if len(data) <= limit:
        return data
    cut = data.rfind(b"\n", 0, limit)
    return data[: cut + 1]


def fresh(target):
    d = os.path.join(here, target, "corpus")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    return d


def read(case, name):
    with open(os.path.join(e2e, case, name), "rb") as f:
        return f.read()


def put(d, name, data):
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


pars = {c: read(c, "run.par") for c in cases}
dats = {c: head(read(c, c + ".dat"), 6000) for c in cases}

d = fresh("param")
for c in cases:
    put(d, c, pars[c])

d = fresh("data")
for k, c in enumerate(cases):
    put(d, c, bytes([k]) + dats[c])

d = fresh("freeform")
for c in cases:
    for mode, sel in ((0, 0x35), (1, 8), (2, 13)):
        put(d, "%s-par-%d" % (c, mode), bytes([mode, sel]) + pars[c])
        put(d, "%s-dat-%d" % (c, mode), bytes([mode, sel]) + head(dats[c], 2000))

d = fresh("layout")
reals = [0.0, -0.0, 1.5, -1.5, 0.000123456, 1.0, 1e300, -1e300, 5e-324, 2.2250738585072014e-308,
         math.inf, -math.inf, math.nan, 0.5, 0.05, 9.99995, 99999999.5, 123456789.0]
ints = [0, 5, -1, 123456789, 2147483647, -2147483648, 999, -99]
texts = [b"", b"X1", b"GROUP   ", b"A" * 299, b"it's", b"\x00\xff\t\r\n"]
seed = bytearray()
for pick in range(22):
    seed.append(pick)
    for r in reals[pick % 6 : pick % 6 + 4]:
        seed += struct.pack("<d", r)
put(d, "every-layout", bytes(seed))
put(d, "reals", b"".join(bytes([6]) + struct.pack("<d", r) for r in reals[:16]))
put(d, "repeated", bytes([13, 40]) + b"".join(struct.pack("<d", r) for r in reals * 3))
put(d, "integers", b"".join(bytes([2]) + b"".join(struct.pack("<i", i) for i in ints[k : k + 3]) for k in range(6)))
put(d, "texts", b"".join(bytes([11, len(t) // 3 + 1]) + t for t in texts))
put(d, "formatters", b"".join(bytes([240 + k]) + struct.pack("<d", r) + bytes([k * 7, k * 3]) + struct.pack("<i", ints[k % 8])
                              for k, r in enumerate(reals[:15])))
