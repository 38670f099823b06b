"""The Python module's overhead: advance against `grove run`, cells(), next_state per block,
and Python code run beside advance() against the same code alone (advance releases the GIL).

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [build/host/grove]
"""
import json
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np

import grove

GROVE = sys.argv[1] if len(sys.argv) > 1 else str(Path(__file__).parents[1] / "build/host/grove")
REPEAT = 3
SOUP = dict(size=(2048, 2048), states="1", density=0.35, seed=1)


def best(run):
    return min(run() for _ in range(REPEAT))


def python_advance():
    sim = grove.Simulation("juniper", soup=SOUP)
    began = time.perf_counter()
    sim.advance(1000)
    return time.perf_counter() - began


def cli_run():
    args = [GROVE, "run", "juniper", "--size", "2048x2048", "--states", "1", "--density", "0.35", "--seed", "1",
            "--generations", "1000", "--json", "-q"]
    return json.loads(subprocess.run(args, capture_output=True, text=True, check=True).stdout)["seconds"]


def cells_of_2048():
    sim = grove.Simulation("juniper", soup=SOUP)
    sim.advance(10)
    times = []
    for _ in range(20):
        began = time.perf_counter()
        sim.cells()
        times.append(time.perf_counter() - began)
    return min(times)


def realistic_blocks(count):
    """The mix of bench/rule_bench.cpp: 75% empty cells, then mostly small states."""
    rng = np.random.default_rng(12345)
    roll = rng.integers(0, 100, (count, 3, 3))
    return np.select([roll < 75, roll < 90, roll < 97],
                     [0, rng.integers(1, 4, roll.shape), rng.integers(1, 25, roll.shape)],
                     rng.integers(1, 256, roll.shape)).astype(np.uint8)


def next_state_ns(rule):
    blocks = realistic_blocks(1_000_000)
    r = grove.Rule(rule)
    r.next_state(blocks[:1000])

    def once():
        began = time.perf_counter()
        r.next_state(blocks)
        return time.perf_counter() - began

    return best(once) * 1e9 / len(blocks)


def python_work():
    began = time.perf_counter()
    total = 0
    for i in range(400_000):
        total += i % 7
    return time.perf_counter() - began


def python_beside_advance():
    """Seconds of python_work() while another thread advances a dense soup on one core."""
    sim = grove.Simulation("elm", soup=dict(size=(256, 256), seed=2), algo="dense", threads=1)
    done = threading.Event()
    runner = threading.Thread(target=lambda: (sim.advance(200), done.set()))
    runner.start()
    while not done.is_set():
        try:
            sim.generation
        except RuntimeError:
            break
    took = python_work()
    runner.join()
    return took


sim = grove.Simulation("juniper", soup=SOUP)
print(f"engine {sim.algo}, threads {sim.threads}")
alone, beside = best(python_work), best(python_beside_advance)
print(f"Python work alone {alone * 1e3:.1f} ms, beside advance() {beside * 1e3:.1f} ms, ratio {beside / alone:.2f}")
for _ in range(REPEAT):
    py, cli = python_advance(), cli_run()
    print(f"advance(1000), 2048x2048 Life soup: Python {py:.3f} s, grove run {cli:.3f} s, Python/grove {py / cli:.3f}")
print(f"cells() of 2048x2048: {cells_of_2048() * 1e3:.2f} ms")
floor = Path(GROVE).parents[1] / "test-plugins/identity.so"
for rule in ("juniper", "elm", str(floor)):
    print(f"next_state over 1,000,000 blocks, {rule}: {next_state_ns(rule):.2f} ns per block")
