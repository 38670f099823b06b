#!/usr/bin/env python3
"""Whole-process CPU time (user + system) of bgolly's RuleLoader against grove
on every pattern of some directories whose rule line names a rule file
(NAME.rule in RULES, default the system's rules folder), side by side in one
run, with the populations at the end checked equal. grove runs the rule its
file names, on its own engine choice.

Usage: bench/rule_file_patterns.py GROVE DIR... [--rules DIR] [--generations N]
                                   [--repeat R] [--only SUBSTRING] [--algo ENGINE]

Default: 2000 generations, the best of three runs each. Prints one line per
pattern and the geometric mean and worst of bgolly/grove. grove keeps compiled
rules in its cache (XDG_CACHE_HOME), so its best run is one that found the
rule compiled, as every run after a rule's first does."""
import argparse
import pathlib
import re
import tempfile

from pattern_runs import ROW_HEADER, race_row, rule_of, print_ratio_summary

FILES = re.compile(r"\.(rle|mc)$")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("grove")
    ap.add_argument("dirs", nargs="+")
    ap.add_argument("--rules", default="/usr/share/golly/Rules")
    ap.add_argument("--generations", default="2000")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--only", default="")
    ap.add_argument("--algo", default="", help="grove's engine (default: its own choice)")
    a = ap.parse_args()
    files = sorted(p for d in a.dirs for p in pathlib.Path(d).iterdir() if FILES.search(p.name) and a.only in p.name)
    ratios = []
    print(ROW_HEADER)
    with tempfile.TemporaryDirectory() as tmp:
        out = str(pathlib.Path(tmp) / "bgolly.rle")
        for p in files:
            rule = rule_of(p).split(":")[0]
            if not rule or not (pathlib.Path(a.rules) / (rule + ".rule")).is_file():
                continue
            ratio = race_row(p.name, rule,
                             ["bgolly", "-a", "RuleLoader", "-s", a.rules + "/", "-q", "-q", "-m", a.generations,
                              "-o", out, str(p)],
                             [a.grove, "run", "--pattern", str(p), "--generations", a.generations, "--json"] +
                             (["--algo", a.algo] if a.algo else []), out, a.repeat)
            if ratio is not None:
                ratios.append(ratio)
    print_ratio_summary(ratios)


if __name__ == "__main__":
    main()
