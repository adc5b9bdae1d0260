#!/usr/bin/python3
"""Turns the benchmark's raw figures into docs/benchmarks.md and the size-against-speed chart.

Usage: report.py --timings T.json [--counts C.json] [--default-inputs] --out DIR

scripts/bench.sh leaves the JSON files of its last run in build-release/bench-last, so a
report can be written again without measuring again.

Speeds are medians over the rounds. The ratios that the speed targets are judged by (Vask's
compression speed over xz's, Vask's decompression speed over its own compression speed) are
taken round by round, from runs that happened side by side, and the median of those is given
with the lowest and highest, so a reader sees how noisy the machine was. Everything in the
Markdown file below the KEEP_MARKER line is hand-written and survives a new run.
"""

import argparse
import json
import statistics
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import matplotlib.ticker  # noqa: E402

KEEP_MARKER = "<!-- The benchmark rewrites everything above this line; what follows is kept. -->"
CHART_NAME = "benchmark-chart.svg"
DEFAULT_INPUTS = {
    "text": "licence texts, then manual pages (decompressed), then package changelogs and "
            "copyright files, in name order",
    "source-tar": "a tar of /usr/include (sorted names, zeroed times and owners)",
    "x86-code": "x86-64 programs from /usr/bin, then libraries from /usr/lib/x86_64-linux-gnu, "
                "concatenated in name order",
}
VASK_DEFAULTS = "order 16, 256 MB, x86 filter on, restart when the memory is full"


def mb_per_s(length, seconds):
    return length / 1e6 / seconds


def median_speed(length, seconds):
    return statistics.median(mb_per_s(length, s) for s in seconds)


def spread(ratios):
    """'1.23× (1.10–1.31)': the median of the per-round ratios, then the lowest and highest."""
    if len(ratios) == 1:
        return f"{ratios[0]:.2f}×"
    return f"{statistics.median(ratios):.2f}× ({min(ratios):.2f}–{max(ratios):.2f})"


def speed_text(value):
    return f"{value:.2f}" if value < 100 else f"{value:.0f}"


def machine_section(timings, revision):
    facts = timings["machine"]
    versions = ", ".join(f"{figures['label'].split()[0]} {timings['versions'][key]}"
                         for key, figures in timings["files"][0]["tools"].items())
    before, after = timings["load_before"][0], timings["load_after"][0]
    memory = f"{facts['memory_gib']} GiB" if facts["memory_gib"] else "unknown"
    options = " ".join(timings["vask_options"]) or f"none, so the defaults ({VASK_DEFAULTS})"
    return [
        "## Machine and programs", "",
        "| | |", "|---|---|",
        f"| processor | {facts['cpu']}, {facts['logical_cpus']} logical processors ({facts['usable_cpus']} usable) |",
        f"| memory | {memory} |",
        f"| system | {facts['system']}, Linux {facts['kernel']} |",
        f"| load average (1 min) | {before:.1f} at the start, {after:.1f} at the end |",
        f"| measured | {timings['started']} to {timings['finished'][11:]}, {timings['runs']} rounds per file |",
        f"| Vask build | {revision or 'not recorded'} |",
        f"| Vask options | {options} |",
        f"| versions | {versions} |",
        "",
    ]


def inputs_section(timings, default_inputs):
    lines = ["## Inputs", "", "| file | bytes | contents |", "|---|---:|---|"]
    for entry in timings["files"]:
        what = DEFAULT_INPUTS.get(entry["name"], "") if default_inputs else ""
        lines.append(f"| {entry['name']} | {entry['bytes']:,} | {what or 'given on the command line'} |")
    if default_inputs:
        lines += ["", "Without file names the benchmark makes these from files every Debian machine has, "
                  "in a fixed order and cut to a fixed size, so one machine measures the same bytes every time."]
    return lines + [""]


def targets_section(timings):
    if "vask" not in timings["order"]:
        return []
    has_xz = "xz" in timings["order"]
    lines = ["## Speed ratios", "",
             "Each ratio is taken per round, from runs side by side; given as the median over the rounds "
             "(lowest–highest).", ""]
    header = "| file | vask comp MB/s | vask dec MB/s |"
    rule = "|---|---:|---:|"
    if has_xz:
        header += " xz -9 -T1 comp MB/s | vask comp ÷ xz comp |"
        rule += "---:|---:|"
    lines += [header + " vask dec ÷ vask comp |", rule + "---:|"]
    for entry in timings["files"]:
        vask = entry["tools"]["vask"]
        row = (f"| {entry['name']} | {speed_text(median_speed(entry['bytes'], vask['compress_s']))} "
               f"| {speed_text(median_speed(entry['bytes'], vask['decompress_s']))} |")
        if has_xz:
            xz = entry["tools"]["xz"]
            against_xz = [x / v for v, x in zip(vask["compress_s"], xz["compress_s"])]
            row += f" {speed_text(median_speed(entry['bytes'], xz['compress_s']))} | {spread(against_xz)} |"
        both_ways = [c / d for c, d in zip(vask["compress_s"], vask["decompress_s"])]
        lines.append(row + f" {spread(both_ways)} |")
    return lines + [""]


