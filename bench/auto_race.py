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
    ap.add_argument("--compare", action="append", default=[], help="LABEL=GROVE: another build's auto")
    a = ap.parse_args()
    others = [c.split("=", 1) for c in a.compare]
    columns = list(ALGOS) + [label for label, _ in others]
    print(f"{'pattern':40} {'generations':>11} " + " ".join(f"{x:>9}" for x in columns) + "  auto/best" +
          "".join(f" {label + '/best':>10}" for label, _ in others) + "  engines (auto)")
    ratios = {label: [] for label in ["auto"] + [label for label, _ in others]}
    for p in a.patterns:
        for n in a.generations.split(","):
            def command(grove, algo):
                return [grove, "run", "juniper", "--pattern", p, "--generations", n, "--algo", algo, "--edge", "plane",
                        "--json"]
            commands = [command(a.grove, algo) for algo in ALGOS] + [command(g, "auto") for _, g in others]
            runs = cpu_seconds_in_turns(commands, a.repeat, a.timeout)
            times = [t if t is not None else a.timeout for t, _ in runs]
            pops = {json.loads(out)["population"] for t, out in runs if t is not None}
            shares = ""
            if runs[0][0] is not None:
                shares = ", ".join(f"{e['engine']} {e['generations']} in {e['cpu_seconds']:.3f} s"
                                   for e in json.loads(runs[0][1]).get("engines", []))
            cells = " ".join(f"{'>' if r[0] is None else ' '}{t:8.3f}" for r, t in zip(runs, times))
            best = max(min(times[1:len(ALGOS)]), 1e-4)
            autos = [times[0]] + times[len(ALGOS):]
            for label, t in zip(ratios, autos):
                ratios[label].append(t / best)
            note = "" if len(pops) <= 1 else "  POPULATIONS DIFFER"
            print(f"{pathlib.Path(p).name:40} {n:>11} {cells}  {autos[0] / best:9.2f}" +
                  "".join(f" {t / best:10.2f}" for t in autos[1:]) + f"  {shares}{note}", flush=True)
    for label, values in ratios.items():
        print(f"{label}: n={len(values)} auto/best: geometric mean {geometric_mean(values):.2f}, "
              f"worst {max(values):.2f}, over 1.5x: {sum(v > 1.5 for v in values)}")


if __name__ == "__main__":
    main()
