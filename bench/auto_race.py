#!/usr/bin/env python3
"""Whole-process CPU time (user + system) of grove's auto on the plane
against the better of --algo tile and --algo hash chosen by hand, for each
pattern and generation count, interleaved, best of --repeat; populations
checked equal. An engine that outlives --timeout counts as that long (and
is marked ">"); auto should stay within 1.5x of the better.

Usage: bench/auto_race.py GROVE PATTERN... [--generations N,N,...]
                         [--repeat R] [--timeout S]
Example: bench/auto_race.py build/host/grove bench/patterns/gosper-gun.rle \\
             /usr/share/golly/Patterns/Life/Breeders/breeder.lif --generations 1000,100000,10000000"""
import argparse
import json
import pathlib

from pattern_runs import cpu_seconds_in_turns, geometric_mean

ALGOS = ("auto", "tile", "hash")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("grove")
    ap.add_argument("patterns", nargs="+")
    ap.add_argument("--generations", default="1000,4096,100000,1000000,10000000")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=60)
    a = ap.parse_args()
    print(f"{'pattern':40} {'generations':>11} " + " ".join(f"{x:>9}" for x in ALGOS) + "  auto/best  engines (auto)")
    ratios = []
    for p in a.patterns:
        for n in a.generations.split(","):
            commands = [[a.grove, "run", "juniper", "--pattern", p, "--generations", n, "--algo", algo,
                         "--edge", "plane", "--json"] for algo in ALGOS]
            runs = cpu_seconds_in_turns(commands, a.repeat, a.timeout)
            times = [t if t is not None else a.timeout for t, _ in runs]
            pops = {json.loads(out)["population"] for t, out in runs if t is not None}
            shares = ""
            if runs[0][0] is not None:
                shares = ", ".join(f"{e['engine']} {e['generations']} in {e['cpu_seconds']:.3f} s"
                                   for e in json.loads(runs[0][1]).get("engines", []))
            cells = " ".join(f"{'>' if r[0] is None else ' '}{t:8.3f}" for r, t in zip(runs, times))
            ratio = times[0] / max(min(times[1:]), 1e-4)
            ratios.append(ratio)
            note = "" if len(pops) <= 1 else "  POPULATIONS DIFFER"
            print(f"{pathlib.Path(p).name:40} {n:>11} {cells}  {ratio:9.2f}  {shares}{note}", flush=True)
    print(f"n={len(ratios)} auto/best: geometric mean {geometric_mean(ratios):.2f}, worst {max(ratios):.2f}")


if __name__ == "__main__":
    main()
