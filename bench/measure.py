#!/usr/bin/python3
"""Times Vask and its peers on the given files and writes every raw figure to a JSON file.

Usage: measure.py --vask PROGRAM [--runs N] [--tools a,b,...] --json OUT FILE... [-- VASK_OPTIONS]

For each file the tools take turns: in every round each tool compresses the file, restores it,
and the restored copy is compared with the source byte for byte. The order of the tools turns
by one place each round, so no tool always runs just after the same neighbour. Wall time is
read around each process; peak memory is the operating system's account of the finished child
(its largest resident set), as /usr/bin/time reports it. The report takes medians over the
rounds, so every round is kept here.
"""

import argparse
import filecmp
import json
import os
import platform
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import tools  # noqa: E402

FORMAT_LIMIT = 1 << 32   # Vask's header stores the original length in 32 bits
TIME = "/usr/bin/time"


def split_vask_options(argv):
    if "--" in argv:
        cut = argv.index("--")
        return argv[:cut], argv[cut + 1:]
    return argv, []


def parse_arguments():
    own, vask_options = split_vask_options(sys.argv[1:])
    parser = argparse.ArgumentParser(description="Times Vask and its peers.")
    parser.add_argument("--vask", required=True, help="the Vask program to measure")
    parser.add_argument("--runs", type=int, default=3, help="rounds per file (default 3)")
    parser.add_argument("--tools", default=",".join(tools.ALL_KEYS), help="comma-separated tool keys")
    parser.add_argument("--revision", default="", help="the source revision the Vask program was built from")
    parser.add_argument("--json", required=True, help="where the raw figures go")
    parser.add_argument("files", nargs="+")
    arguments = parser.parse_args(own)
    if arguments.runs < 1:
        parser.error("--runs must be at least 1")
    return arguments, vask_options


def run_measured(argv, stdout_path):
    """Runs ARGV to completion; returns (wall seconds, cpu seconds, peak resident KB).

    The peak is read by /usr/bin/time: a child forked from this interpreter would carry the
    interpreter's own resident set into its figure, while time's is a megabyte or two."""
    with open(stdout_path or os.devnull, "wb") as out, tempfile.TemporaryFile() as errors, \
            tempfile.NamedTemporaryFile("r") as account:
        start = time.perf_counter()
        child = subprocess.Popen([TIME, "-f", "%U %S %M", "-o", account.name, *argv],
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=errors)
        child.wait()
        wall = time.perf_counter() - start
        if child.returncode != 0:
            errors.seek(0)
            message = errors.read().decode(errors="replace").strip()
            raise SystemExit(f"bench: {' '.join(argv)} failed with exit code {child.returncode}: {message}")
        user, system, peak = account.read().split()[-3:]
    return wall, float(user) + float(system), int(peak)


def read_through(path):
    """Reads the file once so that every tool finds it in the page cache."""
    with open(path, "rb") as source:
        while source.read(1 << 20):
            pass


def one_round_trip(tool, source, work, inspect=None):
    """Compresses SOURCE with TOOL and restores it; returns (size, packing, unpacking), each of
    the last two as run_measured gives it. INSPECT, if given, sees the compressed file first."""
    compressed = work / f"packed.{tool.key}"
    restored = work / f"restored.{tool.key}"
    for stale in (compressed, restored):
        stale.unlink(missing_ok=True)
    argv, out = tool.compress(str(source), str(compressed))
    packing = run_measured(argv, out)
    argv, out = tool.decompress(str(compressed), str(restored))
    unpacking = run_measured(argv, out)
    if not filecmp.cmp(source, restored, shallow=False):
        raise SystemExit(f"bench: {tool.label} did not restore {source}")
    if inspect is not None:
        inspect(compressed)
    size = compressed.stat().st_size
    compressed.unlink()
    restored.unlink()
    return size, packing, unpacking


def empty_figures(label):
    return {"label": label, "compressed": None, "compress_s": [], "compress_cpu_s": [], "decompress_s": [],
            "decompress_cpu_s": [], "compress_peak_kb": 0, "decompress_peak_kb": 0}


def record_round(entry, size, packing, unpacking):
    """Adds one round trip's figures to a tool's ENTRY; a tool must write the same size every time."""
    (c_wall, c_cpu, c_peak), (d_wall, d_cpu, d_peak) = packing, unpacking
    if entry["compressed"] not in (None, size):
        raise SystemExit(f"bench: {entry['label']} wrote {size} bytes, before {entry['compressed']}")
    entry["compressed"] = size
    entry["compress_s"].append(c_wall)
    entry["compress_cpu_s"].append(c_cpu)
    entry["decompress_s"].append(d_wall)
    entry["decompress_cpu_s"].append(d_cpu)
    entry["compress_peak_kb"] = max(entry["compress_peak_kb"], c_peak)
    entry["decompress_peak_kb"] = max(entry["decompress_peak_kb"], d_peak)
    print(f"  round {len(entry['compress_s'])}  {entry['label']:<22} {size:>11,} bytes"
          f"  {c_wall:8.2f} s / {d_wall:8.2f} s", file=sys.stderr)


def measure_file(path, chosen, runs, work):
    length = path.stat().st_size
    if not 0 < length < FORMAT_LIMIT:
        raise SystemExit(f"bench: {path} has {length} bytes; the benchmark takes 1 byte to 4 GiB - 1")
    read_through(path)
    print(f"  {path.name} ({length:,} bytes)", file=sys.stderr)
    figures = {tool.key: empty_figures(tool.label) for tool in chosen}
    for round_number in range(runs):
        turn = round_number % len(chosen)
        for tool in chosen[turn:] + chosen[:turn]:
            record_round(figures[tool.key], *one_round_trip(tool, path, work))
    return {"name": path.name, "path": str(path), "bytes": length, "tools": figures}


def machine():
    """What the figures depend on besides the programs: processor, cores, memory, system."""
    facts = {"cpu": platform.processor() or platform.machine(), "logical_cpus": os.cpu_count(),
             "usable_cpus": len(os.sched_getaffinity(0)), "kernel": platform.release(), "memory_gib": None,
             "system": platform.system()}
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                facts["cpu"] = line.split(":", 1)[1].strip()
                break
        for line in Path("/proc/meminfo").read_text().splitlines():
            if line.startswith("MemTotal:"):
                facts["memory_gib"] = round(int(line.split()[1]) / (1 << 20), 1)
        facts["system"] = "Debian " + Path("/etc/debian_version").read_text().strip()
    except OSError:
        pass
    return facts


def main():
    arguments, vask_options = parse_arguments()
    chosen = tools.select(arguments.tools.split(","), arguments.vask, vask_options)
    paths = [Path(name).resolve() for name in arguments.files]
    started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    load_before = os.getloadavg()
    with tempfile.TemporaryDirectory(prefix="vask-bench-") as work:
        files = [measure_file(path, chosen, arguments.runs, Path(work)) for path in paths]
    result = {
        "started": started,
        "finished": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
        "load_before": load_before,
        "load_after": os.getloadavg(),
        "runs": arguments.runs,
        "order": [tool.key for tool in chosen],
        "versions": {tool.key: tool.version() for tool in chosen},
        "vask_options": vask_options,
        "vask_revision": arguments.revision,
        "machine": machine(),
        "files": files,
    }
    Path(arguments.json).write_text(json.dumps(result, indent=1) + "\n")


if __name__ == "__main__":
    main()
