#!/usr/bin/env python3
"""The scaling of vask.dask.compress_file and decompress_file on a LocalCluster of N worker
processes against `vask /tN` and `vask /d /tN` on the same file and settings, N = 1, 2, 4, 8 by
default: wall seconds (median of the rounds, the two tools interleaved), the speed and the
speed-up over one worker, both ways. The cluster is started before and its start is not timed;
both compressed files are checked to be the same bytes, and both restored files the source.

Usage: cluster_scaling.py VASK_PROGRAM FILE [--workers 1,2,4,8] [--rounds 3] [--block-mb 8]
                          [--independent]
Run with PYTHONPATH naming the built package (build-python/python).
"""
import argparse
import filecmp
import os
import statistics
import subprocess
import tempfile
import time

import distributed

import vask.dask


def timed(run):
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("file")
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--block-mb", type=int, default=8)
    parser.add_argument("--independent", action="store_true", help="version 1 blocks (vask /i)")
    args = parser.parse_args()
    size = os.path.getsize(args.file)
    work = tempfile.mkdtemp()
    out = {name: os.path.join(work, name) for name in ("program.vsk", "cluster.vsk", "program.out", "cluster.out")}
    options = [f"/b{args.block_mb}"] + (["/i"] if args.independent else [])
    version = "independent (version 1)" if args.independent else "long-range (version 2)"
    print(f"{size / 2**20:.0f} MiB, {version} blocks of {args.block_mb} MiB, median of {args.rounds} rounds")
    print("| workers | way | `vask /tN` s | cluster s | `vask /tN` MB/s | cluster MB/s | speed-up /tN | speed-up cluster |")
    print("|---:|---|---:|---:|---:|---:|---:|---:|")
    base = {}
    for n in [int(w) for w in args.workers.split(",")]:
        cluster = distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                           dashboard_address=None, silence_logs=50)
        client = distributed.Client(cluster)
        times = {key: [] for key in ("program compress", "cluster compress", "program restore", "cluster restore")}
        for _ in range(args.rounds):
            times["program compress"].append(timed(lambda: subprocess.run(
                [args.program, "/q", "-f", f"/t{n}", *options, "--", args.file, out["program.vsk"]],
                check=True, stdout=subprocess.DEVNULL)))
            times["cluster compress"].append(timed(lambda: vask.dask.compress_file(
                client, args.file, out["cluster.vsk"], block_size=args.block_mb << 20,
                independent_blocks=args.independent)))
            times["program restore"].append(timed(lambda: subprocess.run(
                [args.program, "/q", "-f", "/d", f"/t{n}", "--", out["program.vsk"], out["program.out"]],
                check=True, stdout=subprocess.DEVNULL)))
            times["cluster restore"].append(timed(lambda: vask.dask.decompress_file(
                client, out["cluster.vsk"], out["cluster.out"])))
        assert filecmp.cmp(out["program.vsk"], out["cluster.vsk"], shallow=False), "the cluster's bytes differ"
        assert filecmp.cmp(args.file, out["cluster.out"], shallow=False), "the cluster restored other bytes"
        assert filecmp.cmp(args.file, out["program.out"], shallow=False), "the program restored other bytes"
        client.close()
        cluster.close()
        for way in ("compress", "restore"):
            p, c = statistics.median(times["program " + way]), statistics.median(times["cluster " + way])
            base.setdefault(way, (p, c))
            print(f"| {n} | {way} | {p:.2f} | {c:.2f} | {size / p / 1e6:.1f} | {size / c / 1e6:.1f} | "
                  f"{base[way][0] / p:.2f} | {base[way][1] / c:.2f} |", flush=True)
    print(f"compressed: {os.path.getsize(out['cluster.vsk']):,} bytes")
    for path in out.values():
        os.unlink(path)
    os.rmdir(work)


if __name__ == "__main__":
    main()
