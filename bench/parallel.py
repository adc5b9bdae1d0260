#!/usr/bin/python3
"""The multi-block benchmark: how Vask's threaded runs scale against its single-stream run, and
how they compare with xz and zstd given as many threads. Writes docs/benchmarks-parallel.md.

Usage: parallel.py --vask PROGRAM [--runs N] [--threads 1,2,4,8] --revision TEXT --json OUT
                   --out DIR FILE...

For each file every configuration (single-stream, each thread count, the same threads on smaller
blocks, the two peers) compresses the file and restores it once per round; the configurations
take turns, the order moving by one place every round. Every restored copy is compared with the
source, and every multi-block file with the first one of its block size: the bytes must not
depend on the thread count. Speed-ups are taken round by round against the single-stream run of
the same round, so a busy moment of the machine weighs on both sides of a ratio; the report
gives their median with the lowest and highest.

Then each file is compressed once more at a range of block sizes, which is the measurement the
default block size rests on: what the blocks cost or save against single-stream, by kind of data.
"""

import argparse
import hashlib
import json
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import measure  # noqa: E402
import report  # noqa: E402
from tools import Tool  # noqa: E402

DOCUMENT = "benchmarks-parallel.md"
PEER_THREADS = 8   # the peers' thread count, lowered to the cores on a smaller machine
# Half the default block: twice the blocks to share out, at the price the block-size table shows.
SMALL_BLOCK_MB = 8
BLOCK_SIZES_MB = [4, 8, 16, 32, 64]
INPUTS = {
    "text": report.DEFAULT_INPUTS["text"],
    "source-tar": "a tar of /usr/include (sorted names, zeroed times and owners)",
    "x86-code": report.DEFAULT_INPUTS["x86-code"],
}


def thread_counts(requested):
    cores = len(os.sched_getaffinity(0))
    if requested:
        counts = [int(n) for n in requested.split(",")]
    else:
        counts = [1, 2, 4, 8, cores]
    # Vask takes 1 up to the number of cores.
    return sorted({n for n in counts if 1 <= n <= cores}), cores


def multi_block_tool(vask, threads, block_mb=None):
    key, label, options = f"t{threads}", f"/t{threads}", [f"/t{threads}"]
    if block_mb is not None:
        key, label, options = f"{key}-b{block_mb}", f"{label} /b{block_mb}", options + [f"/b{block_mb}"]
    return Tool(key, f"vask `{label}`", vask, ["/q", *options], ["/q", "/d", f"/t{threads}"],
                writes_stdout=False)


def block_group(key):
    """Multi-block runs of one block size must write one file; single-stream and peers have none."""
    if not key.startswith("t"):
        return None
    return key.partition("-")[2] or "default"


def configurations(vask, counts, peer_threads):
    runs = [Tool("single", "vask (single-stream)", vask, ["/q"], ["/q", "/d"], writes_stdout=False)]
    for n in counts:
        runs.append(multi_block_tool(vask, n))
    runs.append(multi_block_tool(vask, peer_threads, SMALL_BLOCK_MB))
    t = f"-T{peer_threads}"
    runs.append(Tool("xz", f"`xz -9 {t}`", "xz", ["-9", t, "-c"], ["-d", t, "-c"]))
    runs.append(Tool("zstd", f"`zstd -19 {t}`", "zstd", ["-19", t, "-q", "-c"], ["-d", t, "-q", "-c"]))
    return runs


