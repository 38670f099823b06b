"""Every Python block of docs/python.md runs, in order, in one namespace."""
import os
import re
from pathlib import Path

import pytest

DOCS = Path(os.environ.get("GROVE_DOCS", Path(__file__).parents[2] / "docs" / "python.md"))


def test_every_block_of_the_tour_runs(tmp_path, monkeypatch):
    blocks = re.findall(r"```python\n(.*?)```", DOCS.read_text(), re.S)
    assert len(blocks) >= 8
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("MPLBACKEND", "Agg")
    namespace = {}
    for number, block in enumerate(blocks, 1):
        try:
            exec(compile(block, f"{DOCS.name} block {number}", "exec"), namespace)
        except Exception as error:
            pytest.fail(f"block {number} of {DOCS}:\n{block}\nraised {error!r}")
    assert (tmp_path / "far.rle").is_file() and (tmp_path / "start.mc").is_file()
