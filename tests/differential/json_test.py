#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Differential test of the JSON writer against Python's json module.

Random byte strings (well-formed UTF-8 of every plane, U+2028 and U+2029,
HTML and JSON special characters, control bytes, and ill-formed sequences:
stray continuation bytes, cut sequences, overlong forms, surrogates, bytes
above U+10FFFF) are written by the echo program.  Each answer must be
exactly what json.dumps(text, ensure_ascii=False) writes for the text that
Python's UTF-8 decoder makes of the bytes with errors="replace" (one U+FFFD
for each maximal subpart), with <, >, &, U+2028 and U+2029 written as \\u
escapes as well; and json.loads must read it back as that text.  Random
doubles (bit patterns of every kind, powers of two among them) must read
back exactly, in the same significant digits as Python's repr, the
shortest that do.

Usage: json_test.py JSON_ECHO [STRINGS] [SEED]
"""
import json
import math
import random
import struct
import subprocess
import sys

PIECES = [b"<", b">", b"&", b'"', b"\\", b"/", b"\x7f", b"\xe2\x80\xa8", b"\xe2\x80\xa9",
          b"</script>", b"<!--", b"\xef\xbf\xbd", b"\xef\xbb\xbf",
          b"\x80", b"\xbf", b"\xc0\xaf", b"\xc1\xbf", b"\xc2", b"\xe0\x80\xaf", b"\xe0\xa0",
          b"\xed\xa0\x80", b"\xed\xbf\xbf", b"\xf0\x8f\xbf\xbf", b"\xf0\x90", b"\xf4\x90\x80\x80",
          b"\xf5\x80\x80\x80", b"\xfe", b"\xff", b"\xf1\x80\x80"]


def random_text(rng):
    out = bytearray()
    for _ in range(rng.choice([0, 1, 2, 5, rng.randint(0, 60)])):
        kind = rng.random()
        if kind < 0.3:
            out += rng.choice(PIECES)
        elif kind < 0.5:
            out.append(rng.randint(0, 255))
        elif kind < 0.6:
            out.append(rng.randint(0, 31))
        else:
            limit = rng.choice([0x7f, 0x7ff, 0xffff, 0x10ffff])
            code = rng.randint(0x20, limit)
            out += chr(code).encode("utf-8", "surrogatepass")
    return bytes(out)


def expected_string(data):
    text = data.decode("utf-8", "replace")
    out = json.dumps(text, ensure_ascii=False)
    for char, escape in (("<", "\\u003c"), (">", "\\u003e"), ("&", "\\u0026"),
                         ("\u2028", "\\u2028"), ("\u2029", "\\u2029")):
        out = out.replace(char, escape)
    return text, out


def significand(text):
    digits = "".join(c for c in text.split("e")[0] if c.isdigit()).strip("0")
    return digits or "0"


def fail(message, data, got, want):
    print(f"FAIL: {message}\n  input: {data!r}\n  got:  {got!r}\n  want: {want!r}")
    sys.exit(1)


def main():
    program = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 22)
    strings = [random_text(rng) for _ in range(count)]
    doubles = []
    while len(doubles) < count // 4:
        kind = rng.random()
        if kind < 0.7:
            bits = rng.getrandbits(64)
        elif kind < 0.9:  # a power of two, whose neighbours are not equally far
            bits = rng.getrandbits(1) << 63 | rng.randint(1, 2046) << 52
        else:
            bits = rng.choice([0, 1 << 63, 1, 0x7fefffffffffffff, 0x000fffffffffffff])
        value = struct.unpack(">d", bits.to_bytes(8, "big"))[0]
        if math.isfinite(value):
            doubles.append((bits, value))
    lines = "".join(f"s {s.hex()}\n" for s in strings)
    lines += "".join(f"d {bits:016x}\n" for bits, _ in doubles)
    run = subprocess.run([program], input=lines.encode("ascii"), capture_output=True, check=True)
    answers = run.stdout.split(b"\n")
    if len(answers) != len(strings) + len(doubles) + 1 or answers[-1] != b"":
        print(f"FAIL: {len(answers) - 1} answers for {len(strings) + len(doubles)} lines")
        sys.exit(1)
    for data, answer in zip(strings, answers):
        text, want = expected_string(data)
        got = answer.decode("utf-8")
        if got != want:
            fail("string written", data, got, want)
        if json.loads(got) != text:
            fail("string read back", data, json.loads(got), text)
    for (bits, value), answer in zip(doubles, answers[len(strings):]):
        got = answer.decode("ascii")
        json.loads(got)  # a JSON number ("-0" reads as the integer 0 in Python)
        read = float(got)
        if read != value or math.copysign(1, read) != math.copysign(1, value):
            fail("double read back", hex(bits), got, repr(value))
        if significand(got) != significand(repr(value)):
            fail("double not in its shortest digits", hex(bits), got, repr(value))
    print(f"{len(strings)} strings and {len(doubles)} doubles written as Python's json writes them")


if __name__ == "__main__":
    main()
