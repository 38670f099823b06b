"""Shared fixtures: the grove program beside the module, and its test plug-ins."""
import json
import os
import subprocess
from pathlib import Path

import pytest

GROVE_EXE = os.environ.get("GROVE_EXE", "")
TEST_PLUGINS = Path(os.environ.get("GROVE_TEST_PLUGINS", ""))


@pytest.fixture(scope="session")
def cli():
    """Runs `grove ARGS...`; returns the completed process (text, not checked)."""
    if not GROVE_EXE:
        pytest.skip("GROVE_EXE names no grove program (ctest sets it)")

    def run(*args, check=True):
        done = subprocess.run([GROVE_EXE, *map(str, args)], capture_output=True, text=True, timeout=300)
        if check and done.returncode != 0:
            raise AssertionError(f"grove {' '.join(map(str, args))} failed: {done.stderr}")
        return done

    return run


@pytest.fixture(scope="session")
def cli_json(cli):
    def run(*args):
        return json.loads(cli(*args, "--json").stdout)

    return run


@pytest.fixture(scope="session")
def broken_plugin():
    """A plug-in with 255 states whose rule returns the centre: a 255 is out of range."""
    path = TEST_PLUGINS / "broken.so"
    if not path.is_file():
        pytest.skip("no test plug-ins (ctest sets GROVE_TEST_PLUGINS)")
    return path
