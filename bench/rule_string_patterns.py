#!/usr/bin/env python3
"""Whole-process CPU time (user + system) of bgolly against grove on every
pattern of some directories whose rule line is a rule string other than Life
(Life-like, isotropic, Generations; .rle, .cells, .lif), side by side in one
run, with the populations at the end checked equal. bgolly runs the
algorithm it uses for the rule (QuickLife, or Generations for rules of more
than two states); grove runs the rule its file names, on its own engine
choice. Rules with birth on 0 are skipped: grove runs them on a bounded grid.

Usage: bench/rule_string_patterns.py GROVE DIR... [--generations N] [--repeat R]
                                     [--only SUBSTRING]

Default: 2000 generations, the best of three runs each. Prints one line per
pattern and the geometric mean and worst of bgolly/grove."""
import argparse
import json
import pathlib
import re
import tempfile

from pattern_runs import cpu_seconds_in_turns, is_life, rle_population, rule_of, print_ratio_summary

FILES = re.compile(r"\.(rle|lif|cells)$")
# Life-like or isotropic, survival/birth, or with a number of states.
RULE_STRING = re.compile(r"(?i)(b[0-9a-z-]*[/_]s[0-9a-z-]*([/_]c?\d+)?|[0-9]*/[0-9]*(/\d+)?)(:.*)?")


def states_of(rule):
    """The number of states a rule string names (2 without one)."""
    found = re.search(r"[/_]c?(\d+)(:|$)", rule.lower())
    return int(found.group(1)) if found and rule.count("/") + rule.count("_") == 2 else 2


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("grove")
    ap.add_argument("dirs", nargs="+")
    ap.add_argument("--generations", default="2000")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--only", default="")
    a = ap.parse_args()
    files = sorted(p for d in a.dirs for p in pathlib.Path(d).iterdir() if FILES.search(p.name) and a.only in p.name)
    ratios = []
    print(f"{'pattern':42} {'rule':24} {'bgolly':>8} {'grove':>8} {'ratio':>6}  population")
    with tempfile.TemporaryDirectory() as tmp:
        out = str(pathlib.Path(tmp) / "bgolly.rle")
        for p in files:
            rule = rule_of(p)
            if is_life(p) or not RULE_STRING.fullmatch(rule) or re.match(r"(?i)b0|0", rule.split("/")[0]) \
                    or re.match(r"^\d*/0", rule):
                continue
            algo = "Generations" if states_of(rule) > 2 else "QuickLife"
            (b, _), (g, gout) = cpu_seconds_in_turns(
                [["bgolly", "-a", algo, "-q", "-q", "-m", a.generations, "-o", out, str(p)],
                 [a.grove, "run", "--pattern", str(p), "--generations", a.generations, "--json"]], a.repeat)
            if b is None or g is None:
                print(f"{p.name:42} {rule:24} {'bgolly' if b is None else 'grove'} failed", flush=True)
                continue
            bpop = rle_population(out)
            gpop = json.loads(gout)["population"]
            same = "" if bpop == gpop else f"  DIFFERS: bgolly {bpop}"
            ratios.append(b / max(g, 1e-6))
            print(f"{p.name:42} {rule:24} {b:8.3f} {g:8.3f} {ratios[-1]:6.2f}  {gpop}{same}", flush=True)
    print_ratio_summary(ratios)


if __name__ == "__main__":
    main()
