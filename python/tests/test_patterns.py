"""read_pattern, write_pattern, grove.Pattern and the pictures of cells."""
import shutil
import struct
import zlib
from pathlib import Path

import numpy as np
import pytest

import grove

GLIDER = np.array([[0, 1, 0], [0, 0, 1], [1, 1, 1]], np.uint8)
MANY = np.array([[0, 7, 0, 200], [1, 0, 25, 0]], np.uint8)


def test_read_text_and_files_of_every_format(tmp_path):
    text = "#CXRLE Pos=-3,5 Gen=12\nx = 3, y = 3, rule = juniper\nbo$2bo$3o!\n"
    p = grove.read_pattern(text)
    assert np.array_equal(p.cells, GLIDER) and p.cells.dtype == np.uint8
    assert (p.origin, p.rule, p.generation) == ((-3, 5), "juniper", 12)
    (tmp_path / "g.rle").write_text(text)
    (tmp_path / "g.cells").write_text("!Name: glider\n.O.\n..O\nOOO\n")
    for path in (tmp_path / "g.rle", str(tmp_path / "g.cells")):
        assert np.array_equal(grove.read_pattern(path).cells, GLIDER)
    plain = grove.read_pattern(tmp_path / "g.cells")
    assert (plain.origin, plain.rule, plain.generation) == ((0, 0), None, None)


@pytest.mark.parametrize("text", [
    ".O.\n..O\nOOO\n",           # plaintext rows alone
    "!Name: glider\n.O\n..O\nOOO",  # plaintext with its comment
    "bo$2bo$3o!",                  # RLE without a header line
    "#Life 1.06\n1 0\n2 1\n0 2\n1 2\n2 2\n",
])
def test_text_is_read_by_what_it_holds(tmp_path, text):
    assert np.array_equal(grove.read_pattern(text).cells, GLIDER)
    (tmp_path / "g").write_text(text)
    assert np.array_equal(grove.read_pattern(tmp_path / "g").cells, GLIDER)


@pytest.mark.parametrize("ext", ["rle", "mc", "cells", "rle.gz", "mc.gz"])
def test_write_then_read_keeps_cells_origin_and_generation(tmp_path, ext):
    cells = GLIDER if ext == "cells" else MANY
    path = tmp_path / f"p.{ext}"
    grove.write_pattern(path, cells, rule="elm", origin=(-40, 9), generation=77)
    back = grove.read_pattern(path)
    assert np.array_equal(back.cells, cells)
    if ext != "cells":  # plaintext holds cells only
        assert (back.origin, back.generation) == ((-40, 9), 77)
    plain = ext.removesuffix(".gz")
    assert grove.write_pattern(None, grove.Pattern(cells), format=plain) == (
        grove.write_pattern(None, cells, format=plain))


def test_write_pattern_returns_text_and_takes_patterns():
    assert grove.write_pattern(None, GLIDER) == "x = 3, y = 3\nbo$2bo$3o!\n"
    pattern = grove.Pattern(MANY, origin=(2, 3), rule="oak")
    text = grove.write_pattern(None, pattern)
    assert "#CXRLE Pos=2,3" in text and "rule = oak" in text
    assert repr(pattern) == "grove.Pattern(4x2, rule='oak', origin=(2, 3))"


