#!/usr/bin/python3
"""The multi-block benchmark: how Vask's threaded runs scale against its single-stream run, and
how they compare with xz and zstd given as many threads. Writes docs/benchmarks-parallel.md.

Usage: parallel.py --vask PROGRAM [--runs N] [--threads 1,2,4,8] --revision TEXT --json OUT
                   --out DIR [--long-range FILE...] [FILE...]

For each file every configuration (single-stream, each thread count, the same threads on smaller
blocks, the two peers) compresses the file and restores it once per round; the configurations
take turns, the order moving by one place every round. Every restored copy is compared with the
source, and every multi-block file with the first one of its block size: the bytes must not
depend on the thread count. Speed-ups are taken round by round against the single-stream run of
the same round, so a busy moment of the machine weighs on both sides of a ratio; the report
gives their median with the lowest and highest.

Then each file is compressed once more at a range of block sizes, which is the measurement the
default block size rests on: what the blocks cost or save against single-stream, by kind of data.

The long-range files (large collections whose repeats lie further back than a block) are measured
the same way against another set: the long-range blocks (the default) and independent ones at
eight threads, single-stream at the default arena and at 2000 MB, xz -9 and zstd -19 with its
largest window on one thread, and both on eight.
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
    "elf-programs": "x86-64 programs from /usr/bin, by name",
    "doc-tar": "a tar of /usr/share/doc (sorted names, zeroed times and owners)",
    "source-tar-64": "a tar of /usr/include (sorted names, zeroed times and owners)",
    "mixed-tar": "a tar of /usr/include and /usr/share, folders in a seeded shuffled order",
}
LONG_RANGE_THREADS = 8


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


def long_range_configurations(vask, threads):
    t = f"-T{threads}"
    single = ["/q", "/d"]
    return [
        Tool("single", "vask (single-stream)", vask, ["/q"], single, writes_stdout=False),
        Tool("single-m2000", "vask `/m2000` (single-stream)", vask, ["/q", "/m2000"], single, writes_stdout=False),
        Tool(f"t{threads}", f"vask `/t{threads}` (long-range)", vask, ["/q", f"/t{threads}"],
             ["/q", "/d", f"/t{threads}"], writes_stdout=False),
        Tool(f"t{threads}-i", f"vask `/t{threads} /i` (independent)", vask, ["/q", f"/t{threads}", "/i"],
             ["/q", "/d", f"/t{threads}"], writes_stdout=False),
        Tool("xz1", "`xz -9 -T1`", "xz", ["-9", "-T1", "-c"], ["-d", "-T1", "-c"]),
        Tool("zstd-long", "`zstd -19 --long=31`", "zstd", ["-19", "--long=31", "-q", "-c"],
             ["-d", "--long=31", "-q", "-c"]),
        Tool("xz", f"`xz -9 {t}`", "xz", ["-9", t, "-c"], ["-d", t, "-c"]),
        Tool("zstd", f"`zstd -19 {t}`", "zstd", ["-19", t, "-q", "-c"], ["-d", t, "-q", "-c"]),
    ]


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


def long_range_section(files, threads):
    lines = ["## Long-range inputs", "",
             f"Against single-stream at the default arena, and the peers; `/t{threads}` writes long-range blocks "
             "(matches from anywhere in the window cut out before each block's model), `/i` independent "
             "ones.", "",
             "| file | run | bytes | vs single-stream | vs `xz -9` | comp MB/s | dec MB/s "
             "| comp speed-up | dec speed-up | peak MB comp / dec |",
             "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for entry in files:
        length, runs = entry["bytes"], entry["runs"]
        single, xz = runs["single"], runs["xz1"]
        for key, figures in runs.items():
            comp = report.spread(speed_ups(single["compress_s"], figures["compress_s"]))
            dec = report.spread(speed_ups(single["decompress_s"], figures["decompress_s"]))
            lines.append(f"| {entry['name']} ({length >> 20} MiB) | {figures['label']} | {figures['compressed']:,} "
                         f"| {'' if key == 'single' else percent(figures['compressed'] / single['compressed'] - 1)} "
                         f"| {'' if key == 'xz1' else percent(figures['compressed'] / xz['compressed'] - 1)} "
                         f"| {report.speed_text(report.median_speed(length, figures['compress_s']))} "
                         f"| {report.speed_text(report.median_speed(length, figures['decompress_s']))} "
                         f"| {comp} | {dec} "
                         f"| {figures['compress_peak_kb'] / 1024:,.0f} / {figures['decompress_peak_kb'] / 1024:,.0f} |")
    return lines + [""]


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
    for entry in result["files"] + result["long_range_files"]:
        lines.append(f"| {entry['name']} | {entry['bytes']:,} | {INPUTS.get(entry['name'], 'given on the command line')} |")
    if result["files"]:
        lines += ["", "## Scaling and peers", ""]
        for entry in result["files"]:
            lines += file_section(entry, result["peer_threads"], widest)
        lines += block_size_section(result["files"])
    if result["long_range_files"]:
        lines += [""] + long_range_section(result["long_range_files"], result["long_range_threads"])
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
    parser.add_argument("--long-range", nargs="+", default=[], help="files for the long-range comparison")
    parser.add_argument("files", nargs="*")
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
        long_threads = min(LONG_RANGE_THREADS, cores)
        long_runs = long_range_configurations(arguments.vask, long_threads)
        long_range_files = [measure_file(Path(name).resolve(), long_runs, arguments.runs, Path(work))
                            for name in arguments.long_range]
    result = {"started": started, "finished": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
              "load_before": load_before, "load_after": os.getloadavg(), "rounds": arguments.runs,
              "threads": counts, "peer_threads": peer_threads, "revision": arguments.revision,
              "machine": measure.machine(), "files": files, "long_range_files": long_range_files,
              "long_range_threads": long_threads}
    Path(arguments.json).write_text(json.dumps(result, indent=1) + "\n")
    out = Path(arguments.out)
    out.mkdir(parents=True, exist_ok=True)
    write_report(result, out)


if __name__ == "__main__":
    main()
