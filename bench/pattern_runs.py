"""What the pattern benches share: which files hold Life, whole-process CPU
time, populations and the geometric mean."""
import gzip
import json
import math
import os
import re
import subprocess
import tempfile
import threading

PATTERN_FILE = re.compile(r"\.(mc|rle|lif|cells)(\.gz)?$")
LIFE = re.compile(r"(?i)(b3/s23|23/3|life|conway's life|)(:.*)?")


def open_text(path):
    with open(path, "rb") as raw:
        gzipped = raw.read(2) == b"\x1f\x8b"  # by content: some ".gz" files are plain text
    return (gzip.open if gzipped else open)(path, "rt", errors="replace")


def is_macrocell(path):
    with open_text(path) as f:
        return f.read(3) == "[M2"


def rule_of(path):
    """The rule a pattern file names (its header or #R line; "" for none)."""
    with open_text(path) as f:
        for _, line in zip(range(200), f):
            if line.startswith("#R"):
                return line[2:].strip()
            found = re.match(r"\s*x\s*=.*rule\s*=\s*([^\s,]+)", line)
            if found:
                return found.group(1)
            if line[:1] not in ("#", "[", "\n", "!"):
                break
    return ""


def is_life(path):
    return bool(LIFE.fullmatch(rule_of(path)))


def cpu_seconds(args, repeat=1, timeout=None):
    """The best CPU time (user + system, to the microsecond) of repeat runs and
    the last run's standard output; None for the time when a run fails or
    outlives timeout seconds. The child is timed alone: a wrapper such as
    timeout(1) would add its own few milliseconds to every small run."""
    best, out, _ = measured(args, repeat, timeout)
    return best, out


def measured(args, repeat=1, timeout=None):
    """cpu_seconds, and the largest resident set of the runs in KiB."""
    best, out, peak = math.inf, "", 0
    for _ in range(repeat):
        with tempfile.TemporaryFile("w+") as stdout:
            child = subprocess.Popen(args, stdout=stdout, stderr=subprocess.DEVNULL)
            timer = threading.Timer(timeout, child.kill) if timeout else None
            if timer:
                timer.start()
            _, status, usage = os.wait4(child.pid, 0)
            child.returncode = status  # reaped here, not by Popen
            if timer:
                timer.cancel()
            if status != 0:
                return None, "", 0
            stdout.seek(0)
            best, out = min(best, usage.ru_utime + usage.ru_stime), stdout.read()
            peak = max(peak, usage.ru_maxrss)
    return best, out, peak


def cpu_seconds_in_turns(commands, repeat=1, timeout=None):
    """cpu_seconds of each command, their repeats taken in turns so that a
    noisy spell of the machine falls on all of them rather than on one
    command's repeats. A command that fails is not run again."""
    return [(t, out) for t, out, _ in measured_in_turns(commands, repeat, timeout)]


def measured_in_turns(commands, repeat=1, timeout=None):
    """cpu_seconds_in_turns, with each command's largest resident set in KiB."""
    best = [(math.inf, "", 0) for _ in commands]
    for _ in range(repeat):
        for i, command in enumerate(commands):
            if best[i][0] is None:
                continue
            t, out, peak = measured(command, 1, timeout)
            best[i] = (None, "", 0) if t is None else (min(best[i][0], t), out, max(best[i][2], peak))
    return best


def rle_population(path):
    with open(path) as f:
        body = "".join(line for line in f.read().splitlines() if not line.startswith(("#", "x")))
    # A state past 24 is two letters (pA..yO): one cell.
    return sum(int(n or 1) for n, token in re.findall(r"(\d*)([p-y][A-X]|[a-zA-Z.$!])", body) if token not in "b.$!")


def geometric_mean(values):
    return math.exp(sum(map(math.log, values)) / len(values)) if values else float("nan")


ROW_HEADER = f"{'pattern':42} {'rule':24} {'bgolly':>8} {'grove':>8} {'ratio':>6}  population"


def race_row(name, rule, bgolly, grove, bgolly_out, repeat):
    """bgolly (writing bgolly_out) and grove run --json in turns; prints the
    pattern's line, populations checked. bgolly's time over grove's, or None."""
    (b, _), (g, gout) = cpu_seconds_in_turns([bgolly, grove], repeat)
    if b is None or g is None:
        print(f"{name:42} {rule:24} {'bgolly' if b is None else 'grove'} failed", flush=True)
        return None
    bpop = rle_population(bgolly_out)
    gpop = json.loads(gout)["population"]
    same = "" if bpop == gpop else f"  DIFFERS: bgolly {bpop}"
    ratio = b / max(g, 1e-6)
    print(f"{name:42} {rule:24} {b:8.3f} {g:8.3f} {ratio:6.2f}  {gpop}{same}", flush=True)
    return ratio


def print_ratio_summary(ratios):
    """The last line of a side-by-side bench: bgolly's time over grove's, every pattern."""
    if ratios:
        print(f"geometric mean of bgolly/grove over {len(ratios)} patterns: {geometric_mean(ratios):.2f} "
              f"(worst {min(ratios):.2f})")