@pytest.mark.parametrize("call, error, words", [
    (lambda d: grove.read_pattern(d / "none.rle"), FileNotFoundError, "no pattern file"),
    (lambda d: grove.read_pattern("none.rle"), FileNotFoundError, "no pattern file none.rle"),
    (lambda d: grove.read_pattern("x = 2, y = 1\nbq!"), ValueError, "pattern text:2:2: 'q' must be followed"),
    (lambda d: grove.read_pattern(3), TypeError, "path or pattern text"),
    (lambda d: grove.write_pattern(d / "p.cells", MANY), ValueError, "states 0 and 1 only"),
    (lambda d: grove.write_pattern(d / "p.rle", MANY.astype(float)), TypeError, "integer states"),
    (lambda d: grove.write_pattern(d / "p.rle", MANY.astype(int) + 100), ValueError, "holds 300 at row 0, column 3"),
    (lambda d: grove.write_pattern(d / "p.rle", MANY[0]), ValueError, "2-D array"),
    (lambda d: grove.write_pattern(None, MANY, format="gif"), ValueError, "unknown pattern format"),
    (lambda d: grove.write_pattern(d / "no" / "p.rle", MANY), RuntimeError, "No such file or directory"),
    (lambda d: grove.write_pattern("", MANY), ValueError, "no file name given"),
    (lambda d: grove.Simulation("juniper", cells=GLIDER).save(""), ValueError, "no file name given"),
])
def test_pattern_errors(tmp_path, call, error, words):
    with pytest.raises(error, match=words):
        call(tmp_path)


@pytest.mark.parametrize("ext", ["rle", "mc", "cells"])
@pytest.mark.parametrize("rule, shown", [("B3/S23\n#C x", r"\\n at character 7"), ("elm\x1b[2J", r"\\x1b")])
def test_header_text_stays_on_its_line(tmp_path, ext, rule, shown):
    path = tmp_path / f"p.{ext}"
    for target in (path, None):
        with pytest.raises(ValueError, match="the rule holds a control character .*" + shown):
            grove.write_pattern(target, GLIDER, rule=rule)
    assert not path.exists() and list(tmp_path.iterdir()) == []


def test_inputs_of_any_integer_type_and_layout():
    for cells in (GLIDER.astype(np.int64), GLIDER.astype(bool), GLIDER.T.copy().T, np.asfortranarray(GLIDER),
                  GLIDER.tolist()):
        assert np.array_equal(grove.Pattern(cells).cells, GLIDER)
    wide = np.zeros((3, 6), np.uint8)
    wide[:, ::2] = GLIDER
    assert np.array_equal(grove.Pattern(wide[:, ::2]).cells, GLIDER)


def png_chunks(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, chunks = 8, {}
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunks.setdefault(kind, b"")
        chunks[kind] += data[at + 8:at + 8 + length]
        at += 12 + length
    return chunks


def first_row(raw, width):
    """The first row of 8-bit RGB pixels, its filter undone."""
    kind, row = raw[0], bytearray(raw[1:1 + 3 * width])
    for i in range(3, len(row)):
        left = row[i - 3]
        row[i] = (row[i] + {0: 0, 1: left, 2: 0, 3: left // 2, 4: left}[kind]) % 256
    return bytes(row)


def test_pictures_are_pngs_in_the_project_colours():
    data = grove.Pattern(GLIDER)._repr_png_()
    chunks = png_chunks(data)
    width, height, depth, colour = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
    assert (width, height, depth, colour) == (48, 48, 8, 2)  # 16 pixels a cell, RGB
    top = first_row(zlib.decompress(chunks[b"IDAT"]), width)
    empty, live = top[0:3], top[3 * 16:3 * 17]  # cells (0, 0) and (1, 0)
    assert empty == bytes((18, 20, 28)) and live == bytes((250, 214, 90))
    assert grove.png(GLIDER) == data


def test_a_simulation_is_drawn_in_its_rules_colours(tmp_path):
    plugin = tmp_path / "tinted.so"
    shutil.copy(grove.Rule("juniper").path, plugin)
    (tmp_path / "tinted.json").write_text(
        '{"reads_generation": false, "quiescent": true, "state_colours": {"0": "#102030", "1": "#ff0000"}}')
    cells = np.array([[1, 0], [1, 1]], np.uint8)
    data = grove.Simulation(grove.Rule(str(plugin)), cells=cells)._repr_png_()
    chunks = png_chunks(data)
    width = struct.unpack(">I", chunks[b"IHDR"][:4])[0]
    top = first_row(zlib.decompress(chunks[b"IDAT"]), width)
    assert top[0:3] == bytes((255, 0, 0)) and top[-3:] == bytes((0x10, 0x20, 0x30))
