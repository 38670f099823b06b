"""grove.Simulation: cells in and out, the state it reports, threads, interrupts and errors."""
import os
import signal
import threading

import numpy as np
import pytest

import grove

GLIDER = np.array([[0, 1, 0], [0, 0, 1], [1, 1, 1]], np.uint8)


def test_cells_out_are_a_fresh_uint8_array_of_rows_by_columns():
    start = np.random.default_rng(1).integers(0, 4, size=(30, 50), dtype=np.uint8)
    sim = grove.Simulation("elm", cells=start)
    cells = sim.cells()
    assert cells.dtype == np.uint8 and cells.shape == (30, 50) and cells.strides == (50, 1)
    assert cells.flags.c_contiguous and cells.flags.owndata and cells.flags.writeable
    assert np.array_equal(cells, start)
    sim.advance(3)
    assert np.array_equal(cells, start)  # a copy: later generations leave it alone
    cells[:] = 0
    assert sim.population == np.count_nonzero(sim.cells()) > 0
    # A rectangle may reach beyond a bounded grid, which reads 0 there.
    part = sim.cells((45, 25, 10, 8))
    assert part.shape == (8, 10) and not part[5:, :].any() and not part[:, 5:].any()
    assert np.array_equal(part[:5, :5], sim.cells()[25:, 45:])
    assert sim.cells((3, 3, 0, 4)).shape == (4, 0)


def test_the_plane_places_cells_at_their_origin():
    sim = grove.Simulation("juniper", cells=GLIDER, edge="plane", origin=(-1000, 20), generation=5)
    assert sim.bounds == (-1000, 20, 3, 3) and sim.generation == 5 and sim.algo == "tile"
    sim.advance(4)  # a glider moves one cell down and right
    assert sim.bounds == (-999, 21, 3, 3) and np.array_equal(sim.cells(), GLIDER)
    assert np.array_equal(sim.cells((-999, 21, 3, 3)), GLIDER)
    pattern = grove.read_pattern("#CXRLE Pos=7,-2 Gen=3\nx = 3, y = 3\nbo$2bo$3o!")
    from_file = grove.Simulation("juniper", pattern=pattern, edge="plane")
    assert from_file.bounds == (7, -2, 3, 3) and from_file.generation == 3


def test_a_start_runs_where_the_command_line_runs_it(tmp_path):
    glider = "x = 3, y = 3\nbo$2bo$3o!\n"
    assert grove.Simulation("juniper", pattern=glider).edge == "plane"  # a quiescent rule
    on_grid = grove.Simulation("juniper", pattern="x = 3, y = 3, rule = juniper:P10,8\nbo$2bo$3o!\n")
    assert (on_grid.edge, on_grid.bounds) == ("empty", (3, 2, 3, 3))  # centred in the grid its rule line names
    assert grove.Simulation("juniper", cells=GLIDER).edge == "torus"
    (tmp_path / "g.rle").write_text(glider)
    assert grove.Simulation("juniper", pattern=tmp_path / "g.rle", edge="torus").cells().shape == (3, 3)


@pytest.mark.parametrize("rule_line, where", [
    ("", "plane"),
    (", rule = B3/S23:T12,10", "torus 12x10"),
    (", rule = B3/S23:P9,8", "empty 9x8"),
])
def test_a_pattern_runs_where_the_command_line_runs_it_in_every_form(tmp_path, cli_json, rule_line, where):
    path = tmp_path / "g.rle"
    path.write_text(f"#CXRLE Pos=4,-6\nx = 3, y = 3{rule_line}\nbo$2bo$3o!\n")
    pattern = grove.read_pattern(path)
    forms = {"path": path, "text": path.read_text(), "read_pattern": pattern,
             "Pattern": grove.Pattern(pattern.cells, origin=pattern.origin, rule=pattern.rule)}
    for form, start in forms.items():
        sim = grove.Simulation("juniper", pattern=start)
        assert f"juniper, {where}, " in repr(sim), form
        assert sim.population == 5, form
    assert where.startswith(cli_json("run", "juniper", "--pattern", path, "--generations", "0")["edge"])
    if where == "plane":
        assert grove.Simulation("juniper", pattern=pattern).bounds == (4, -6, 3, 3)
        # A rule that may not keep empty space empty: a torus, and the user hears why.
        with pytest.warns(UserWarning, match="runs on a torus of its own size"):
            unsure = grove.Simulation(grove.Rule("juniper", traits="quiescent=no"), pattern=pattern)
        assert unsure.edge == "torus"


