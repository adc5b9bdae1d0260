#!/usr/bin/env python3
"""The scaling of vask.dask.compress_file on a LocalCluster of N worker processes against
`vask /tN` on the same file and settings, N = 1, 2, 4, 8 by default: wall seconds (median of
the rounds, the two tools interleaved), the speed and the speed-up over one worker. The cluster
is started before and its start is not timed; both outputs are checked to be the same bytes.

Usage: cluster_scaling.py VASK_PROGRAM FILE [--workers 1,2,4,8] [--rounds 3] [--block-mb 16]
Run with PYTHONPATH naming the built package (build-python/python).
"""
import argparse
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
    parser.add_argument("--block-mb", type=int, default=16)
    args = parser.parse_args()
    size = os.path.getsize(args.file)
    work = tempfile.mkdtemp()
    program_out, cluster_out = os.path.join(work, "program.vsk"), os.path.join(work, "cluster.vsk")
    print(f"{size / 2**20:.0f} MiB, blocks of {args.block_mb} MiB, median of {args.rounds} rounds")
    print("| workers | `vask /tN` s | cluster s | `vask /tN` MB/s | cluster MB/s | speed-up /tN | speed-up cluster |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    base = None
    for n in [int(w) for w in args.workers.split(",")]:
        cluster = distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                           dashboard_address=None, silence_logs=50)
        client = distributed.Client(cluster)
        program_times, cluster_times = [], []
        for _ in range(args.rounds):
            program_times.append(timed(lambda: subprocess.run(
                [args.program, "/q", f"/t{n}", f"/b{args.block_mb}", "--", args.file, program_out],
                check=True, stdout=subprocess.DEVNULL)))
            cluster_times.append(timed(lambda: vask.dask.compress_file(
                client, args.file, cluster_out, block_size=args.block_mb << 20)))
        with open(program_out, "rb") as a, open(cluster_out, "rb") as b:
            assert a.read() == b.read(), "the cluster's bytes differ from the program's"
        client.close()
        cluster.close()
        p, c = statistics.median(program_times), statistics.median(cluster_times)
        base = base or (p, c)
        print(f"| {n} | {p:.2f} | {c:.2f} | {size / p / 1e6:.1f} | {size / c / 1e6:.1f} | "
              f"{base[0] / p:.2f} | {base[1] / c:.2f} |", flush=True)
    os.unlink(program_out)
    os.unlink(cluster_out)
    os.rmdir(work)


if __name__ == "__main__":
    main()
