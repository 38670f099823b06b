#!/usr/bin/env python3
"""Whole-process CPU time (user + system) of bgolly QuickLife against grove's
default engine on every two-state Life pattern under a directory, side by
side in one run. Several grove builds may be given (label=path) to compare
them with each other as well; the populations at the end are checked equal.

Usage: bench/published_life.py [--generations N] [--repeat K] [--match REGEX]
           PATTERN_DIR GROVE [LABEL=GROVE ...]
Example: bench/published_life.py /usr/share/golly/Patterns/Life build/host/grove"""
import argparse
import math
import os
import pathlib
import re
import subprocess
import tempfile

LIFE = re.compile(r"(?i)(B3/S23|23/3)(:.*)?")
SUFFIXES = (".rle", ".mc", ".lif", ".cells", ".gz")


def rule_of(path):
    head = path.read_bytes()[:4000].decode("latin1")
    found = re.search(r"rule\s*=\s*([^\s,]+)", head, re.I) or re.search(r"^#R\s*(\S+)", head, re.M)
    return found.group(1) if found else "B3/S23"


def cpu_seconds(args, repeat, timeout):
    """Best of repeat runs; None when a run fails or times out."""
    best = math.inf
    for _ in range(repeat):
        child = subprocess.Popen(["timeout", str(timeout)] + args, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        if status != 0:
            return None
        best = min(best, usage.ru_utime + usage.ru_stime)
    return best


def population(rle_path):
    text = pathlib.Path(rle_path).read_text()
    body = "".join(line for line in text.splitlines() if not line.startswith(("#", "x")))
    return sum(int(n or 1) for n, token in re.findall(r"(\d*)([a-zA-Z.$!])", body) if token not in "b.$!")


def geometric_mean(values):
    return math.exp(sum(map(math.log, values)) / len(values)) if values else float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--generations", default="4096")
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--timeout", type=int, default=120)
    parser.add_argument("--match", default="")
    parser.add_argument("patterns")
    parser.add_argument("groves", nargs="+")
    args = parser.parse_args()
    groves = [g.split("=", 1) if "=" in g else ["grove", g] for g in args.groves]
    root = pathlib.Path(args.patterns)
    files = [p for p in sorted(root.rglob("*")) if p.suffix in SUFFIXES and re.search(args.match, str(p))]
    ratios = {label: [] for label, _ in groves}
    print(f"{'pattern':52} {'bgolly':>7} " + " ".join(f"{label:>8} {'ratio':>5}" for label, _ in groves))
    with tempfile.TemporaryDirectory() as out:
        for p in files:
            if not LIFE.fullmatch(rule_of(p)):
                continue
            name = str(p.relative_to(root))
            q = cpu_seconds(["bgolly", "-a", "QuickLife", "-m", args.generations, "-o", f"{out}/q.rle", str(p)],
                            args.repeat, args.timeout)
            if q is None:
                print(f"{name:52} bgolly failed")
                continue
            row, notes = f"{name:52} {q:7.3f} ", []
            for label, grove in groves:
                g = cpu_seconds([grove, "run", "juniper", "--pattern", str(p), "--generations", args.generations,
                                 "-q", "--out", f"{out}/g.rle"], args.repeat, args.timeout)
                if g is None:
                    row += f"{'failed':>8} {'':5} "
                    continue
                if population(f"{out}/g.rle") != population(f"{out}/q.rle"):
                    notes.append(f"{label}: population differs")
                ratio = q / max(g, 1e-4)
                ratios[label].append(ratio)
                row += f"{g:8.3f} {ratio:5.2f} "
            print(row + " ".join(notes), flush=True)
    for label, values in ratios.items():
        if values:
            print(f"{label}: n={len(values)} geometric mean bgolly/grove {geometric_mean(values):.2f}, "
                  f"worst {min(values):.2f}")


if __name__ == "__main__":
    main()