def test_a_rule_file_is_found_in_rules_dirs(tmp_path):
    # Every cell becomes 2, whatever it was.
    (tmp_path / "AllTwo.rule").write_text(
        "@RULE AllTwo\n@TABLE\nn_states:3\nneighborhood:vonNeumann\nsymmetries:none\nvar a={0,1,2}\n"
        "var b={0,1,2}\nvar c={0,1,2}\nvar d={0,1,2}\nvar e={0,1,2}\na,b,c,d,e,2\n")
    sim = grove.Simulation("AllTwo", cells=np.eye(3, dtype=np.uint8), edge="torus", rules_dirs=[str(tmp_path)])
    sim.advance(1)
    assert sim.cells().tolist() == [[2] * 3] * 3
    with pytest.raises(FileNotFoundError, match="AllTwo"):
        grove.Simulation("AllTwo", cells=np.eye(3, dtype=np.uint8))


def test_state_counts_population_and_bounds():
    cells = np.zeros((10, 12), np.uint8)
    cells[2:4, 5:8] = [[3, 3, 0], [1, 0, 9]]
    sim = grove.Simulation("elm", cells=cells, edge="empty")
    assert sim.counts() == {0: 116, 1: 1, 3: 2, 9: 1}
    assert sim.population == 4 and sim.bounds == (5, 2, 3, 2)
    assert grove.Simulation("elm", cells=np.zeros((4, 4), np.uint8)).bounds is None
    assert grove.Simulation("juniper", cells=GLIDER * 5, edge="plane").counts() == {5: 5}


def test_set_cells_then_read_back():
    sim = grove.Simulation("elm", cells=np.zeros((8, 8), np.uint8))
    sim.set_cells(2, 3, [[1, 2], [3, 4]])
    assert sim.cells((2, 3, 2, 2)).tolist() == [[1, 2], [3, 4]] and sim.population == 4
    plane = grove.Simulation("juniper", cells=GLIDER, edge="plane")
    plane.set_cells(-50, -60, [[7]])
    assert plane.bounds == (-50, -60, 53, 63)
    with pytest.raises(ValueError, match=r"cells at \(7, 7\) of 2x2 fall outside the 8x8 grid"):
        sim.set_cells(7, 7, np.ones((2, 2), np.uint8))
    for far in (lambda: plane.set_cells(2**63 - 1, 0, [[1, 1]]), lambda: plane.cells((2**63 - 2, 0, 5, 1))):
        with pytest.raises(ValueError, match="within 2\\^62"):
            far()


def test_copy_is_independent_and_save_keeps_everything(tmp_path):
    sim = grove.Simulation("juniper", soup=dict(width=40, height=30, seed=3), edge="plane")
    sim.advance(10)
    twin = sim.copy()
    twin.advance(5)
    assert sim.generation == 10 and twin.generation == 15
    sim.advance(5)
    assert np.array_equal(sim.cells(), twin.cells()) and sim.bounds == twin.bounds
    for ext in ("rle", "mc"):
        sim.save(tmp_path / f"end.{ext}")
        back = grove.read_pattern(tmp_path / f"end.{ext}")
        assert np.array_equal(back.cells, sim.cells())
        assert back.origin == sim.bounds[:2] and back.generation == 15 and back.rule == "juniper"
    two_state = grove.Simulation("juniper", cells=GLIDER)
    two_state.save(tmp_path / "end.cells")
    assert np.array_equal(grove.read_pattern(tmp_path / "end.cells").cells, GLIDER)


def test_soup_options_and_defaults():
    # Any integer type, up to the largest seed.
    largest = grove.Simulation("elm", soup=dict(size=(np.int32(5), 4), seed=np.uint64(2**64 - 1)))
    assert largest.cells().shape == (4, 5)
    assert np.array_equal(largest.cells(), grove.Simulation("elm", soup=dict(size=(5, 4), seed=2**64 - 1)).cells())
    rule = grove.Rule("elm")
    default = grove.Simulation(rule)
    d = rule.default_start
    assert default.cells().shape == (d["height"], d["width"])
    soup = grove.Simulation(rule, soup=dict(size=(20, 10), density=1.0, states=[2, 3], seed=9))
    assert soup.cells().shape == (10, 20) and set(soup.counts()) == {2, 3}
    again = grove.Simulation(rule, soup=dict(size=(20, 10), density=1.0, states="2-3", seed=9))
    assert np.array_equal(soup.cells(), again.cells())


