#!/usr/bin/env python3
"""What the two ways of backing the xarray engine cost: a converted file in
a private scratch directory opened lazily (what the engine does), against
the converted file read into memory and opened from there (netCDF4's
memory= mode, which leaves no file behind from the moment it is open).

For a generated fields file (the make_bench_file preset, 500mb by default)
it runs each way in a fresh interpreter and reports the median wall time to
open the Dataset, to read one field after that, and to read every value
(the sum of every data variable), and the peak resident memory of the
process after reading one field and after reading everything. The opening
of the file that talvern convert writes, with xarray's own netCDF4 engine,
is the floor.

usage: bench/xarray_open.py [--preset 500mb] [--runs 3] [--scratch DIR]
                            [--build-dir build-bench]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Run in a fresh interpreter: WAY INPUT SCRATCH; prints a JSON object.
MEASURE = r"""
import json, os, resource, shutil, sys, tempfile, time
way, path, scratch = sys.argv[1:4]
tempfile.tempdir = scratch
import netCDF4, xarray
import talvern

def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024

start = time.perf_counter()
if way == "converted":
    dataset = xarray.open_dataset(path)
elif way == "scratch":
    dataset = xarray.open_dataset(path, engine="talvern")
else:
    directory = tempfile.mkdtemp()
    output = talvern.convert(path, output=os.path.join(directory, "converted.nc"))
    with open(output, "rb") as f:
        content = f.read()
    shutil.rmtree(directory)
    nc = netCDF4.Dataset("in-memory", memory=content)
    del content
    dataset = xarray.open_dataset(xarray.backends.NetCDF4DataStore(nc))
opened = time.perf_counter()
fields = [name for name, v in dataset.data_vars.items() if v.ndim >= 3]
dataset[fields[0]][(0,) * (dataset[fields[0]].ndim - 2)].values
one = time.perf_counter()
one_peak = peak_mib()
for name in fields:
    float(dataset[name].sum())
every = time.perf_counter()
print(json.dumps({"open": opened - start, "one field": one - opened, "every value": every - one,
                  "peak after one field": one_peak, "peak after every value": peak_mib()}))
"""


def build(build_dir):
    if not os.path.isfile(os.path.join(build_dir, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", REPO, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                        "-DTALVERN_TESTS=OFF", "-DTALVERN_BENCH=ON"], check=True,
                       stdout=subprocess.DEVNULL)
    jobs = str(min(os.cpu_count() or 1, 6))
    subprocess.run(["cmake", "--build", build_dir, "-j", jobs, "--target", "talvern_cli",
                    "make_bench_file"], check=True, stdout=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--preset", default="500mb")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--scratch", default=None)
    parser.add_argument("--build-dir", default=os.path.join(REPO, "build-bench"))
    arguments = parser.parse_args()
    build(arguments.build_dir)
    python = os.path.join(arguments.build_dir, "python")
    env = dict(os.environ, PYTHONPATH=python)
    work = tempfile.mkdtemp(prefix="talvern-xarray-bench-", dir=arguments.scratch)
    try:
        source = os.path.join(work, "input.ff")
        subprocess.run([os.path.join(arguments.build_dir, "bench", "make_bench_file"),
                        arguments.preset, source], check=True, stdout=subprocess.DEVNULL)
        converted = source + ".nc"
        subprocess.run([os.path.join(arguments.build_dir, "bin", "talvern"), "convert", "-q",
                        source], check=True)
        scratch = os.path.join(work, "scratch")
        os.mkdir(scratch)
        print("%s: input %.0f MiB, converted %.0f MiB; medians of %d runs"
              % (arguments.preset, os.path.getsize(source) / 2**20,
                 os.path.getsize(converted) / 2**20, arguments.runs))
        keys = ["open", "one field", "every value", "peak after one field",
                "peak after every value"]
        print("| way | open (s) | one field (s) | every value (s) | peak after one field "
              "(MiB) | peak after every value (MiB) |")
        print("|---|---|---|---|---|---|")
        for way, path in (("converted", converted), ("scratch", source), ("memory", source)):
            runs = []
            for _ in range(arguments.runs):
                result = subprocess.run([sys.executable, "-c", MEASURE, way, path, scratch],
                                        env=env, check=True, capture_output=True, text=True)
                runs.append(json.loads(result.stdout.strip().splitlines()[-1]))
            medians = [statistics.median(run[key] for run in runs) for key in keys]
            print("| %s | %.2f | %.3f | %.2f | %.0f | %.0f |" % ((way,) + tuple(medians)))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