def digest(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


def measure_file(path, runs, rounds, work):
    length = path.stat().st_size
    measure.read_through(path)
    print(f"  {path.name} ({length:,} bytes)", file=sys.stderr)
    figures = {run.key: measure.empty_figures(run.label) for run in runs}
    digests = {}

    def checker(group):
        def remember(compressed):
            found = digest(compressed)
            if digests.setdefault(group, found) != found:
                raise SystemExit(f"bench: the thread counts wrote different multi-block files ({group} blocks)")
        return remember

    for round_number in range(rounds):
        turn = round_number % len(runs)
        for run in runs[turn:] + runs[:turn]:
            group = block_group(run.key)
            inspect = checker(group) if group else None
            measure.record_round(figures[run.key], *measure.one_round_trip(run, path, work, inspect))
    return {"name": path.name, "bytes": length, "runs": figures}


def block_sizes(path, vask, work):
    """Compressed bytes at each block size, every file restored and compared on the way."""
    sizes = {}
    for block_mb in BLOCK_SIZES_MB:
        run = multi_block_tool(vask, 0, block_mb)
        size, _, _ = measure.one_round_trip(run, path, work)
        sizes[str(block_mb)] = size
        print(f"  {path.name}: /b{block_mb} {size:,} bytes", file=sys.stderr)
    return sizes


def percent(change):
    return f"{100 * change:+.2f} %".replace("-", "−")


def speed_ups(single, other):
    return [s / o for s, o in zip(single, other)]


def file_section(entry, peer_threads, widest):
    length, runs = entry["bytes"], entry["runs"]
    single = runs["single"]
    lines = [f"### {entry['name']} ({length:,} bytes)", "",
             "| run | bytes | vs single-stream | comp MB/s | dec MB/s | comp speed-up | dec speed-up "
             "| peak MB comp / dec |",
             "|---|---:|---:|---:|---:|---:|---:|---:|"]
    for key, figures in runs.items():
        change = "" if key == "single" else percent(figures["compressed"] / single["compressed"] - 1)
        vask = key == "single" or block_group(key) is not None
        comp = report.spread(speed_ups(single["compress_s"], figures["compress_s"]))
        dec = report.spread(speed_ups(single["decompress_s"], figures["decompress_s"])) if vask else ""
        lines.append(f"| {figures['label']} | {figures['compressed']:,} | {change} "
                     f"| {report.speed_text(report.median_speed(length, figures['compress_s']))} "
                     f"| {report.speed_text(report.median_speed(length, figures['decompress_s']))} "
                     f"| {comp} | {dec} "
                     f"| {figures['compress_peak_kb'] / 1024:,.0f} / {figures['decompress_peak_kb'] / 1024:,.0f} |")
    lines.append("")
    pick = f"t{widest}"
    if pick in runs:
        ours = runs[pick]
        for peer in ("xz", "zstd"):
            theirs = runs[peer]
            faster = report.spread(speed_ups(theirs["compress_s"], ours["compress_s"]))
            smaller = percent(ours["compressed"] / theirs["compressed"] - 1)
            lines.append(f"- `/t{widest}` against {theirs['label']}: compresses {faster} as fast; "
                         f"its file is {smaller} in size.")
        lines.append("")
    return lines


def block_size_section(files):
    heads = " | ".join(f"{mb} MiB" for mb in BLOCK_SIZES_MB)
    lines = ["## Block size", "",
             "What the blocks cost (+) or save (−) against the single-stream file, by block size; every "
             "file restored and compared. A block size at or above the file's length gives one block.", "",
             f"| file | single-stream bytes | {heads} |",
             "|---|---:|" + "---:|" * len(BLOCK_SIZES_MB)]
    for entry in files:
        single = entry["runs"]["single"]["compressed"]
        cells = " | ".join(percent(entry["block_sizes"][str(mb)] / single - 1) for mb in BLOCK_SIZES_MB)
        lines.append(f"| {entry['name']} ({entry['bytes'] >> 20} MiB) | {single:,} | {cells} |")
    return lines + [""]


def write_report(result, out):
    facts = result["machine"]
    widest = max(n for n in result["threads"] if n <= result["peer_threads"])
    lines = ["# Multi-block benchmark", "",
             f"Written by `./scripts/bench.sh --parallel` from its measurements of {result['started']}. "
             "Each configuration compresses each file and restores it, once per round, taking turns (the "
             "order moves by one place every round); every restored copy is compared with the source, "
             "and the multi-block files of every thread count are identical. Speeds are medians over "
             "the rounds, in MB/s of 10^6 bytes of the original; each speed-up is the median of the "
             "per-round ratios against the single-stream run of the same round (lowest–highest). "
             f"Default order and arena, default block size except in the `/b{SMALL_BLOCK_MB}` row; the peers get "
             f"{result['peer_threads']} threads.", "",
             "| | |", "|---|---|",
             f"| processor | {facts['cpu']}, {facts['logical_cpus']} logical processors "
             f"({facts['usable_cpus']} usable) |",
             f"| memory | {facts['memory_gib']} GiB |",
             f"| system | {facts['system']}, Linux {facts['kernel']} |",
             f"| load average (1 min) | {result['load_before'][0]:.1f} at the start, "
             f"{result['load_after'][0]:.1f} at the end |",
             f"| measured | {result['started']} to {result['finished'][11:]}, {result['rounds']} rounds per file |",
             f"| Vask build | {result['revision'] or 'not recorded'} |",
             "", "## Inputs", "", "| file | bytes | contents |", "|---|---:|---|"]
    for entry in result["files"]:
        lines.append(f"| {entry['name']} | {entry['bytes']:,} | {INPUTS.get(entry['name'], 'given on the command line')} |")
    lines += ["", "## Scaling and peers", ""]
    for entry in result["files"]:
        lines += file_section(entry, result["peer_threads"], widest)
    lines += block_size_section(result["files"])
    document = out / DOCUMENT
    document.write_text("\n".join(lines).rstrip("\n") + "\n")
    print("\n".join(lines))
    print(f"Wrote {document}", file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description="Times Vask's multi-block runs against single-stream and peers.")
    parser.add_argument("--vask", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--threads", default="", help="comma-separated thread counts (default 1,2,4,8,cores)")
    parser.add_argument("--revision", default="")
    parser.add_argument("--json", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("files", nargs="+")
    arguments = parser.parse_args()
    counts, cores = thread_counts(arguments.threads)
    peer_threads = min(PEER_THREADS, cores)
    runs = configurations(arguments.vask, counts, peer_threads)
    started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    load_before = os.getloadavg()
    with tempfile.TemporaryDirectory(prefix="vask-parallel-") as work:
        files = []
        for name in arguments.files:
            entry = measure_file(Path(name).resolve(), runs, arguments.runs, Path(work))
            entry["block_sizes"] = block_sizes(Path(name).resolve(), arguments.vask, Path(work))
            files.append(entry)
    result = {"started": started, "finished": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
              "load_before": load_before, "load_after": os.getloadavg(), "rounds": arguments.runs,
              "threads": counts, "peer_threads": peer_threads, "revision": arguments.revision,
              "machine": measure.machine(), "files": files}
    Path(arguments.json).write_text(json.dumps(result, indent=1) + "\n")
    out = Path(arguments.out)
    out.mkdir(parents=True, exist_ok=True)
    write_report(result, out)


if __name__ == "__main__":
    main()
