#!/usr/bin/env python3
"""Runs a notebook of docs/ from its first cell to its last, as a reader would.

    run_notebook.py --notebook docs/tutorial.ipynb --work DIR --jupyter jupyter --python PYTHON

The committed notebook must hold no outputs (its diffs stay readable). A copy
in the fresh folder DIR is executed there with `jupyter nbconvert --execute`
on a kernel of PYTHON (registered in DIR, apart from the user's kernels), so the files it
writes land in DIR; DIR/executed.ipynb keeps the outputs. It fails on any
error of a cell and on any warning a cell prints. Exit status 0 when the
notebook ran clean, 1 otherwise."""

import argparse
import json
import os
import shutil
import subprocess
import sys

KERNEL = "structpf-build"


def committed_outputs(notebook):
    """The code cells, by number from 1, that hold outputs or counts."""
    return [i for i, cell in enumerate(notebook["cells"], 1)
            if cell["cell_type"] == "code" and (cell.get("outputs") or cell.get("execution_count") is not None)]


def printed_warnings(notebook):
    """(cell number, text) of every warning the cells wrote to standard error."""
    found = []
    for i, cell in enumerate(notebook["cells"], 1):
        for output in cell.get("outputs", []):
            text = "".join(output.get("text", ""))
            if output.get("output_type") == "stream" and output.get("name") == "stderr" and "Warning" in text:
                found.append((i, text))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--notebook", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--jupyter", required=True)
    parser.add_argument("--python", required=True)
    args = parser.parse_args()

    with open(args.notebook, encoding="utf-8") as f:
        source = json.load(f)
    with_outputs = committed_outputs(source)
    if with_outputs:
        print(f"{args.notebook}: cells {with_outputs} hold outputs; clear them before committing:\n"
              f"  jupyter nbconvert --clear-output --inplace {args.notebook}", file=sys.stderr)
        return 1

    shutil.rmtree(args.work, ignore_errors=True)
    kernel_dir = os.path.join(args.work, "jupyter", "kernels", KERNEL)
    os.makedirs(kernel_dir)
    with open(os.path.join(kernel_dir, "kernel.json"), "w", encoding="utf-8") as f:
        json.dump({"argv": [args.python, "-m", "ipykernel_launcher", "-f", "{connection_file}"],
                   "display_name": "structpf's build", "language": "python"}, f)
    copy = os.path.join(args.work, os.path.basename(args.notebook))
    shutil.copyfile(args.notebook, copy)

    env = dict(os.environ, JUPYTER_PATH=os.path.join(args.work, "jupyter"))
    done = subprocess.run([args.jupyter, "nbconvert", "--to", "notebook", "--execute",
                           f"--ExecutePreprocessor.kernel_name={KERNEL}", "--ExecutePreprocessor.timeout=600",
                           "--output", "executed.ipynb", copy], env=env)
    if done.returncode != 0:
        print(f"{args.notebook}: jupyter nbconvert --execute failed ({done.returncode})", file=sys.stderr)
        return 1

    with open(os.path.join(args.work, "executed.ipynb"), encoding="utf-8") as f:
        executed = json.load(f)
    warned = printed_warnings(executed)
    for cell, text in warned:
        print(f"{args.notebook}: cell {cell} warns:\n{text}", file=sys.stderr)
    return 1 if warned else 0


if __name__ == "__main__":
    sys.exit(main())