def results_section(timings):
    lines = ["## Size, speed and memory", "",
             "MB/s counts 10^6 bytes of the original file per second of wall time, both ways; "
             "peak is the largest resident set of the process.", ""]
    for entry in timings["files"]:
        length = entry["bytes"]
        lines += [f"### {entry['name']} ({length:,} bytes)", "",
                  "| tool | bytes | bits/byte | comp MB/s | dec MB/s | peak MB comp / dec |",
                  "|---|---:|---:|---:|---:|---:|"]
        for figures in entry["tools"].values():
            lines.append(
                f"| {figures['label']} | {figures['compressed']:,} | {8 * figures['compressed'] / length:.3f} "
                f"| {speed_text(median_speed(length, figures['compress_s']))} "
                f"| {speed_text(median_speed(length, figures['decompress_s']))} "
                f"| {figures['compress_peak_kb'] / 1024:.0f} / {figures['decompress_peak_kb'] / 1024:.0f} |")
        lines.append("")
    return lines


def counts_section(counts):
    keys = list(counts["files"][0]["tools"])
    labels = [counts["files"][0]["tools"][key]["label"] for key in keys]
    header = "| sample |" + "".join(f" {label} comp | {label} dec |" for label in labels)
    lines = ["## Instructions per input byte (callgrind)", "",
             f"Counted once under callgrind on the first {counts['sample_bytes']:,} bytes of each file, "
             "start-up included. Unlike wall time this figure hardly moves on a busy machine, so it "
             "shows what a change to the code did; it does not show cache misses, which wall time does. "
             "Vask's count per byte falls as the input grows (the early bytes cost the most), "
             "so compare these figures with each other, not with the speeds above.", "",
             header, "|---|" + "---:|" * (2 * len(keys))]
    for entry in counts["files"]:
        row = f"| {entry['name']} |"
        for key in keys:
            figures = entry["tools"][key]
            row += (f" {figures['compress_instructions'] / entry['bytes']:.0f} |"
                    f" {figures['decompress_instructions'] / entry['bytes']:.0f} |")
        lines.append(row)
    return lines + [""]


def draw_chart(timings, path):
    """Bits per byte against compression speed: one point per tool and file."""
    plt.rcParams["svg.hashsalt"] = "vask-benchmark"   # stable element ids, so reruns diff cleanly
    colours = plt.get_cmap("tab10")
    markers = ["o", "s", "^", "D", "v", "P", "X", "*"]
    figure, axes = plt.subplots(figsize=(8, 5))
    tool_keys = timings["order"]
    for t, key in enumerate(tool_keys):
        for f, entry in enumerate(timings["files"]):
            figures = entry["tools"][key]
            axes.scatter(median_speed(entry["bytes"], figures["compress_s"]),
                         8 * figures["compressed"] / entry["bytes"],
                         color=colours(t), marker=markers[f % len(markers)], s=60 if key == "vask" else 40,
                         edgecolors="black" if key == "vask" else "none", zorder=3)
    axes.set_xscale("log")
    axes.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda value, _: f"{value:g}"))
    axes.set_xlabel("compression speed, MB/s (log scale)")
    axes.set_ylabel("compressed size, bits per input byte")
    axes.set_title(f"Size against compression speed (median of {timings['runs']} rounds)")
    axes.grid(True, which="both", alpha=0.3)
    tool_handles = [plt.Line2D([], [], linestyle="", marker="o", color=colours(t),
                               label=timings["files"][0]["tools"][key]["label"]) for t, key in enumerate(tool_keys)]
    file_handles = [plt.Line2D([], [], linestyle="", marker=markers[f % len(markers)], color="grey",
                               label=entry["name"]) for f, entry in enumerate(timings["files"])]
    first = axes.legend(handles=tool_handles, title="tool", loc="upper left", bbox_to_anchor=(1.01, 1))
    axes.add_artist(first)
    second = axes.legend(handles=file_handles, title="file", loc="lower left", bbox_to_anchor=(1.01, 0))
    figure.savefig(path, metadata={"Date": None}, bbox_inches="tight", bbox_extra_artists=[first, second])
    plt.close(figure)


def kept_tail(path):
    if not path.exists():
        return []
    text = path.read_text()
    if KEEP_MARKER not in text:
        return []
    return text.split(KEEP_MARKER, 1)[1].strip("\n").splitlines()


def main():
    parser = argparse.ArgumentParser(description="Writes the benchmark report and chart.")
    parser.add_argument("--timings", required=True)
    parser.add_argument("--counts")
    parser.add_argument("--default-inputs", action="store_true", help="the files are the generated defaults")
    parser.add_argument("--out", required=True, help="folder for benchmarks.md and the chart")
    arguments = parser.parse_args()
    timings = json.loads(Path(arguments.timings).read_text())
    counts = json.loads(Path(arguments.counts).read_text()) if arguments.counts else None
    out = Path(arguments.out)
    out.mkdir(parents=True, exist_ok=True)
    document = out / "benchmarks.md"

    measured = targets_section(timings) + results_section(timings) + ([] if counts is None else counts_section(counts))
    lines = ["# Benchmarks", "",
             f"Written by `./scripts/bench.sh` from its measurements of {timings['started']}. Each tool "
             "compresses each file and restores it, once per round; within a round the tools take turns "
             "(the order moves by one place every round), and every restored copy is compared with the "
             "source. Speeds are medians over the rounds.", "",
             f"![Size against compression speed]({CHART_NAME})", ""]
    lines += machine_section(timings, timings.get("vask_revision", ""))
    lines += inputs_section(timings, arguments.default_inputs) + measured
    tail = kept_tail(document)
    if tail:
        lines += [KEEP_MARKER, ""] + tail
    draw_chart(timings, out / CHART_NAME)
    document.write_text("\n".join(lines).rstrip("\n") + "\n")
    print("\n".join(measured))
    print(f"Wrote {document} and {out / CHART_NAME}", file=sys.stderr)


if __name__ == "__main__":
    main()
