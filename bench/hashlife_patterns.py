#!/usr/bin/env python3
"""Whole-process CPU time (user + system) of bgolly's HashLife against
grove's hash engine on every Life pattern of some directories (.mc, .rle,
.lif, gzip'd or not; files naming another rule are skipped), side by side in one run,
with the populations at the end checked equal.

Usage: bench/hashlife_patterns.py GROVE DIR... [--generations N] [--repeat R]
                                  [--plugin-dir D] [--only SUBSTRING]

Default: 2^20 generations, the best of one run each. Prints one line per
pattern (CPU seconds, and the largest resident set of each in MB) and the
geometric mean and worst of bgolly/grove."""
import argparse
import json
import pathlib

from pattern_runs import PATTERN_FILE, is_life, measured_in_turns, print_ratio_summary


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("grove")
    ap.add_argument("dirs", nargs="+")
    ap.add_argument("--generations", default=str(1 << 20))
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--plugin-dir")
    ap.add_argument("--only", default="")
    a = ap.parse_args()
    files = sorted(p for d in a.dirs for p in pathlib.Path(d).iterdir()
                   if PATTERN_FILE.search(p.name) and a.only in p.name)
    plugin = ["--plugin-dir", a.plugin_dir] if a.plugin_dir else []
    ratios = []
    print(f"{'pattern':42} {'bgolly':>8} {'grove':>8} {'ratio':>6} {'MB bgolly':>9} {'grove':>6}  population")
    for p in files:
        if not is_life(p):
            continue
        (b, bout, bkb), (g, gout, gkb) = measured_in_turns(
            [["bgolly", "-a", "HashLife", "-m", a.generations, str(p)],
             [a.grove, "run", "juniper", *plugin, "--pattern", str(p), "--algo", "hash", "--edge", "plane",
              "--generations", a.generations, "--json"]], a.repeat)
        if b is None or g is None:
            print(f"{p.name:42} {'bgolly' if b is None else 'grove'} failed", flush=True)
            continue
        # bgolly's last line: "generation: population", with thousands separators.
        bpop = int(bout.strip().splitlines()[-1].split(":")[1].replace(",", ""))
        gpop = json.loads(gout)["population"]
        same = "" if bpop == gpop else f"  DIFFERS: bgolly {bpop}"
        ratios.append(b / g)
        print(f"{p.name:42} {b:8.3f} {g:8.3f} {b / g:6.2f} {bkb / 1024:9.0f} {gkb / 1024:6.0f}  {gpop}{same}",
              flush=True)
    print_ratio_summary(ratios)


if __name__ == "__main__":
    main()
