#!/usr/bin/env python3
"""The in-process text families as one table, from Google Benchmark's JSON report: for each family,
writing and reading 10,000 cells in MB/s of text (CPU time), and the time of 100,000 cells over
the time of 10,000 (linear is 10x). Targets: >= 200 MB/s, <= 11x.

Usage: inprocess_table.py REPORT.json
"""
import json
import sys

FAMILIES = [("percent", "Percent"), ("light", "Light"), ("Markdown", "Markdown"), ("R Markdown", "RMarkdown")]


def main():
    with open(sys.argv[1]) as f:
        runs = {b["name"]: b for b in json.load(f)["benchmarks"] if b.get("run_type", "iteration") == "iteration"}

    def cell(step, family, cells):
        return runs.get(f"BM_{step}{family}/{cells}")

    print(f"{'family':12} {'write 10k':>10} {'write 100k':>11} {'100k/10k':>9}"
          f" {'read 10k':>10} {'read 100k':>11} {'100k/10k':>9}   target: >= 200 MB/s, <= 11x")
    for label, family in FAMILIES:
        line = f"{label:12}"
        for step in ("Write", "Read"):
            small, large = cell(step, family, 10000), cell(step, family, 100000)
            if not small or not large or "error_message" in small or "error_message" in large:
                line += f" {'missing':>10} {'':>11} {'':>9}"
                continue
            speed = [b.get("bytes_per_second", 0) / 1e6 for b in (small, large)]
            ratio = large["cpu_time"] / small["cpu_time"]
            line += f" {speed[0]:6.0f} MB/s {speed[1]:6.0f} MB/s {ratio:8.1f}x"
        print(line)


if __name__ == "__main__":
    main()
