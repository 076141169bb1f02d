#!/usr/bin/env python3
"""Whole-process comparison of nbweaver with the floor (cat) and the tools users would otherwise
pick: the Python json line, `jupyter nbconvert --to script` and `pandoc -f ipynb -t markdown`.
Each command runs RUNS times after a warm-up, started directly (no shell, whose start-up would be
counted in every row and flatten the start-up ratio). The table shows the median CPU time (the
task clock of the command and its children from perf when it is installed, else their user +
system time; shared machines disturb CPU time less than wall time), the median wall time and the
peak resident memory (GNU time's %M, from the warm-up). Also writes the time-against-size series
for docs/performance.png.

Usage: compare.py NBWEAVER DATA_DIR RUNS SERIES_FILE
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PERF = shutil.which("perf")


def spawn(argv, stdout):
    """Runs `argv` with its standard output sent to the file `stdout` (None: discarded)."""
    out = open(stdout, "wb") if stdout else subprocess.DEVNULL
    try:
        proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
    finally:
        if stdout:
            out.close()
    return os.waitstatus_to_exitcode(status), usage


def peak_mb(argv, stdout, scratch):
    """The peak resident memory of `argv` in MB, None if it fails. GNU time measures it: a child
    started from this Python process would count Python's own pages in its peak."""
    report = os.path.join(scratch, "peak")
    code, _ = spawn(["/usr/bin/time", "-f", "%M", "-o", report] + argv, stdout)
    if code != 0:
        return None
    with open(report) as f:
        return int(f.read().split()[-1]) / 1024


def cpu_and_wall(argv, stdout, scratch):
    """CPU seconds and wall seconds of one run of `argv`, None if it fails. perf counts from the
    command's exec on, so neither perf nor this process is in the figures."""
    if PERF:
        report = os.path.join(scratch, "stat")
        code, _ = spawn([PERF, "stat", "-x,", "-e", "task-clock,duration_time", "-o", report, "--"] + argv,
                        stdout)
        if code != 0:
            return None
        values = {}
        with open(report) as f:
            for line in f:
                fields = line.strip().split(",")
                if len(fields) > 2 and fields[0] and fields[0][0].isdigit():
                    values[fields[2]] = float(fields[0])
        return values["task-clock"] / 1e3, values["duration_time"] / 1e9
    start = time.perf_counter()
    code, usage = spawn(argv, stdout)
    elapsed = time.perf_counter() - start
    return None if code != 0 else (usage.ru_utime + usage.ru_stime, elapsed)


def measure(argv, runs, stdout=None):
    """Median CPU seconds, median wall seconds and peak RSS (MB) of `argv`; None if it fails.
    The warm-up run, which also fills the page cache, measures the peak."""
    with tempfile.TemporaryDirectory() as scratch:
        peak = peak_mb(argv, stdout, scratch)
        if peak is None:
            return None
        cpu, wall = [], []
        for _ in range(runs):
            sample = cpu_and_wall(argv, stdout, scratch)
            if sample is None:
                return None
            cpu.append(sample[0])
            wall.append(sample[1])
    return statistics.median(cpu), statistics.median(wall), peak


def mb(path):
    return os.path.getsize(path) / 1e6


