"""grove.rules(), grove.Rule and next_state."""
import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

import numpy as np
import pytest

import grove

NAMES = ["alder", "aspen", "beech", "birch", "cedar", "elm", "fir", "hazel", "juniper", "larch", "maple", "oak",
         "pine", "rowan", "spruce", "willow"]


def test_rules_lists_every_plugin_with_its_manifest():
    rules = grove.rules()
    assert [r.name for r in rules] == NAMES
    for r in rules:
        assert r.description and r.states == 256 and Path(r.path).is_file()
        assert set(r.traits) == {"reads_generation", "reads_position", "quiescent"}
        assert set(r.default_start) == {"states", "density", "width", "height", "generations", "seed"}
    juniper = grove.Rule("juniper")
    assert juniper.traits == {"reads_generation": False, "reads_position": False, "quiescent": True}
    assert juniper == rules[NAMES.index("juniper")] and repr(juniper) == "grove.Rule('juniper')"
    assert juniper.equivalent_rule == "B3/S23" and grove.Rule("elm").equivalent_rule is None


def test_rule_strings_are_rules():
    highlife = grove.Rule("b36/s23")
    assert highlife.name == highlife.path == highlife.equivalent_rule == "B36/S23" and highlife.states == 2
    assert highlife.traits == {"reads_generation": False, "reads_position": False, "quiescent": True}
    assert highlife == grove.Rule("23/36") and highlife.description.startswith("Life-like rule B36/S23")
    brain = grove.Rule("B2/S/C3")
    assert brain.name == "/2/3" and brain.states == 3 and brain.equivalent_rule is None
    sim = grove.Simulation("B3/S23/C4", soup={"size": (32, 32), "seed": 3})
    sim.advance(20)
    assert sim.generation == 20 and sim.population > 0 and sim.rule.name == "23/3/4"
    with pytest.raises(ValueError, match=r'"B3x/S23": column 3: expected a neighbour count'):
        grove.Rule("B3x/S23")


def test_a_rule_with_birth_on_zero_runs_on_the_plane_as_the_command_line_runs_it(tmp_path):
    # A knightship of a strobing rule: populations as the outside simulator gives them.
    ship = tmp_path / "ship.rle"
    ship.write_text("x = 7, y = 4, rule = B013568/S01\nbo4bo$b2ob3o$2o3bo$2bobo!\n")
    rule = grove.Rule("B013568/S01")
    sim = grove.Simulation(rule, pattern=str(ship))
    populations = []
    for _ in range(3):
        sim.advance(1)
        populations.append(sim.population)
    sim.advance(97)
    assert sim.edge == "plane" and populations == [25, 16, 28] and sim.population == 42
    assert rule.traits["quiescent"] is False  # the rule as named is unchanged


def test_rule_by_path_with_traits_stated(broken_plugin):
    rule = grove.Rule(broken_plugin)
    assert rule.name == "broken" and rule.states == 255 and rule.description == ""
    assert rule.traits["reads_generation"]  # no manifest: the safe assumptions
    stated = grove.Rule(str(broken_plugin), traits="generation=no,position=no,quiescent=yes")
    assert stated.traits == {"reads_generation": False, "reads_position": False, "quiescent": True}


@pytest.mark.parametrize("make, error, words", [
    (lambda: grove.Rule("junipr"), FileNotFoundError, "did you mean juniper"),
    (lambda: grove.Rule("/nowhere/elm.so"), FileNotFoundError, "no plug-in file /nowhere/elm.so"),
    (lambda: grove.Rule("elm", traits="speed=yes"), ValueError, "speed"),
    (lambda: grove.Rule(__file__), ValueError, ""),
    (lambda: grove.Rule(42), TypeError, ""),
])
def test_rule_errors(make, error, words):
    with pytest.raises(error, match=words):
        make()


def test_rules_dirs_are_searched_first_for_rule_files(tmp_path):
    # Every cell becomes 2: nothing like the system's WireWorld.
    (tmp_path / "WireWorld.rule").write_text(
        "@RULE WireWorld\n@TABLE\nn_states:4\nneighborhood:vonNeumann\nsymmetries:none\nvar a={0,1,2,3}\n"
        "var b={0,1,2,3}\nvar c={0,1,2,3}\nvar d={0,1,2,3}\nvar e={0,1,2,3}\na,b,c,d,e,2\n")
    own = grove.Rule("WireWorld", rules_dirs=[str(tmp_path)])
    assert own.path == str(tmp_path / "WireWorld.rule") and own.states == 4
    assert own.next_state(np.zeros((3, 3), np.uint8)) == 2
    with pytest.raises(FileNotFoundError, match=str(tmp_path)):
        grove.Rule("NoSuchRule", rules_dirs=[str(tmp_path)])
    with pytest.raises(ValueError, match="rules_dirs"):
        grove.Simulation(own, cells=np.zeros((2, 2), np.uint8), rules_dirs=[str(tmp_path)])


