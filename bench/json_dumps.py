#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Python's json.dumps writing the text of a file as one JSON string, round
after round; prints the fastest round in processor seconds and the output's size in
bytes (UTF-8).  The file is decoded once, outside the timing.

Usage: json_dumps.py FILE ROUNDS [--ensure-ascii]
"""
import json
import sys
import time


def main():
    with open(sys.argv[1], "rb") as f:
        text = f.read().decode("utf-8", "replace")
    rounds = int(sys.argv[2])
    ensure_ascii = "--ensure-ascii" in sys.argv[3:]
    best, out = float("inf"), ""
    for _ in range(rounds):
        start = time.process_time()
        out = json.dumps(text, ensure_ascii=ensure_ascii)
        best = min(best, time.process_time() - start)
    print(f"{best:.6f} {len(out.encode('utf-8'))}")


if __name__ == "__main__":
    main()
