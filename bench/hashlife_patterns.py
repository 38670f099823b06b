#!/usr/bin/env python3
"""Whole-process CPU time (user + system) of bgolly's HashLife against
grove's hash engine on every Life pattern of some directories (.mc, .rle,
.lif, gzip'd or not; files naming another rule are skipped), side by side in one run,
with the populations at the end checked equal.

With --before, a second grove (an earlier build) runs in the same turns,
its time and memory printed after grove's.

With --lifealgo (github rokicki/lifealg, built outside this project), its
lifelib algorithm runs beside them on the plain .rle files (the only ones
it reads), one step of all the generations; give its calloc shim with
--preload if it was built to need one.

Usage: bench/hashlife_patterns.py GROVE DIR... [--generations N] [--repeat R]
                                  [--plugin-dir D] [--only SUBSTRING]
                                  [--before GROVE] [--lifealgo PATH [--preload SO]]

Default: 2^20 generations, the best of one run each. Prints one line per
pattern (CPU seconds, and the largest resident set of each in MB) and the
geometric mean and worst of bgolly/grove (and of lifelib/grove)."""
import argparse
import json
import os
import pathlib
import re

from pattern_runs import PATTERN_FILE, geometric_mean, is_life, measured_in_turns, print_ratio_summary


def lifelib_command(a, path):
    """lifealg's lifelib on path, or None when it cannot read the file."""
    if not a.lifealgo or not path.name.endswith(".rle"):
        return None
    env = ["env", f"LD_PRELOAD={a.preload}"] if a.preload else []
    return [*env, a.lifealgo, "-f", str(path), "-m", a.generations, "-i", a.generations, "lifelib"]


def lifelib_population(out):
    """lifealg's "Final pop is P time T ..." (its population is a 32-bit int)."""
    found = re.search(r"Final pop is (-?\d+)", out)
    return int(found.group(1)) if found else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("grove")
    ap.add_argument("dirs", nargs="+")
    ap.add_argument("--generations", default=str(1 << 20))
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--plugin-dir")
    ap.add_argument("--only", default="")
    ap.add_argument("--before")
    ap.add_argument("--lifealgo")
    ap.add_argument("--preload")
    a = ap.parse_args()
    if a.preload:
        a.preload = os.path.abspath(a.preload)
    files = sorted(p for d in a.dirs for p in pathlib.Path(d).iterdir()
                   if PATTERN_FILE.search(p.name) and a.only in p.name)
    plugin = ["--plugin-dir", a.plugin_dir] if a.plugin_dir else []
    ratios, lifelib_ratios = [], []
    print(f"{'pattern':42} {'bgolly':>8} {'grove':>8} {'ratio':>6} {'MB bgolly':>9} {'grove':>6}"
          + ("   before     MB" if a.before else "") + "  population"
          + ("    lifelib     MB lifelib/grove" if a.lifealgo else ""))
    for p in files:
        if not is_life(p):
            continue
        def grove(binary):
            return [binary, "run", "juniper", *plugin, "--pattern", str(p), "--algo", "hash", "--edge", "plane",
                    "--generations", a.generations, "--json"]

        commands = [["bgolly", "-a", "HashLife", "-m", a.generations, str(p)], grove(a.grove)]
        if a.before:
            commands.append(grove(a.before))
        lifelib = lifelib_command(a, p)
        if lifelib:
            commands.append(lifelib)
        runs = measured_in_turns(commands, a.repeat)
        (b, bout, bkb), (g, gout, gkb) = runs[:2]
        if b is None or g is None:
            print(f"{p.name:42} {'bgolly' if b is None else 'grove'} failed", flush=True)
            continue
        # bgolly's last line: "generation: population", with thousands separators.
        bpop = int(bout.strip().splitlines()[-1].split(":")[1].replace(",", ""))
        gpop = json.loads(gout)["population"]
        same = "" if bpop == gpop else f"  DIFFERS: bgolly {bpop}"
        ratios.append(b / g)
        line = f"{p.name:42} {b:8.3f} {g:8.3f} {b / g:6.2f} {bkb / 1024:9.0f} {gkb / 1024:6.0f}"
        if a.before:
            e, _, ekb = runs[2]
            line += "   failed      " if e is None else f" {e:8.3f} {ekb / 1024:6.0f}"
        line += f"  {gpop}{same}"
        if lifelib:
            l, lout, lkb = runs[-1]
            if l is None:
                line += "  lifelib failed"
            else:
                lifelib_ratios.append(l / g)
                lpop = lifelib_population(lout)
                # Its count wraps past 2^31: compared modulo 2^32.
                differs = "" if lpop is not None and (lpop - gpop) % (1 << 32) == 0 else f"  DIFFERS: lifelib {lpop}"
                line += f"  {l:9.3f} {lkb / 1024:6.0f} {l / g:13.2f}{differs}"
        print(line, flush=True)
    print_ratio_summary(ratios)
    if lifelib_ratios:
        print(f"geometric mean of lifelib/grove over {len(lifelib_ratios)} patterns: "
              f"{geometric_mean(lifelib_ratios):.2f} (worst {min(lifelib_ratios):.2f})")


if __name__ == "__main__":
    main()