INSTALLED = f"lib/python{sys.version_info.major}.{sys.version_info.minor}/{Path(sysconfig.get_path('platlib')).name}"


@pytest.mark.parametrize("module_dir, plugin_dir", [("python", "plugins"), (INSTALLED, "lib/grove/plugins")],
                         ids=["build-tree", "installed"])
def test_plugins_found_beside_the_module_then_by_path_variable(tmp_path, module_dir, plugin_dir):
    # A copy of the module in a tree of its own finds that tree's plug-ins, as the
    # program does; GROVE_PLUGIN_PATH comes first; this build's are not searched.
    for d in (module_dir, plugin_dir, "extra"):
        (tmp_path / d).mkdir(parents=True)
    shutil.copy(grove.__file__, tmp_path / module_dir)
    source = Path(grove.Rule("elm").path)
    shutil.copy(source, tmp_path / plugin_dir / "elm.so")
    shutil.copy(source.with_name("juniper.so"), tmp_path / "extra" / "juniper.so")
    script = "import grove; print(' '.join(r.name + '=' + r.path for r in grove.rules()))"
    env = dict(os.environ, PYTHONPATH=str(tmp_path / module_dir), GROVE_PLUGIN_PATH=str(tmp_path / "extra"))
    out = subprocess.run([sys.executable, "-c", script], env=env, cwd=tmp_path, capture_output=True, text=True,
                         check=True).stdout
    assert out.split() == [f"elm={tmp_path}/{plugin_dir}/elm.so", f"juniper={tmp_path}/extra/juniper.so"]


def life(blocks):
    """Life's rule written in numpy, for two-state blocks."""
    around = blocks.sum(axis=(-1, -2)) - blocks[..., 1, 1]
    return ((around == 3) | ((around == 2) & (blocks[..., 1, 1] == 1))).astype(np.uint8)


def test_next_state_is_vectorised_over_any_leading_shape():
    every = ((np.arange(512)[:, None] >> np.arange(9)) & 1).reshape(512, 3, 3).astype(np.uint8)
    juniper = grove.Rule("juniper")
    got = juniper.next_state(every)
    assert got.dtype == np.uint8 and got.shape == (512,)
    assert np.array_equal(got, life(every))
    wide = juniper.next_state(every.reshape(8, 64, 3, 3).astype(np.int32))
    assert wide.dtype == np.int32 and wide.shape == (8, 64)
    assert np.array_equal(wide.ravel(), got)
    strided = every.transpose(0, 2, 1)[::2]  # not contiguous
    assert np.array_equal(juniper.next_state(strided), life(strided))
    assert juniper.next_state(np.zeros((0, 3, 3), np.uint8)).shape == (0,)
    assert juniper.next_state([[0, 1, 0], [0, 1, 0], [0, 1, 0]]) == 1  # a list, one block: a 0-D result


@pytest.mark.parametrize("name", NAMES)
def test_next_state_agrees_with_an_engine(name):
    # The centre of a 3x3 empty-edged grid sees exactly its block.
    rule = grove.Rule(name)
    blocks = np.random.default_rng(len(name)).integers(0, 256, size=(12, 3, 3), dtype=np.uint8)
    expected = []
    for block in blocks:
        sim = grove.Simulation(rule, cells=block, edge="empty", algo="dense", generation=7)
        sim.advance(1)
        expected.append(sim.cells()[1, 1])
    assert list(rule.next_state(blocks, generation=7, x=1, y=1)) == expected


@pytest.mark.parametrize("blocks, error, words", [
    (np.zeros((4, 3, 2), np.uint8), ValueError, "shape"),
    (np.zeros((3,), np.uint8), ValueError, "shape"),
    (np.zeros((2, 3, 3), np.float64), TypeError, "integers"),
    (np.full((2, 3, 3), 256, np.int32), ValueError, "block 0 holds a state outside 0..255"),
])
def test_next_state_refuses_bad_blocks(blocks, error, words):
    with pytest.raises(error, match=words):
        grove.Rule("elm").next_state(blocks)


def test_next_state_out_of_range_is_a_rule_error(broken_plugin):
    blocks = np.zeros((3, 3, 3), np.uint8)
    blocks[2, 1, 1] = 255
    with pytest.raises(grove.RuleError, match="returned 255 for block 2 .* outside 0..254") as caught:
        grove.Rule(broken_plugin).next_state(blocks)
    assert caught.value.value == 255 and isinstance(caught.value, RuntimeError)
