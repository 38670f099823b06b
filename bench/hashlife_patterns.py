#!/usr/bin/env python3
"""Whole-process CPU time (user + system) of bgolly's HashLife against
grove's hash engine on every Life pattern of some directories (.mc, .rle,
.lif, gzip'd or not; files naming another rule are skipped), side by side in one run,
with the populations at the end checked equal.

Usage: bench/hashlife_patterns.py GROVE DIR... [--generations N] [--repeat R]
                                  [--plugin-dir D] [--only SUBSTRING]

Default: 2^20 generations, the best of one run each. Prints one line per
pattern and the geometric mean and worst of bgolly/grove."""
import argparse
import gzip
import json
import math
import os
import pathlib
import re
import subprocess
import sys
import tempfile

LIFE = {"b3/s23", "23/3", "life", "conway's life", ""}


def rule_of(path):
    opener = gzip.open if path.name.endswith(".gz") else open
    with opener(path, "rt", errors="replace") as f:
        for _, line in zip(range(200), f):
            if line.startswith("#R"):
                return line[2:].strip().lower()
            m = re.match(r"\s*x\s*=.*rule\s*=\s*([^\s]+)", line)
            if m:
                return m.group(1).strip().lower()
            if line[:1] not in ("#", "[", "\n"):
                break
    return ""


def run(args, repeat):
    """The best CPU time of repeat runs and the last run's standard output."""
    best, out = math.inf, ""
    for _ in range(repeat):
        with tempfile.TemporaryFile("w+") as stdout:
            child = subprocess.Popen(args, stdout=stdout, stderr=subprocess.DEVNULL)
            # wait4 gives the child's own CPU time, to the microsecond.
            _, status, usage = os.wait4(child.pid, 0)
            if status != 0:
                raise RuntimeError(f"{' '.join(args)} failed")
            stdout.seek(0)
            best, out = min(best, usage.ru_utime + usage.ru_stime), stdout.read()
    return best, out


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
                   if re.search(r"\.(mc|rle|lif)(\.gz)?$", p.name) and a.only in p.name)
    plugin = ["--plugin-dir", a.plugin_dir] if a.plugin_dir else []
    ratios = []
    print(f"{'pattern':42} {'bgolly':>8} {'grove':>8} {'ratio':>6}  population")
    for p in files:
        if rule_of(p) not in LIFE:
            continue
        b, bout = run(["bgolly", "-a", "HashLife", "-m", a.generations, str(p)], a.repeat)
        g, gout = run([a.grove, "run", "juniper", *plugin, "--pattern", str(p), "--algo", "hash", "--edge", "plane",
                       "--generations", a.generations, "--json"], a.repeat)
        # bgolly's last line: "generation: population", with thousands separators.
        bpop = int(bout.strip().splitlines()[-1].split(":")[1].replace(",", ""))
        gpop = json.loads(gout)["population"]
        same = "" if bpop == gpop else f"  DIFFERS: bgolly {bpop}"
        ratios.append(b / g)
        print(f"{p.name:42} {b:8.3f} {g:8.3f} {b / g:6.2f}  {gpop}{same}", flush=True)
    if ratios:
        gm = math.exp(sum(map(math.log, ratios)) / len(ratios))
        print(f"geometric mean of bgolly/grove over {len(ratios)} patterns: {gm:.2f} (worst {min(ratios):.2f})")


if __name__ == "__main__":
    main()
