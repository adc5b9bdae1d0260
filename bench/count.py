#!/usr/bin/python3
"""Counts the instructions Vask (and, as a yardstick, its peers) executes per input byte.

Usage: count.py --vask PROGRAM [--bytes N] [--tools a,b,...] --json OUT FILE... [-- VASK_OPTIONS]

Wall time on a shared machine moves by tens of percent from run to run; the number of
instructions a run executes does not. Each tool runs once under callgrind on the first N
bytes (default 1 MiB) of every file, compressing and then restoring, and the restored copy is
checked. The count covers the whole process, start-up and the arena's set-up included, which
is why the sample is large enough for the per-byte work to dominate.
"""

import argparse
import filecmp
import json
import re
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import tools  # noqa: E402
from measure import split_vask_options  # noqa: E402


def parse_arguments():
    own, vask_options = split_vask_options(sys.argv[1:])
    parser = argparse.ArgumentParser(description="Counts instructions per input byte under callgrind.")
    parser.add_argument("--vask", required=True)
    parser.add_argument("--bytes", type=int, default=1 << 20, help="sample taken from the start of each file")
    parser.add_argument("--tools", default="vask", help="comma-separated tool keys (default vask)")
    parser.add_argument("--json", required=True)
    parser.add_argument("files", nargs="+")
    arguments = parser.parse_args(own)
    if arguments.bytes < 1:
        parser.error("--bytes must be at least 1")
    return arguments, vask_options


def instructions(argv, stdout_path):
    """Runs ARGV under callgrind and returns the instructions it executed."""
    with open(stdout_path or "/dev/null", "wb") as out:
        done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", *argv],
                              stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE, text=True)
    found = re.search(r"Collected\s*:\s*(\d+)", done.stderr)
    if done.returncode != 0 or not found:
        raise SystemExit(f"bench: callgrind run of {' '.join(argv)} failed:\n{done.stderr.strip()}")
    return int(found.group(1))


def count_file(path, length, chosen, work):
    sample = work / "sample"
    with open(path, "rb") as source:
        sample.write_bytes(source.read(length))
    taken = sample.stat().st_size
    figures = {}
    for tool in chosen:
        compressed, restored = work / f"packed.{tool.key}", work / f"restored.{tool.key}"
        argv, out = tool.compress(str(sample), str(compressed))
        packing = instructions(argv, out)
        argv, out = tool.decompress(str(compressed), str(restored))
        unpacking = instructions(argv, out)
        if not filecmp.cmp(sample, restored, shallow=False):
            raise SystemExit(f"bench: {tool.label} did not restore the sample of {path}")
        figures[tool.key] = {"label": tool.label, "compress_instructions": packing,
                             "decompress_instructions": unpacking}
        print(f"  {path.name:<16} {tool.label:<14} {packing / taken:9.1f} / {unpacking / taken:9.1f}"
              " instructions per byte", file=sys.stderr)
        compressed.unlink()
        restored.unlink()
    return {"name": path.name, "bytes": taken, "tools": figures}


def main():
    arguments, vask_options = parse_arguments()
    chosen = tools.select(arguments.tools.split(","), arguments.vask, vask_options)
    with tempfile.TemporaryDirectory(prefix="vask-count-") as work:
        files = [count_file(Path(name).resolve(), arguments.bytes, chosen, Path(work))
                 for name in arguments.files]
    result = {"sample_bytes": arguments.bytes, "vask_options": vask_options, "files": files}
    Path(arguments.json).write_text(json.dumps(result, indent=1) + "\n")


if __name__ == "__main__":
    main()
