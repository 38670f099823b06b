"""Census soups per second of one or more grove builds and, when given, apgluxe, on C1 Life with one
and two threads: runs interleaved, best of three, wall time of the whole process (start-up included).

Usage: python3 bench/census_bench.py [--soups N] [--apgluxe PATH] NAME=GROVE [NAME=GROVE ...]
e.g.   python3 bench/census_bench.py --apgluxe /work/anchors/apgluxe/apgluxe before=/tmp/base/grove after=build/host/grove
"""
import argparse
import os
import subprocess
import tempfile
import time

REPEAT = 3


SEED = "grovebench"  # both programs run the same soups


def grove_run(path, soups, threads):
    return [path, "census", "juniper", "--seed", SEED, "--soups", str(soups), "--threads", str(threads), "-q"]


def apgluxe_run(path, soups, threads):
    # -t: test mode, soups 0..n-1 of the seed and stop.
    return [path, "-n", str(soups), "-s", SEED, "-t", "1", "-p", str(threads)]


def seconds(args, cwd):
    began = time.perf_counter()
    subprocess.run(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - began


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--soups", type=int, default=20000)
    parser.add_argument("--apgluxe")
    parser.add_argument("groves", nargs="+", help="NAME=PATH of a grove binary")
    options = parser.parse_args()
    programs = [(name, lambda s, t, p=path: grove_run(p, s, t)) for name, path in
                (g.split("=", 1) for g in options.groves)]
    if options.apgluxe:
        programs.append(("apgluxe", lambda s, t: apgluxe_run(options.apgluxe, s, t)))
    with tempfile.TemporaryDirectory() as cwd:  # apgluxe writes its log where it runs
        for threads in (1, 2):
            best = {name: float("inf") for name, _ in programs}
            for _ in range(REPEAT):
                for name, command in programs:
                    best[name] = min(best[name], seconds(command(options.soups, threads), cwd))
            print(f"{threads} thread(s), {options.soups} soups, best of {REPEAT}, load {os.getloadavg()[0]:.1f}:")
            for name, _ in programs:
                print(f"  {name:10s} {options.soups / best[name]:8.0f} soups/s")
            if options.apgluxe:
                for name, _ in programs[:-1]:
                    print(f"  {name} / apgluxe: {best['apgluxe'] / best[name]:.2f}x")


if __name__ == "__main__":
    main()
