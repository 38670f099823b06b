"""Every Python block of docs/python.md runs, in order, in one namespace; the stubs name what the module has."""
import ast
import os
import re
from pathlib import Path

import pytest

DOCS = Path(os.environ.get("GROVE_DOCS", Path(__file__).parents[2] / "docs" / "python.md"))


@pytest.mark.parametrize("doc, least", [(DOCS, 8), (DOCS.parent.parent / "README.md", 1)], ids=["tour", "readme"])
def test_every_python_block_runs(doc, least, tmp_path, monkeypatch):
    blocks = re.findall(r"```python\n(.*?)```", doc.read_text(), re.S)
    assert len(blocks) >= least
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("MPLBACKEND", "Agg")
    namespace = {}
    for number, block in enumerate(blocks, 1):
        try:
            exec(compile(block, f"{doc.name} block {number}", "exec"), namespace)
        except Exception as error:
            pytest.fail(f"block {number} of {doc}:\n{block}\nraised {error!r}")


def test_the_stubs_name_every_public_name_of_the_module():
    import grove

    stub = ast.parse((Path(grove.__file__).parent / "grove.pyi").read_text())
    declared = {node.name for node in stub.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))}
    public = {name for name in dir(grove) if not name.startswith("_")}
    assert public <= declared, public - declared
    for cls in ("Rule", "Simulation", "Pattern"):
        body = next(n for n in stub.body if isinstance(n, ast.ClassDef) and n.name == cls).body
        names = {n.name for n in body if isinstance(n, ast.FunctionDef)}
        names |= {n.target.id for n in body if isinstance(n, ast.AnnAssign)}
        missing = {name for name in dir(getattr(grove, cls)) if not name.startswith("__")} - names
        assert not missing, (cls, missing)
