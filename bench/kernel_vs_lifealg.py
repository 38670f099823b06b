#!/usr/bin/env python3
"""The two-state tile kernel beside lifealg's array and list algorithms on
dense soups, interleaved, the best of some turns each.

lifealg (github rokicki/lifealg) is built outside this project; give its
binary (and, for its aligned-load algorithms, the calloc shim to preload).
Its -r soup is drand48 at the default seed, density 0.37, on x in [1, W-2],
y in [1, H-2]; the same cells are written here as RLE so that grove starts
from them. Its array algorithms keep rows 0 and H-1 dead: grove runs those
on --edge empty with the grid H-2 rows high; its list algorithms are
unbounded: grove runs those on --edge plane. Times are each program's own
evolve time (lifealg's "time", grove's JSON "seconds"); the populations at
the end are checked equal. x is grove's time over theirs (below 1: grove
is faster).

Usage: bench/kernel_vs_lifealg.py GROVE LIFEALGO [--preload SO] [--also LABEL=PATH]
           [--sizes 1024,2048,4096] [--generations 1000] [--repeat 3]
           [--threads 1,2] [--algos avx22,avx23,list16x16] [--soups DIR]
"""
import argparse
import json
import os
import pathlib
import re
import subprocess

# drand48: x' = (a x + c) mod 2^48, the value x' / 2^48.
A, C, MASK = 0x5DEECE66D, 0xB, (1 << 48) - 1
# glibc starts drand48 from zero when it is never seeded.
SEED = 0
# drand48() < 0.37 exactly when x' < ceil(0.37 * 2^48) (doubles hold 48 bits exactly).
LIMIT = -(-int(0.37 * (1 << 48) * (1 << 10)) // (1 << 10))

UNBOUNDED = {"list", "list2", "list3", "list8x8", "list16x16", "hlife", "qlife", "tree", "lifelib", "ulifelib"}


def soup_rows(w, h):
    """The live columns of rows 1..h-2 of lifealg's -r soup."""
    x = SEED
    for _ in range(1, h - 1):
        row = []
        for col in range(1, w - 1):
            x = (A * x + C) & MASK
            if x < LIMIT:
                row.append(col)
        yield row


def write_soup(path, w, h):
    """The soup as RLE, row 1 on top (row 0 and h-1 are dead)."""
    lines, line = [], ""

    def put(token):
        nonlocal line
        if len(line) + len(token) > 70:
            lines.append(line)
            line = ""
        line += token

    def run(n, tag):
        if n > 0:
            put((str(n) if n > 1 else "") + tag)

    blank = 0
    for row in soup_rows(w, h):
        if not row:
            blank += 1
            continue
        run(blank, "$")
        blank = 1
        at, i = 0, 0
        while i < len(row):
            j = i
            while j + 1 < len(row) and row[j + 1] == row[j] + 1:
                j += 1
            run(row[i] - at, "b")
            run(j - i + 1, "o")
            at = row[j] + 1
            i = j + 1
    put("!")
    lines.append(line)
    tmp = path.with_suffix(".tmp")
    tmp.write_text(f"x = {w}, y = {h - 2}, rule = B3/S23\n" + "\n".join(lines) + "\n")
    tmp.replace(path)


def lifealg_turn(a, algo, size, threads):
    env = dict(os.environ)
    if a.preload:
        env["LD_PRELOAD"] = a.preload
    step = "1" if threads > 1 else a.generations
    cmd = [a.lifealgo, "-w", str(size), "-h", str(size), "-m", a.generations, "-i", step, "-r", algo]
    if threads > 1:
        cmd += ["-t", str(threads)]
    out = subprocess.run(cmd, capture_output=True, text=True, env=env, check=True).stdout
    m = re.search(r"Final pop is (\d+) time ([0-9.eE+-]+)", out)
    return float(m.group(2)), int(m.group(1))


def grove_turn(a, soup, size, edge, threads):
    # The soup sits at the grid's origin: the empty grid is exactly lifealg's
    # live rows; the plane needs no size.
    cmd = [a.grove, "run", "B3/S23", "--pattern", str(soup), "--algo", "tile", "--edge", edge,
           "--generations", a.generations, "--threads", str(threads), "--json", "-q"]
    if edge == "empty":
        cmd += ["--size", f"{size}x{size - 2}"]
    out = json.loads(subprocess.run(cmd, capture_output=True, text=True, check=True).stdout)
    return float(out["seconds"]), int(out["population"])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("grove")
    ap.add_argument("lifealgo")
    ap.add_argument("--preload", help="the calloc shim lifealg's avx algorithms need")
    ap.add_argument("--also", action="append", default=[], metavar="LABEL=PATH",
                    help="another grove build raced in the same turns (repeatable)")
    ap.add_argument("--sizes", default="1024,2048,4096")
    ap.add_argument("--generations", default="1000")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--threads", default="1,2")
    ap.add_argument("--algos", default="avx22,avx23,list16x16")
    ap.add_argument("--soups", default="/tmp/grove-lifealg-soups")
    a = ap.parse_args()
    soups = pathlib.Path(a.soups)
    soups.mkdir(parents=True, exist_ok=True)
    algos = a.algos.split(",")
    threads = [int(t) for t in a.threads.split(",")]
    groves = [("grove", a.grove)] + [tuple(x.split("=", 1)) for x in a.also]
    edge_of = {algo: "plane" if algo in UNBOUNDED else "empty" for algo in algos}
    edges = sorted(set(edge_of.values()))
    print(f"{'size':>5} {'thr':>3} {'against':10} {'theirs s':>9}"
          + "".join(f" {label + ' s':>10} {'x':>5}" for label, _ in groves) + "  population")
    for size in (int(s) for s in a.sizes.split(",")):
        soup = soups / f"soup{size}.rle"
        if not soup.exists():
            write_soup(soup, size, size)
        for t in threads:
            best, pops = {}, {}

            def keep(key, result):
                best[key] = min(best.get(key, result[0]), result[0])
                pops[key] = result[1]

            # Interleaved: one turn of each in order, repeated.
            for _ in range(a.repeat):
                for algo in algos:
                    keep(algo, lifealg_turn(a, algo, size, t))
                for label, path in groves:
                    for edge in edges:
                        keep((label, edge), grove_turn(argparse.Namespace(**{**vars(a), "grove": path}),
                                                       soup, size, edge, t))
            for algo in algos:
                row = f"{size:5} {t:3} {algo:10} {best[algo]:9.4f}"
                differs = ""
                for label, _ in groves:
                    g = best[(label, edge_of[algo])]
                    row += f" {g:10.4f} {g / best[algo]:5.2f}"
                    if pops[(label, edge_of[algo])] != pops[algo]:
                        differs += f"  DIFFERS: {label} {pops[(label, edge_of[algo])]}"
                print(f"{row}  {pops[algo]}{differs}", flush=True)


if __name__ == "__main__":
    main()