@pytest.mark.parametrize("kwargs, error, words", [
    (dict(cells=GLIDER, soup={}), ValueError, "one start"),
    (dict(cells=GLIDER, edge="sphere"), ValueError, "unknown edge \"sphere\""),
    (dict(cells=GLIDER, algo="fast"), ValueError, "unknown engine \"fast\""),
    (dict(cells=GLIDER, algo="hash", edge="torus"), ValueError, "hash engine runs on the unbounded plane only"),
    (dict(cells=GLIDER, origin=(1, 1)), ValueError, "origin places a start on the plane"),
    (dict(pattern=grove.Pattern(GLIDER, rule="juniper:K9,9")), ValueError, "rule suffix ':K9,9'"),
    (dict(cells=GLIDER, threads=0), ValueError, "threads must be at least 1"),
    (dict(cells=GLIDER, generation=-1), ValueError, "generation must be at least 0"),
    (dict(cells=GLIDER.astype(np.float32)), TypeError, "integer states"),
    (dict(cells=np.zeros((2, 2, 2), np.uint8)), ValueError, "2-D array"),
    (dict(cells=np.zeros((0, 4), np.uint8)), ValueError, "empty start"),
    (dict(soup=dict(colour=2)), ValueError, "unknown soup option \"colour\""),
    (dict(soup=dict(density=2.0)), ValueError, "density must lie in 0..1"),
    (dict(soup=dict(states="1-300")), ValueError, ""),
    # Seeds and sizes take the command line's ranges, named with the value given.
    (dict(soup=dict(seed=-1)), ValueError, "soup seed must be a whole number from 0 to 18446744073709551615, not -1$"),
    (dict(soup=dict(seed=2**64)), ValueError, "soup seed .* not 18446744073709551616"),
    (dict(soup=dict(seed=1.5)), TypeError, "soup seed .* not float"),
    (dict(soup=dict(width=2**31)), ValueError, "soup width must be a whole number from 1 to 65536, not 2147483648"),
    (dict(soup=dict(height=70000)), ValueError, "soup height .* not 70000"),
    (dict(soup=dict(size=(2**31, 2))), ValueError, r"within 1x1..65536x65536, not \(2147483648, 2\)"),
    (dict(soup=dict(size=(0, 0))), ValueError, r"soup size .* not \(0, 0\)"),
    (dict(soup=dict(density="half")), TypeError, "soup density must be a number from 0 to 1, not str"),
    (dict(pattern="missing.rle"), FileNotFoundError, "no pattern file missing.rle"),
    (dict(pattern="x = 1, y = 1\nz!"), ValueError, "pattern text:2:1"),
])
def test_simulation_errors(kwargs, error, words):
    with pytest.raises(error, match=words):
        grove.Simulation("elm", **kwargs)


def test_the_hash_engine_runs_cells_on_the_plane_unless_told_otherwise():
    sim = grove.Simulation("juniper", cells=GLIDER, algo="hash")
    assert (sim.edge, sim.algo) == ("plane", "hash")
    sim.advance(8)
    assert sim.population == 5 and sim.generation == 8


def test_traits_rule_engines_out_with_their_reason(broken_plugin):
    with pytest.raises(ValueError, match="reads_generation"):
        grove.Simulation("cedar", cells=GLIDER, edge="plane", algo="hash")
    with pytest.raises(ValueError, match="needs a quiescent rule"):
        grove.Simulation(broken_plugin, cells=GLIDER, edge="plane")
    stated = grove.Rule(broken_plugin, traits="quiescent=yes")
    assert grove.Simulation(stated, cells=GLIDER, edge="plane").algo == "tile"


