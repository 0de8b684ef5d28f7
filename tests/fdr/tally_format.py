#!/usr/bin/env python3
"""Reads a file of written tallies as docs/tally-format.md describes them,
with nothing but the standard library (struct, zlib), and prints one line
per record:

  record <i> bytes <length> crc <ok|bad> version <v> settings <7 or 8 ints>
  degree <d> mode <0|1> key <hex> n <n> missing <m> ones <o> upper <u>
  distinct <count> <first> <last> values <sum of held values or of the
  grid counts> bins <sum of the bin counts or ->

on a single line.  It checks what the document says a record must satisfy
(magic, header length, lengths, CRC-32 of zlib, the order of held values,
the sums of the counts) and exits with status 1 and a message on the first
record that breaks a rule.
"""
import struct
import sys
import zlib


def varint(data, at):
    value, shift = 0, 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        if not byte & 0x80:
            if byte == 0 and shift > 0:
                raise ValueError("overlong varint")
            return value, at
        shift += 7
        if shift > 63:
            raise ValueError("varint longer than 64 bits")


def record(data, at, index):
    if data[at:at + 8] != b"TARVELTY":
        raise ValueError("record %d: no magic" % index)
    version, header, length = struct.unpack_from("<HHQ", data, at + 8)
    if header != 20:
        raise ValueError("record %d: header length %d" % (index, header))
    body = data[at:at + length]
    if len(body) != length:
        raise ValueError("record %d: truncated" % index)
    (stored,) = struct.unpack_from("<I", body, length - 4)
    crc = "ok" if zlib.crc32(body[:-4]) & 0xFFFFFFFF == stored else "bad"
    pos = 20
    # Version 1 has seven settings, version 2 adds the null as the eighth.
    count = 7 if version == 1 else 8
    settings = struct.unpack_from("<%di" % count, body, pos)
    pos += 4 * count
    degree, mode, key_length = struct.unpack_from("<IBI", body, pos)
    pos += 9
    key = body[pos:pos + key_length]
    pos += key_length
    n, missing, ones, upper, distinct = struct.unpack_from("<QQQQI", body, pos)
    pos += 36
    dist = struct.unpack_from("<%dd" % distinct, body, pos)
    pos += 8 * distinct
    if list(dist) != sorted(set(dist)):
        raise ValueError("record %d: distinct values not ascending" % index)
    if mode == 0:
        held = struct.unpack_from("<%dd" % n, body, pos)
        pos += 8 * n
        if list(held) != sorted(held):
            raise ValueError("record %d: held values not sorted" % index)
        if sum(1 for v in held if v == 1.0) != ones or sum(1 for v in held if v >= 0.9) != upper:
            raise ValueError("record %d: ones or upper disagree with the held values" % index)
        values, bins = repr(sum(held)), "-"
    else:
        (grid,) = struct.unpack_from("<I", body, pos)
        pos += 4
        total = 0
        for _ in range(grid):
            c, pos = varint(body, pos)
            total += c
        (count,) = struct.unpack_from("<I", body, pos)
        pos += 4
        bin_total = 0
        for _ in range(count):
            c, pos = varint(body, pos)
            bin_total += c
        if total != n or bin_total != n:
            raise ValueError("record %d: counts add up to %d and %d, n is %d" % (index, total, bin_total, n))
        values, bins = str(total), str(bin_total)
    if pos != length - 4:
        raise ValueError("record %d: %d bytes after the last field" % (index, length - 4 - pos))
    first = repr(dist[0]) if dist else "-"
    last = repr(dist[-1]) if dist else "-"
    print("record %d bytes %d crc %s version %d settings %s degree %d mode %d key %s n %d missing %d ones %d "
          "upper %d distinct %d %s %s values %s bins %s" %
          (index, length, crc, version, " ".join(str(s) for s in settings), degree, mode, key.hex() or "-", n,
           missing, ones, upper, distinct, first, last, values, bins))
    return at + length


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    at, index = 0, 0
    try:
        while at < len(data):
            at = record(data, at, index)
            index += 1
    except (ValueError, struct.error, IndexError) as e:
        print("error: %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
