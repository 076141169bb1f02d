#!/usr/bin/env python3
"""Writes the benchmark notebooks: a 50 MB one whose outputs carry large base64 images, a 5 MB one
of 20,000 small cells, mixed notebooks (code, prose, printed and image outputs) of 0.5 to 20 MB,
and one whose header is 15 MB of small metadata objects. Deterministic: the same bytes on every run.

Usage: gen_notebooks.py OUTPUT_DIR
"""
import base64
import json
import os
import random
import sys


def image_bytes(rng, size):
    # Random bytes encode to base64 that compresses about as badly as a real PNG payload.
    return bytes(rng.getrandbits(8) for _ in range(size))


def big_images_notebook(rng):
    cells = []
    payload = image_bytes(rng, 300_000)
    for i in range(125):
        # Rotate the payload so each image is distinct without generating 36 MB of randomness.
        shift = (i * 7919) % len(payload)
        png = base64.b64encode(payload[shift:] + payload[:shift]).decode("ascii") + "\n"
        cells.append({"cell_type": "markdown", "id": f"md-{i}", "metadata": {},
                      "source": [f"## Figure {i}\n", "\n", "A plot of the résultats, α ≤ β.\n"]})
        cells.append({
            "cell_type": "code", "execution_count": i + 1, "id": f"code-{i}",
            "metadata": {"tags": ["plot"], "scrolled": False},
            "source": ["import matplotlib.pyplot as plt\n", f"plt.plot(range({i}))\n", "plt.show()"],
            "outputs": [{
                "output_type": "display_data",
                "metadata": {"needs_background": "light", "image/png": {"width": 640, "height": 480}},
                "data": {"image/png": png, "text/plain": ["<Figure size 640x480 with 1 Axes>"]},
            }],
        })
    return notebook(cells)


def small_cells_notebook(rng):
    cells = []
    words = ["alpha", "beta", "gamma", "delta", "x", "y", "value", "print", "résumé", "data"]
    for i in range(20_000):
        line = " ".join(rng.choice(words) for _ in range(6))
        if i % 3 == 0:
            cells.append({"cell_type": "markdown", "id": f"c{i}", "metadata": {},
                          "source": [f"# Step {i}\n", line]})
            continue
        cell = {"cell_type": "code", "execution_count": i, "id": f"c{i}", "metadata": {},
                "source": [f"x_{i} = {rng.random()!r}\n", f"print(x_{i}, '{line}')"], "outputs": []}
        if i % 2 == 0:
            cell["outputs"].append({"name": "stdout", "output_type": "stream",
                                    "text": [f"{rng.random()} {line}\n"]})
        else:
            cell["metadata"] = {"tags": ["t"], "collapsed": False}
        cells.append(cell)
    return notebook(cells)


def mixed_notebook(rng, target_bytes):
    """Cells as analyses have them: prose, code, printed lines and an image now and then."""
    cells = []
    payload = base64.b64encode(image_bytes(rng, 30_000)).decode("ascii")
    size, i = 0, 0
    while size < target_bytes:
        prose = f"## Step {i}\n\nWe look at the résultats of run {i}: α ≤ β holds.\n"
        code = [f"df_{i} = load('run_{i}.csv')\n", f"summary_{i} = df_{i}.describe()\n", f"print(summary_{i})"]
        outputs = [{"name": "stdout", "output_type": "stream",
                    "text": [f"{rng.random():.6f} {rng.random():.6f}\n" for _ in range(8)]}]
        size += len(prose) + sum(map(len, code)) + 8 * 20 + 400
        if i % 4 == 0:
            shift = (i * 7919) % len(payload)
            outputs.append({"output_type": "display_data", "metadata": {},
                            "data": {"image/png": payload[shift:] + payload[:shift],
                                     "text/plain": ["<Figure size 640x480 with 1 Axes>"]}})
            size += len(payload)
        cells.append({"cell_type": "markdown", "id": f"m{i}", "metadata": {}, "source": prose})
        cells.append({"cell_type": "code", "execution_count": i + 1, "id": f"c{i}", "metadata": {},
                      "source": code, "outputs": outputs})
        i += 1
    return notebook(cells)


def metadata_notebook(target_bytes):
    """A notebook whose metadata holds many small objects, all of which go to the text header."""
    nb = notebook([{"cell_type": "code", "execution_count": None, "id": "only", "metadata": {},
                    "outputs": [], "source": "x = 1"}])
    items, size = [], 0
    while size < target_bytes:
        items.append({"run": len(items), "ok": True, "tag": f"t{len(items) % 97}"})
        size += 62  # as json.dump lays it out with indent=1 at this depth
    nb["metadata"]["runs"] = items
    return nb


def notebook(cells):
    return {
        "cells": cells,
        "metadata": {
            "kernelspec": {"display_name": "Python 3", "language": "python", "name": "python3"},
            "language_info": {"name": "python", "version": "3.11.2",
                              "codemirror_mode": {"name": "ipython", "version": 3}},
        },
        "nbformat": 4,
        "nbformat_minor": 5,
    }


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    rng = random.Random(20240611)
    wanted = [("big_images.ipynb", lambda: big_images_notebook(rng)),
              ("small_cells.ipynb", lambda: small_cells_notebook(rng)),
              ("metadata_15mb.ipynb", lambda: metadata_notebook(15_000_000))]
    wanted += [(f"mixed_{mb}mb.ipynb", lambda mb=mb: mixed_notebook(rng, float(mb) * 1_000_000))
               for mb in ("0.5", "2", "5", "20")]
    for name, make in wanted:
        nb = make()
        with open(os.path.join(out, name), "w", encoding="utf-8") as f:
            json.dump(nb, f, indent=1, ensure_ascii=False)
            f.write("\n")


if __name__ == "__main__":
    main()
