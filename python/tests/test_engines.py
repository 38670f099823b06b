"""Every edge and engine from Python gives what the command line gives on the same start."""
import numpy as np
import pytest

import grove

from test_rules import NAMES

SIZE = (45, 38)  # not square, not a multiple of a tile
SEED = 11
GENERATIONS = 25


def runs(engine, traits, edge):
    needs = engine["needs"]
    return (edge in engine["edges"] and (not traits["reads_generation"] or needs["reads_generation"])
            and (not traits["reads_position"] or needs["reads_position"]) and (traits["quiescent"] or not needs["quiescent"]))


def combinations():
    engines = grove.engines()
    for name in NAMES:
        traits = grove.Rule(name).traits
        for edge in ("torus", "empty", "plane"):
            if edge == "plane" and not traits["quiescent"]:
                continue
            algos = [algo for algo, engine in engines.items() if runs(engine, traits, edge)] + ["auto"]
            for algo in algos:
                yield pytest.param(name, edge, algo, id=f"{name}-{edge}-{algo}")


def test_the_stubs_and_the_refusals_follow_the_engine_table():
    import ast
    from pathlib import Path

    stub = ast.parse((Path(grove.__file__).parent / "grove.pyi").read_text())
    algo = next(n for n in stub.body if isinstance(n, ast.Assign) and n.targets[0].id == "Algo")
    assert [e.value for e in algo.value.slice.elts] == ["auto", *grove.engines()]
    glider = np.array([[0, 1, 0], [0, 0, 1], [1, 1, 1]], np.uint8)
    for name in ("juniper", "cedar"):
        traits = grove.Rule(name).traits
        for algo, engine in grove.engines().items():
            for edge in ("torus", "empty", "plane"):
                if runs(engine, traits, edge) or (edge == "plane" and not traits["quiescent"]):
                    continue
                with pytest.raises(ValueError, match=f"the {algo} engine"):
                    grove.Simulation(name, cells=glider, edge=edge, algo=algo)


@pytest.mark.parametrize("name, edge, algo", combinations())
def test_soup_run_agrees_with_the_command_line(name, edge, algo, tmp_path, cli_json):
    # A soup of the rule's own states, started off generation 0 so that clocked rules show it.
    sim = grove.Simulation(name, soup=dict(size=SIZE, seed=SEED), edge=edge, algo=algo, generation=3)
    sim.advance(GENERATIONS)
    out = tmp_path / "end.rle"
    summary = cli_json("run", name, "--size", f"{SIZE[0]}x{SIZE[1]}", "--seed", SEED, "--edge", edge, "--algo", algo,
                       "--start-generation", 3, "--generations", GENERATIONS, "--out", out, "-q")
    if algo == "auto":
        # auto's choice follows the time each engine takes; the cells do not.
        assert {sim.algo, summary["engine"]} <= set(grove.engines())
    else:
        assert sim.algo == summary["engine"]
    assert (sim.generation, sim.population) == (summary["generation"], summary["population"])
    if sim.population == 0:
        return  # the command line writes "x = 0, y = 0" for an empty plane, which no reader takes
    end = grove.read_pattern(out)
    assert {s: n for s, n in sim.counts().items() if s} == {int(k): v for k, v in summary["states"].items() if int(k)}
    if edge == "plane":
        assert sim.bounds[:2] == end.origin
    assert np.array_equal(sim.cells(), end.cells)


@pytest.mark.parametrize("edge", ["torus", "empty", "plane"])
def test_pattern_run_agrees_with_the_command_line(edge, tmp_path, cli):
    start = tmp_path / "start.rle"
    cells = np.random.default_rng(4).integers(0, 3, size=(20, 30), dtype=np.uint8)
    grove.write_pattern(start, cells, origin=(-100, 40))
    sim = grove.Simulation("oak", pattern=start, edge=edge)
    sim.advance(40)
    out = tmp_path / "end.rle"
    cli("run", "oak", "--pattern", start, "--edge", edge, "--generations", 40, "--out", out, "-q")
    end = grove.read_pattern(out)
    assert np.array_equal(sim.cells(), end.cells)
    if edge == "plane":
        assert sim.bounds[:2] == end.origin
