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
import pathlib
import re
import tempfile

from pattern_runs import ROW_HEADER, is_life, race_row, rule_of, print_ratio_summary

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
    print(ROW_HEADER)
    with tempfile.TemporaryDirectory() as tmp:
        out = str(pathlib.Path(tmp) / "bgolly.rle")
        for p in files:
            rule = rule_of(p)
            if is_life(p) or not RULE_STRING.fullmatch(rule) or re.match(r"(?i)b0|0", rule.split("/")[0]) \
                    or re.match(r"^\d*/0", rule):
                continue
            algo = "Generations" if states_of(rule) > 2 else "QuickLife"
            ratio = race_row(p.name, rule, ["bgolly", "-a", algo, "-q", "-q", "-m", a.generations, "-o", out, str(p)],
                             [a.grove, "run", "--pattern", str(p), "--generations", a.generations, "--json"],
                             out, a.repeat)
            if ratio is not None:
                ratios.append(ratio)
    print_ratio_summary(ratios)


if __name__ == "__main__":
    main()
