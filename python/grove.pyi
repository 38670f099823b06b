"""Type stubs of the grove module: rules, engines and patterns, with numpy cells."""
import os
from typing import Any, Callable, Iterable, Literal, NoReturn, Sequence, TypedDict

import numpy as np
import numpy.typing as npt

Cells = npt.NDArray[np.uint8]
ArrayLike = npt.ArrayLike
PathLike = str | os.PathLike[str]
Edge = Literal["torus", "empty", "plane"]
Algo = Literal["auto", "dense", "tile", "hash"]
Format = Literal["", "rle", "cells", "mc"]

class Traits(TypedDict):
    reads_generation: bool
    reads_position: bool
    quiescent: bool

class EngineInfo(TypedDict):
    description: str
    edges: tuple[Edge, ...]
    needs: Traits

def engines() -> dict[str, EngineInfo]:
    """{name: {description, edges, needs}} of every engine; needs are the weakest traits it runs exactly."""

class DefaultStart(TypedDict):
    states: str
    density: float
    width: int
    height: int
    generations: int
    seed: int

class SoupOptions(TypedDict, total=False):
    width: int
    height: int
    size: tuple[int, int]
    density: float
    states: str | Sequence[int]
    seed: int

class RuleError(RuntimeError):
    """A rule returned a state outside its set."""
    x: int
    y: int
    generation: int
    value: int

class Rule:
    """A rule plug-in, loaded and set up, with its manifest; or a rule string, built in."""
    def __init__(self, rule: PathLike, *, plugin_dirs: Iterable[str] = ..., traits: str = "",
                 rules_dirs: Iterable[str] = ...) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def path(self) -> str: ...
    @property
    def description(self) -> str: ...
    @property
    def states(self) -> int: ...
    @property
    def traits(self) -> Traits: ...
    @property
    def equivalent_rule(self) -> str | None: ...
    @property
    def default_start(self) -> DefaultStart: ...
    def next_state(self, blocks: ArrayLike, generation: int = 0, x: int = 0, y: int = 0) -> npt.NDArray[Any]:
        """Next states of the centres of blocks (shape (..., 3, 3)): shape (...), uint8 for uint8 blocks, else int32."""

def rules(*, plugin_dirs: Iterable[str] = ...) -> list[Rule]:
    """Every rule plug-in found, loaded, sorted by name."""

class Pattern:
    """Cells with their place on the plane, their rule and their generation."""
    cells: Cells
    origin: tuple[int, int]
    rule: str | None  # the rule line, with a bounded grid's suffix (":T48,48")
    generation: int | None
    def __init__(self, cells: ArrayLike, *, origin: tuple[int, int] = (0, 0), rule: str | None = None,
                 generation: int | None = None) -> None: ...
    def _repr_png_(self) -> bytes: ...

def read_pattern(source: PathLike) -> Pattern:
    """A pattern from a file (RLE, .cells, .lif, .mc) or from pattern text, either read by what it holds."""

def write_pattern(path: PathLike | None, cells: ArrayLike | Pattern, *, rule: str | None = None,
                  origin: tuple[int, int] | None = None, generation: int | None = None,
                  format: Format = "") -> str | None:
    """Writes cells to path by its extension (or format); with path None returns the text."""

def png(cells: ArrayLike) -> bytes:
    """The PNG of an array of states in grove's colours."""

class Simulation:
    """A rule running on a bounded grid or on the unbounded plane."""
    def __init__(self, rule: Rule | PathLike, *, cells: ArrayLike | None = None,
                 pattern: PathLike | Pattern | None = None, soup: SoupOptions | None = None, edge: Edge | None = None,
                 algo: Algo = "auto", threads: int | None = None, origin: tuple[int, int] | None = None,
                 generation: int | None = None, rules_dirs: Iterable[str] = ...) -> None: ...
    def advance(self, n: int = 1) -> None:
        """Runs n generations with the GIL released; Ctrl-C raises KeyboardInterrupt at a whole generation."""
    @property
    def generation(self) -> int: ...
    @property
    def population(self) -> int: ...
    @property
    def bounds(self) -> tuple[int, int, int, int] | None: ...
    @property
    def edge(self) -> Edge: ...
    @property
    def algo(self) -> Literal["dense", "tile", "hash"]: ...  # a name of engines()
    @property
    def rule(self) -> Rule: ...
    @property
    def threads(self) -> int: ...
    def counts(self) -> dict[int, int]: ...
    def cells(self, rect: tuple[int, int, int, int] | None = None) -> Cells: ...
    def set_cells(self, x: int, y: int, cells: ArrayLike) -> None: ...
    def save(self, path: PathLike, *, format: Format = "") -> None: ...
    def copy(self) -> Simulation: ...
    def __copy__(self) -> Simulation: ...
    def __deepcopy__(self, memo: object) -> Simulation: ...
    def _repr_png_(self) -> bytes: ...

def census(rule: Rule | PathLike, *, soups: int = 0, seconds: float = 0.0, soup_size: tuple[int, int] | None = None,
           density: float | None = None, states: str | Sequence[int] | None = None, symmetry: str | None = None,
           seed: str | int | None = None, max_generations: int | None = None, max_period: int | None = None,
           max_population: int | None = None, threads: int | None = None,
           out: str | PathLike | None = None, checkpoint_every: float = 60.0,
           resume: str | PathLike | None = None,
           progress: Callable[[dict[str, float]], object] | None = None,
           rules_dirs: Iterable[str] = ...) -> dict[str, Any]:
    """The soup census of `grove census`: what `grove census --out` writes, as Python objects; out writes it
    (and its checkpoints), resume goes on with such a file. Unset soup options take the census's defaults
    (16x16, density 0.5, symmetry C1, seed "1"); with resume, the file's. Ctrl-C raises KeyboardInterrupt
    whose census attribute holds what was done; progress, called about ten times a second with the soups,
    objects and seconds so far, may stop it the same way by raising. Raises NotImplementedError in a build
    without the census."""

def Object(code: str) -> Pattern:
    """The cells of the object a census code names, in its canonical phase, as a Pattern.
    Raises NotImplementedError in a build without the census."""
