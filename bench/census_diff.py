#!/usr/bin/env python3
"""Object-for-object difference between a public soup search's census log and
a grove census of the same seed and soups.

    apgluxe -n 100000 -s k_test -t 1 -p 1        # writes log.*.k_test.txt
    grove census juniper --seed k_test --soups 100000 --out k_test.json
    bench/census_diff.py log.*.k_test.txt k_test.json [--out diff.txt]

The log's "@CENSUS TABLE" holds one "code count" line per object; grove's file
its "tallies". Codes the two count differently are listed with both counts,
the largest difference first, and the log's sample soups of each (so that
one can be rebuilt with `grove run juniper --soup-seed SEED --soup-index I`).
"""
import argparse
import json
import sys


def read_log(path):
    sections, header, current = {}, {}, None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("@"):
                current = line
                sections.setdefault(line, [])
                name, _, value = line.partition(" ")
                header[name] = value
            elif current and line.strip():
                sections[current].append(line)
    counts = {}
    for row in sections.get("@CENSUS TABLE", []):
        code, count = row.split()
        counts[code] = int(count)
    samples = {}
    for row in sections.get("@SAMPLE_SOUPIDS", []):
        code, *ids = row.split()
        samples[code] = ids
    return counts, samples, header


def read_grove(path):
    with open(path) as f:
        census = json.load(f)
    counts = {t["code"]: t["count"] for t in census["tallies"]}
    samples = {t["code"]: [str(s[1]) for s in t.get("samples", [[0, t["example"]["soup"]]])] for t in census["tallies"]}
    # Unsettled soups count under their growth code where grove gives one.
    for u in census.get("unsettled", []):
        code = u.get("code") or u["behaviour"]
        counts[code] = counts.get(code, 0) + 1
        samples.setdefault(code, []).append(str(u["soup"]))
    return counts, samples, census


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("log", help="the public search's log.*.txt")
    p.add_argument("grove", help="grove census --out file")
    p.add_argument("--out", help="write the differing codes here too")
    a = p.parse_args()
    theirs, samples, header = read_log(a.log)
    ours, our_samples, census = read_grove(a.grove)
    lines = []
    seed = header.get("@ROOT", "?")
    lines.append(f"seed {seed}: {header.get('@NUM_SOUPS', '?')} soups there, {census['totals']['soups']} in grove")
    lines.append(f"objects: {sum(theirs.values())} there, {sum(ours.values())} in grove "
                 f"({sum(1 for c in theirs if c in ours and theirs[c] == ours[c])} of {len(set(theirs) | set(ours))} "
                 f"codes counted alike)")
    diff = [(c, theirs.get(c, 0), ours.get(c, 0)) for c in set(theirs) | set(ours) if theirs.get(c, 0) != ours.get(c, 0)]
    diff.sort(key=lambda r: (-abs(r[1] - r[2]), r[0]))
    lines.append(f"{len(diff)} codes differ (code, there, grove, grove - there, sample soups there | in grove):")
    for code, t, o in diff:
        lines.append(f"{code} {t} {o} {o - t:+d} {' '.join(samples.get(code, [])[:5])} | "
                     f"{' '.join(our_samples.get(code, [])[:5])}")
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    if a.out:
        with open(a.out, "w") as f:
            f.write(text)
    return 0 if not diff else 1


if __name__ == "__main__":
    sys.exit(main())
