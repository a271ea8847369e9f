#!/usr/bin/env python3
"""Throughput of many files on a Dask LocalCluster of N workers against
talvern convert -j N on the same machine.

For a set of small files (copies of the bundled sample, 1.1 MiB each) and a
set of large ones (the make_bench_file preset, 122 MiB each) it times

  local -j N       talvern convert -q -j N FILE...
  convert_many     talvern.convert_many(FILES, client=...) on the cluster
  --scheduler      talvern convert -q --scheduler ADDRESS FILE... (the program,
                   its Python helper and the connection included)

and reports the median wall time, files per second and the cluster's
overhead per file against the local run: the extra wall time per file, and
the same times N, the worker time each file costs beyond a local
conversion (last, the same without the fixed start-up of --scheduler). The
cluster's start-up and that of --scheduler are timed apart. Every output of
the cluster is compared byte for byte with that of the local run.

usage: bench/cluster.py [--workers N] [--small 200] [--large 20]
                        [--large-preset few-large] [--runs 3]
                        [--scratch DIR] [--build-dir DIR]
Inputs are hard links to one generated file each, so the scratch directory
needs room for one large input and two sets of outputs (about 5 GB by
default).
"""

import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build(build_dir):
    if not os.path.isfile(os.path.join(build_dir, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", REPO, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                        "-DTALVERN_TESTS=OFF", "-DTALVERN_BENCH=ON"], check=True,
                       stdout=subprocess.DEVNULL)
    jobs = str(min(os.cpu_count() or 1, 6))
    subprocess.run(["cmake", "--build", build_dir, "-j", jobs, "--target", "talvern_cli",
                    "talvern_sample", "make_bench_file"], check=True, stdout=subprocess.DEVNULL)


def linked_inputs(directory, source, prefix, count):
    os.makedirs(directory)
    paths = []
    for i in range(count):
        path = os.path.join(directory, "%s%03d.pp" % (prefix, i))
        os.link(source, path)
        paths.append(path)
    return paths


def remove_outputs(paths):
    for path in paths:
        if os.path.exists(path + ".nc"):
            os.remove(path + ".nc")


def timed(function, paths, runs):
    """The median wall time of runs calls, each starting without outputs
    and with earlier writes flushed."""
    times = []
    for _ in range(runs):
        remove_outputs(paths)
        os.sync()
        start = time.perf_counter()
        function(paths)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--workers", type=int, default=min(os.cpu_count() or 1, 4))
    parser.add_argument("--small", type=int, default=200)
    parser.add_argument("--large", type=int, default=20)
    parser.add_argument("--large-preset", default="few-large")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--scratch", default=tempfile.gettempdir())
    parser.add_argument("--build-dir", default=os.path.join(REPO, "build-bench"))
    arguments = parser.parse_args()
    if arguments.workers < 1 or arguments.runs < 1:
        parser.error("--workers and --runs take positive whole numbers")

    build(arguments.build_dir)
    program = os.path.join(arguments.build_dir, "bin", "talvern")
    sys.path.insert(0, os.path.join(arguments.build_dir, "python"))
    os.environ["PYTHONPATH"] = os.pathsep.join(
        [os.path.join(arguments.build_dir, "python")] +
        ([os.environ["PYTHONPATH"]] if os.environ.get("PYTHONPATH") else []))
    import distributed
    import talvern

    work = tempfile.mkdtemp(prefix="talvern-cluster-bench-", dir=arguments.scratch)
    try:
        sample = os.path.join(arguments.build_dir, "share", "talvern", "examples", "sample.pp")
        large = os.path.join(work, "large.ff")
        subprocess.run([os.path.join(arguments.build_dir, "bench", "make_bench_file"),
                        arguments.large_preset, large], check=True, stdout=subprocess.DEVNULL)
        sets = [
            ("small", linked_inputs(os.path.join(work, "small"), sample, "small",
                                    arguments.small)),
            ("large", linked_inputs(os.path.join(work, "large"), large, "large",
                                    arguments.large)),
        ]
        n = arguments.workers

        start = time.perf_counter()
        cluster = distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                           host="127.0.0.1", dashboard_address=None)
        client = distributed.Client(cluster)
        startup = time.perf_counter() - start

        # The plain output, whose bytes hold neither the time of the run nor
        # its command (the CF output's history does), so that the outputs of
        # every method can be compared byte for byte.
        def local(paths):
            subprocess.run([program, "convert", "-q", "--plain", "-j", str(n)] + paths,
                           check=True)

        def many(paths):
            results = talvern.convert_many(paths, client=client, cf=False)
            failed = [r for r in results if isinstance(r, talvern.ConversionError)]
            if failed:
                raise SystemExit("cluster conversion failed: %s" % failed[0])

        def scheduler(paths):
            subprocess.run([program, "convert", "-q", "--plain", "--scheduler",
                            cluster.scheduler_address] + paths, check=True)

        # The fixed cost of --scheduler: the program's Python helper starting,
        # importing distributed and connecting, measured on one small file.
        one = sets[0][1][:1]
        helper_startup = timed(scheduler, one, arguments.runs) - timed(local, one, arguments.runs)

        print("LocalCluster of %d workers (1 thread each) against talvern convert -j %d; "
              "median of %d runs" % (n, n, arguments.runs))
        print("cluster start-up %.2f s (not in the table); --scheduler start-up %.2f s "
              "(in its rows; the last column leaves it out)" % (startup, helper_startup))
        print("%-6s %6s %9s  %-13s %8s %8s %13s %15s %16s" % (
            "set", "files", "MiB/file", "method", "wall s", "files/s", "extra ms/file",
            "worker ms/file", "less start-up"))
        for name, paths in sets:
            mib = os.path.getsize(paths[0]) / 1048576
            reference = os.path.join(work, name + "-local")
            timings = []
            for method, function in (("local -j N", local), ("convert_many", many),
                                     ("--scheduler", scheduler)):
                seconds = timed(function, paths, arguments.runs)
                timings.append((method, seconds))
                if method == "local -j N":
                    os.makedirs(reference)
                    for p in paths:
                        os.link(p + ".nc", os.path.join(reference, os.path.basename(p)))
                else:
                    for p in paths:
                        if not filecmp.cmp(p + ".nc", os.path.join(reference, os.path.basename(p)),
                                           shallow=False):
                            raise SystemExit("%s: %s differs from the local run" % (method, p))
            local_seconds = timings[0][1]
            for method, seconds in timings:
                extra = (seconds - local_seconds) / len(paths)
                fixed = helper_startup if method == "--scheduler" else 0.0
                beyond = (seconds - local_seconds - fixed) / len(paths)
                print("%-6s %6d %9.1f  %-13s %8.2f %8.1f %13.1f %15.1f %16.1f" % (
                    name, len(paths), mib, method, seconds, len(paths) / seconds, extra * 1e3,
                    extra * n * 1e3, beyond * n * 1e3))
            remove_outputs(paths)
        print("Every output of the cluster equals that of the local run, byte for byte.")
        client.close()
        cluster.close()
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
