#!/usr/bin/env python3
"""Whole-process comparison of nbweaver with the floor (cat) and the tools users would otherwise
pick: the Python json line, `jupyter nbconvert --to script` and `pandoc -f ipynb -t markdown`.
Each command runs RUNS times after a warm-up; the table shows the median CPU time (user + system,
which shared machines disturb less than wall time), the median wall time and the peak resident
memory (GNU time's %M), CPU times from the kernel's rusage of the child. Also writes the
time-against-size series for docs/performance.png.

Usage: compare.py NBWEAVER DATA_DIR RUNS SERIES_FILE
"""
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import time


def measure(cmd, runs):
    """Median CPU seconds, median wall seconds and the largest peak RSS (MB) of `cmd`; None if it fails."""
    cpu, wall, peak = [], [], 0
    for i in range(runs + 1):
        start = time.perf_counter()
        # GNU time reports the peak: a child forked from this Python process would inherit its size.
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "sh", "-c", cmd + " >/dev/null 2>&1"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        err = proc.stderr.read()
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            return None
        if i == 0:
            continue  # the warm-up fills the page cache
        cpu.append(usage.ru_utime + usage.ru_stime)
        wall.append(elapsed)
        peak = max(peak, int(err.strip().splitlines()[-1]) / 1024)
    return statistics.median(cpu), statistics.median(wall), peak


def mb(path):
    return os.path.getsize(path) / 1e6


def main():
    nbweaver, data, runs, series_file = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    out = os.path.join(data, "out")
    os.makedirs(out, exist_ok=True)
    q = shlex.quote
    nbw = q(nbweaver)
    have_nbconvert = shutil.which("jupyter-nbconvert") is not None
    have_pandoc = shutil.which("pandoc") is not None
    py_line = 'import json,sys; json.dump(json.load(open(sys.argv[1])), open(sys.argv[2],"w"), indent=1)'
    real = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "corpus",
                        "gophernotes__Display.ipynb")

    def f(name):
        return os.path.join(data, name)

    def nbconvert(path):
        return (f"jupyter-nbconvert --to script --output-dir {q(out)} --output nbconvert_out {q(path)}"
                if have_nbconvert else None)

    def pandoc(path):
        return f"pandoc -f ipynb -t markdown -o {q(out)}/pandoc_out.md {q(path)}" if have_pandoc else None

    # work, input, nbweaver command, [(peer name, peer command, target note)]
    rows = [
        ("start-up (--version)", None, f"{nbw} --version",
         [("cat /dev/null", "cat /dev/null", "<= 1.5x cat")]),
        (f"{mb(real):.1f} MB real notebook -> py:percent", real,
         f"{nbw} -q --to py:percent -o {q(out)}/real.py {q(real)}",
         [("cat", f"cat {q(real)} > {q(out)}/cat.out", "<= 2x cat"),
          ("nbconvert --to script", nbconvert(real), ">= 100x faster")]),
        (f"{mb(f('mixed_20mb.ipynb')):.0f} MB notebook -> py:percent", f("mixed_20mb.ipynb"),
         f"{nbw} -q --to py:percent -o {q(out)}/mixed.py {q(f('mixed_20mb.ipynb'))}",
         [("cat", f"cat {q(f('mixed_20mb.ipynb'))} > {q(out)}/cat.out", "<= 4x cat; peak <= input + 20 MB"),
          ("pandoc -t markdown", pandoc(f("mixed_20mb.ipynb")), ">= 50x faster")]),
        (f"{mb(f('big_images.ipynb')):.0f} MB image notebook --to ipynb", f("big_images.ipynb"),
         f"{nbw} -q --to ipynb -o {q(out)}/big.ipynb {q(f('big_images.ipynb'))}",
         [("cat", f"cat {q(f('big_images.ipynb'))} > {q(out)}/cat.out", "<= 4x cat; peak <= 1.5x input"),
          ("python json line", f"python3 -c {q(py_line)} {q(f('big_images.ipynb'))} {q(out)}/py.ipynb",
           ">= 10x faster")]),
        (f"{mb(f('metadata_15mb.ipynb')):.0f} MB of small metadata objects -> script",
         f("metadata_15mb.ipynb"),
         f"{nbw} -q --to py:percent -o {q(out)}/meta.py {q(f('metadata_15mb.ipynb'))}",
         [("cat", f"cat {q(f('metadata_15mb.ipynb'))} > {q(out)}/cat.out", "peak <= 3x input")]),
    ]

    print(f"{'work':44} {'tool':24} {'CPU s':>8} {'wall s':>8} {'peak MB':>8} {'ratio':>14}  target")
    for work, path, cmd, peers in rows:
        mine = measure(cmd, runs)
        note = f" (input {mb(path):.1f} MB)" if path else ""
        if mine is None:
            print(f"{work:44} {'nbweaver':24} failed: {cmd}")
            continue
        print(f"{work:44} {'nbweaver':24} {mine[0]:8.4f} {mine[1]:8.4f} {mine[2]:8.1f}"
              f" {'':>14}  peak/input {mine[2] / mb(path):.2f}{note}" if path else
              f"{work:44} {'nbweaver':24} {mine[0]:8.4f} {mine[1]:8.4f} {mine[2]:8.1f}")
        for name, peer_cmd, target in peers:
            if peer_cmd is None:
                print(f"{'':44} {name:24} (not installed: scripts/install-deps bench)")
                continue
            theirs = measure(peer_cmd, runs if "cat" in name else max(1, runs // 2))
            if theirs is None:
                print(f"{'':44} {name:24} failed")
                continue
            if "cat" in name:
                ratio = f"{mine[0] / max(theirs[0], 1e-4):.1f}x {name.split()[0]}"
            else:
                ratio = f"{theirs[0] / max(mine[0], 1e-4):.0f}x faster"
            print(f"{'':44} {name:24} {theirs[0]:8.4f} {theirs[1]:8.4f} {theirs[2]:8.1f} {ratio:>14}  {target}")

    # Time against size for the figure: nbweaver, nbconvert and pandoc on the mixed notebooks.
    with open(series_file, "w") as series:
        series.write("# size_MB nbweaver_cpu_s nbconvert_cpu_s pandoc_cpu_s\n")
        for size in ("0.5", "2", "5", "20"):
            path = f(f"mixed_{size}mb.ipynb")
            values = [mb(path)]
            for cmd in (f"{nbw} -q --to py:percent -o {q(out)}/s.py {q(path)}", nbconvert(path), pandoc(path)):
                result = measure(cmd, max(1, runs // 2)) if cmd else None
                values.append(result[0] if result else float("nan"))
            series.write(" ".join(f"{v:.5f}" for v in values) + "\n")
            print(f"series {size:>4} MB: " + "  ".join(f"{v:.4f}" for v in values[1:]) + "  (nbweaver nbconvert pandoc, CPU s)")


if __name__ == "__main__":
    main()
