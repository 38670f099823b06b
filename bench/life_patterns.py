#!/usr/bin/env python3
"""Whole-process times of grove and bgolly on the Life patterns in
bench/patterns, side by side in one run: QuickLife against grove's default
engine, HashLife against --algo hash. Each figure is the best of five, in
CPU seconds (user + system) of the whole process, which a busy machine
disturbs less than the wall clock; the populations at the end are checked
equal.

Usage: bench/life_patterns.py GROVE [GENERATIONS]"""
import math
import os
import pathlib
import re
import subprocess
import sys
import tempfile

def best_of(args, repeat=5):
    best = math.inf
    for _ in range(repeat):
        child = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        if status != 0:
            raise RuntimeError(f"{args} failed")
        best = min(best, usage.ru_utime + usage.ru_stime)
    return best

def population(rle_path):
    text = pathlib.Path(rle_path).read_text()
    body = "".join(line for line in text.splitlines() if not line.startswith(("#", "x")))
    return sum(int(n or 1) for n, token in re.findall(r"(\d*)([a-zA-Z.$!])", body) if token not in "b.$!")

def main():
    grove = sys.argv[1]
    generations = sys.argv[2] if len(sys.argv) > 2 else "4096"
    patterns = sorted((pathlib.Path(__file__).parent / "patterns").glob("*.rle"))
    with tempfile.TemporaryDirectory() as out:
        print(f"{'pattern':22} {'QuickLife':>9} {'grove':>8} {'ratio':>6}   {'HashLife':>9} {'hash':>8} {'ratio':>6}")
        ratios = ([], [])
        for p in patterns:
            runs = {
                "q": ["bgolly", "-a", "QuickLife", "-m", generations, "-o", f"{out}/q.rle", str(p)],
                "g": [grove, "run", "juniper", "--pattern", str(p), "--generations", generations, "-q",
                      "--out", f"{out}/g.rle"],
                "h": ["bgolly", "-a", "HashLife", "-m", generations, "-o", f"{out}/h.rle", str(p)],
                "k": [grove, "run", "juniper", "--pattern", str(p), "--generations", generations, "--algo", "hash",
                      "-q", "--out", f"{out}/k.rle"],
            }
            t = {k: best_of(v) for k, v in runs.items()}
            pops = {k: population(f"{out}/{k}.rle") for k in runs}
            same = "" if len(set(pops.values())) == 1 else f"  populations differ: {pops}"
            ratios[0].append(t["q"] / t["g"])
            ratios[1].append(t["h"] / t["k"])
            print(f"{p.stem:22} {t['q']:9.4f} {t['g']:8.4f} {t['q'] / t['g']:6.2f}   "
                  f"{t['h']:9.4f} {t['k']:8.4f} {t['h'] / t['k']:6.2f}{same}")
        gm = [math.exp(sum(map(math.log, r)) / len(r)) for r in ratios]
        print(f"geometric mean of bgolly/grove: QuickLife {gm[0]:.2f} (worst {min(ratios[0]):.2f}), "
              f"HashLife {gm[1]:.2f} (worst {min(ratios[1]):.2f})")

if __name__ == "__main__":
    main()