def main():
    nbweaver, data, runs, series_file = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    out = os.path.join(data, "out")
    os.makedirs(out, exist_ok=True)
    have_nbconvert = shutil.which("jupyter-nbconvert") is not None
    have_pandoc = shutil.which("pandoc") is not None
    py_line = 'import json,sys; json.dump(json.load(open(sys.argv[1])), open(sys.argv[2],"w"), indent=1)'
    real = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "corpus",
                        "gophernotes__Display.ipynb")
    cat_out = os.path.join(out, "cat.out")
    # Start-up is a few milliseconds against a noisy machine: it gets many more runs, as cheap as
    # one run of a large notebook.
    startup_runs = max(runs, 50)

    def f(name):
        return os.path.join(data, name)

    def o(name):
        return os.path.join(out, name)

    def nbconvert(path):
        return (["jupyter-nbconvert", "--to", "script", "--output-dir", out, "--output", "nbconvert_out", path]
                if have_nbconvert else None)

    def pandoc(path):
        return ["pandoc", "-f", "ipynb", "-t", "markdown", "-o", o("pandoc_out.md"), path] if have_pandoc else None

    def to_percent(path, output):
        return [nbweaver, "-q", "--to", "py:percent", "-o", o(output), path]

    # work, input, nbweaver command, [(peer name, peer command, its standard output, target note)]
    mixed, big, meta = f("mixed_20mb.ipynb"), f("big_images.ipynb"), f("metadata_15mb.ipynb")
    rows = [
        ("start-up (--version)", None, [nbweaver, "--version"],
         [("cat /dev/null", ["cat", "/dev/null"], None, "<= 1.5x cat")]),
        (f"{mb(real):.1f} MB real notebook -> py:percent", real, to_percent(real, "real.py"),
         [("cat", ["cat", real], cat_out, "<= 2x cat"),
          ("nbconvert --to script", nbconvert(real), None, ">= 100x faster")]),
        (f"{mb(mixed):.0f} MB notebook -> py:percent", mixed, to_percent(mixed, "mixed.py"),
         [("cat", ["cat", mixed], cat_out, "<= 4x cat; peak <= input + 20 MB"),
          ("pandoc -t markdown", pandoc(mixed), None, ">= 50x faster")]),
        (f"{mb(big):.0f} MB image notebook --to ipynb", big, [nbweaver, "-q", "--to", "ipynb", "-o", o("big.ipynb"), big],
         [("cat", ["cat", big], cat_out, "<= 4x cat; peak <= 1.5x input"),
          ("python json line", ["python3", "-c", py_line, big, o("py.ipynb")], None, ">= 10x faster")]),
        (f"{mb(meta):.0f} MB of small metadata objects -> script", meta, to_percent(meta, "meta.py"),
         [("cat", ["cat", meta], cat_out, "peak <= 3x input, linear")]),
        (f"{mb(meta):.0f} MB of small metadata objects --to ipynb", meta,
         [nbweaver, "-q", "--to", "ipynb", "-o", o("meta.ipynb"), meta],
         [("cat", ["cat", meta], cat_out, "peak <= 3x input")]),
    ]

    cpu_note = "perf task-clock" if PERF else "user + system"
    print(f"CPU s: median {cpu_note}; peak MB: GNU time's maximum resident set")
    print(f"{'work':44} {'tool':24} {'CPU s':>8} {'wall s':>8} {'peak MB':>8} {'ratio':>14}  target")
    for work, path, argv, peers in rows:
        mine = measure(argv, runs if path else startup_runs)
        if mine is None:
            print(f"{work:44} {'nbweaver':24} failed: {' '.join(argv)}")
            continue
        line = f"{work:44} {'nbweaver':24} {mine[0]:8.4f} {mine[1]:8.4f} {mine[2]:8.1f}"
        if path:
            line += f" {'':>14}  peak/input {mine[2] / mb(path):.2f} (input {mb(path):.1f} MB)"
        print(line)
        for name, peer, stdout, target in peers:
            if peer is None:
                print(f"{'':44} {name:24} (not installed: scripts/install-deps bench)")
                continue
            is_floor = name.startswith("cat")
            theirs = measure(peer, (runs if path else startup_runs) if is_floor else max(1, runs // 2), stdout)
            if theirs is None:
                print(f"{'':44} {name:24} failed")
                continue
            if is_floor:
                ratio = f"{mine[0] / max(theirs[0], 1e-4):.1f}x cat"
            else:
                ratio = f"{theirs[0] / max(mine[0], 1e-4):.0f}x faster"
            print(f"{'':44} {name:24} {theirs[0]:8.4f} {theirs[1]:8.4f} {theirs[2]:8.1f} {ratio:>14}  {target}")
    sys.stdout.flush()

    # Time against size for the figure: nbweaver, nbconvert and pandoc on the mixed notebooks.
    with open(series_file, "w") as series:
        series.write("# size_MB nbweaver_cpu_s nbconvert_cpu_s pandoc_cpu_s\n")
        for size in ("0.5", "2", "5", "20"):
            path = f(f"mixed_{size}mb.ipynb")
            values = [mb(path)]
            for argv in (to_percent(path, "s.py"), nbconvert(path), pandoc(path)):
                result = measure(argv, max(1, runs // 2)) if argv else None
                values.append(result[0] if result else float("nan"))
            series.write(" ".join(f"{v:.5f}" for v in values) + "\n")
            print(f"series {size:>4} MB: " + "  ".join(f"{v:.4f}" for v in values[1:]) +
                  "  (nbweaver nbconvert pandoc, CPU s)", flush=True)


if __name__ == "__main__":
    main()
