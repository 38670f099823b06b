#!/usr/bin/env python3
"""Whole-process CPU time (user + system) of bgolly QuickLife against grove's
default engine on every two-state Life pattern under a directory, side by
side in one run. Several grove builds may be given (label=path) to compare
them with each other as well; the populations at the end are checked equal.

Usage: bench/published_life.py [--generations N] [--repeat K] [--match REGEX]
           PATTERN_DIR GROVE [LABEL=GROVE ...]
Example: bench/published_life.py /usr/share/golly/Patterns/Life build/host/grove"""
import argparse
import pathlib
import re
import tempfile

from pattern_runs import (PATTERN_FILE, cpu_seconds, cpu_seconds_in_turns, geometric_mean, is_life, is_macrocell,
                          rle_population)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--generations", default="4096")
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--timeout", type=int, default=120)
    parser.add_argument("--match", default="")
    parser.add_argument("--also", action="append", default=[], help="another directory of patterns")
    parser.add_argument("--worst", type=int, default=20)
    parser.add_argument("--algo", help="grove's engine (default: its own choice)")
    parser.add_argument("patterns")
    parser.add_argument("groves", nargs="+")
    args = parser.parse_args()
    unnamed = "grove" if len(args.groves) == 1 else "grove{}"
    groves = [g.split("=", 1) if "=" in g else [unnamed.format(i + 1), g] for i, g in enumerate(args.groves)]
    roots = [pathlib.Path(d) for d in [args.patterns, *args.also]]
    files = [(root, p) for root in roots for p in sorted(root.rglob("*"))
             if PATTERN_FILE.search(p.name) and re.search(args.match, str(p))]
    prefix = len(roots) > 1
    ratios = {label: [] for label, _ in groves}
    named = {label: [] for label, _ in groves}
    print(f"{'pattern':52} {'bgolly':>7} " + " ".join(f"{label:>8} {'ratio':>5}" for label, _ in groves))
    with tempfile.TemporaryDirectory() as out:
        for root, p in files:
            if not is_life(p):
                continue
            name = str(p.relative_to(root.parent if prefix else root))
            source = str(p)
            if is_macrocell(p):
                source = f"{out}/start.rle"
                if cpu_seconds([groves[0][1], "run", "juniper", "--pattern", str(p), "--generations", "0", "-q",
                                "--force", "--rule-line", "B3/S23", "--out", source])[0] is None:
                    print(f"{name:52} cannot be converted to RLE for bgolly")
                    continue
            bgolly = ["bgolly", "-a", "QuickLife", "-m", args.generations, "-o", f"{out}/q.rle", source]
            # Each build writes its own file, checked against bgolly's.
            algo = ["--algo", args.algo] if args.algo else []
            runs = [("bgolly", bgolly)] + [(label, [grove, "run", "juniper", "--pattern", str(p), "--generations",
                                                    args.generations, *algo, "-q", "--out", f"{out}/{label}.rle"])
                                           for label, grove in groves]
            times = cpu_seconds_in_turns([command for _, command in runs], args.repeat, args.timeout)
            best = {label: t for (label, _), (t, _) in zip(runs, times)}
            notes = [f"{label}: population differs" for label, _ in groves
                     if best[label] is not None and rle_population(f"{out}/{label}.rle") != rle_population(f"{out}/q.rle")]
            q = best["bgolly"]
            if q is None:
                print(f"{name:52} bgolly failed")
                continue
            row = f"{name:52} {q:7.3f} "
            for label, _ in groves:
                g = best[label]
                if g is None:
                    row += f"{'failed':>8} {'':5} "
                    continue
                ratio = q / max(g, 1e-4)
                ratios[label].append(ratio)
                named[label].append((ratio, name, q, g))
                row += f"{g:8.3f} {ratio:5.2f} "
            print(row + " ".join(notes), flush=True)
    for label, rows in named.items():
        if rows and args.worst:
            print(f"{label}: the worst {min(args.worst, len(rows))}")
            for ratio, name, q, g in sorted(rows)[:args.worst]:
                print(f"  {name:52} {q:7.3f} {g:8.3f} {ratio:5.2f}")
    for label, values in ratios.items():
        if values:
            print(f"{label}: n={len(values)} geometric mean bgolly/grove {geometric_mean(values):.2f}, "
                  f"worst {min(values):.2f}")


if __name__ == "__main__":
    main()