def test_a_state_out_of_range_is_a_rule_error_and_the_simulation_stays(broken_plugin, tmp_path, cli):
    cells = np.zeros((5, 6), np.uint8)
    cells[2, 3] = 255
    sim = grove.Simulation(broken_plugin, cells=cells, generation=4)
    with pytest.raises(grove.RuleError) as caught:
        sim.advance(10)
    error = caught.value
    assert (error.x, error.y, error.generation, error.value) == (3, 2, 4, 255)
    assert sim.generation == 4 and np.array_equal(sim.cells(), cells)
    # The command line says the same.
    grove.write_pattern(tmp_path / "start.rle", cells)
    done = cli("run", broken_plugin, "--pattern", tmp_path / "start.rle", "--start-generation", 4, "-q", check=False)
    assert done.returncode == 3 and str(error) in done.stderr


def test_generation_reading_rules_stop_before_32_bits():
    sim = grove.Simulation("cedar", cells=GLIDER, generation=2**31 - 11)
    with pytest.raises(ValueError, match="32-bit"):
        sim.advance(11)
    sim.advance(10)
    assert sim.generation == 2**31 - 1


@pytest.mark.parametrize("algo", ["dense", "tile", "hash"])
def test_the_last_generation_number_is_never_passed(algo):
    sim = grove.Simulation("juniper", cells=GLIDER, edge="torus" if algo == "dense" else "plane", algo=algo,
                           generation=2**63 - 4)
    with pytest.raises(OverflowError, match="would pass generation 9223372036854775807"):
        sim.advance(4)
    assert sim.generation == 2**63 - 4
    sim.advance(3)
    assert sim.generation == 2**63 - 1


def slow_simulation():
    """A run of many seconds: 1,000,000 generations of a 256x256 soup on one thread."""
    return grove.Simulation("elm", soup=dict(size=(256, 256), seed=2), algo="dense", threads=1)


def python_work():
    """Pure Python work that needs the GIL throughout."""
    total = 0
    for i in range(400_000):
        total += i % 7
    return total


def wait_until_advancing(sim, returned):
    """Returns once sim is seen busy in another thread's advance(): the engine
    has the generations in hand and the GIL is free. Stops waiting if that
    advance() has already returned (returned is set), so a fault cannot hang it."""
    while not returned.is_set():
        try:
            sim.generation
        except RuntimeError:
            return True
    return False


class InterruptAfter(threading.Thread):
    """Runs work beside advance(), then sends Ctrl-C whatever happened in it;
    join() raises what failed there."""

    def __init__(self, work):
        super().__init__()
        self.work = work
        self.failed = None

    def run(self):
        try:
            self.work()
        except BaseException as error:
            self.failed = error
        finally:
            os.kill(os.getpid(), signal.SIGINT)

    def join(self, timeout=None):
        super().join(timeout)
        if self.failed is not None:
            raise self.failed


def test_advance_releases_the_gil_and_ctrl_c_stops_it_cleanly():
    sim = slow_simulation()
    returned = threading.Event()
    beside = []

    def work():
        if wait_until_advancing(sim, returned):
            beside.append(python_work())

    thread = InterruptAfter(work)
    thread.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            sim.advance(1_000_000)
    finally:
        returned.set()
    thread.join()
    # Python code ran to its end beside the engine, then Ctrl-C stopped the
    # run well short of its end (how fast it ran beside: bench/python_bench.py).
    assert beside == [python_work()]
    assert 0 < sim.generation < 1_000_000
    # The simulation stopped at the end of a whole generation, and goes on from there.
    again = grove.Simulation("elm", soup=dict(size=(256, 256), seed=2), algo="dense", threads=1)
    again.advance(sim.generation)
    assert np.array_equal(sim.cells(), again.cells())
    sim.advance(1)
    assert sim.generation == again.generation + 1


def test_a_busy_simulation_refuses_other_threads():
    sim = slow_simulation()
    errors = []

    returned = threading.Event()

    def work():
        if wait_until_advancing(sim, returned):
            try:
                sim.cells()
            except RuntimeError as error:
                errors.append(str(error))

    thread = InterruptAfter(work)
    thread.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            sim.advance(1_000_000)
    finally:
        returned.set()
    thread.join()
    assert errors and "advancing in another thread" in errors[0]
    assert sim.cells().shape == (256, 256)


def test_notebook_picture():
    sim = grove.Simulation("juniper", cells=GLIDER, edge="plane")
    data = sim._repr_png_()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data == grove.png(GLIDER)
    assert repr(sim) == "grove.Simulation(juniper, plane, tile, generation 0, population 5)"
