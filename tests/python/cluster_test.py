"""Many files at once: convert_many in local processes and on a Dask
LocalCluster, a worker that dies in the middle of a file, and talvern
convert --scheduler. Every cluster listens on the loopback address only."""

import contextlib
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import unittest

import distributed

import talvern

SAMPLE = os.environ["TALVERN_SAMPLE"]
PROGRAM = os.environ["TALVERN_PROGRAM"]
TEST_SECONDS = 90


def make_inputs(directory, count):
    """count fields files that differ in their last field's values, so that
    each output is distinct; fields file names in the order made."""
    paths = []
    for i in range(count):
        path = os.path.join(directory, "run%02d.pp" % i)
        shutil.copyfile(SAMPLE, path)
        with open(path, "r+b") as f:
            f.seek(-64, os.SEEK_END)
            f.write(struct.pack("<16f", *([250.0 + i] * 16)))
        paths.append(path)
    return paths


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def partial_files(directory):
    return sorted(name for name in os.listdir(directory) if ".part-" in name)


def local_cluster(workers):
    return distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                    host="127.0.0.1", dashboard_address=None)


@contextlib.contextmanager
def time_limit(seconds):
    """Fails the test that runs longer than seconds instead of hanging."""
    def expire(signum, frame):
        raise TimeoutError("the test ran longer than %d s" % seconds)
    previous = signal.signal(signal.SIGALRM, expire)
    signal.alarm(seconds)
    try:
        yield
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)


def die_while_converting_into(directory):
    """Run on one worker: as soon as a helper child of the worker has a
    temporary file in directory that has grown past 64 KiB, the child and
    the worker are killed, so the worker dies in the middle of a file, with
    part of that file written under the temporary name."""
    import threading
    import time

    worker = os.getpid()

    def parent_of(pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                return int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            return None

    def watch():
        while True:
            for name in os.listdir(directory):
                if ".part-" not in name:
                    continue
                try:
                    child = int(name.rsplit(".part-", 1)[1], 16)
                    grown = os.path.getsize(os.path.join(directory, name)) > 65536
                except (OSError, ValueError):
                    continue
                if grown and parent_of(child) == worker:
                    os.kill(child, signal.SIGKILL)
                    os.kill(worker, signal.SIGKILL)
            time.sleep(0.001)

    threading.Thread(target=watch, daemon=True).start()
    return worker


class Workspace(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="talvern-cluster-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.limit = time_limit(TEST_SECONDS)
        self.limit.__enter__()
        self.addCleanup(self.limit.__exit__, None, None, None)

    def subdirectory(self, name):
        path = os.path.join(self.dir, name)
        os.mkdir(path)
        return path

    def local_reference(self, paths):
        """The outputs of a local run of paths, by input name: the plain
        output, whose bytes hold no time or paths of the run."""
        reference = self.subdirectory("reference")
        results = talvern.convert_many(paths, output_dir=reference, jobs=2, cf=False)
        return {os.path.basename(p): read_bytes(r) for p, r in zip(paths, results)
                if not isinstance(r, talvern.ConversionError)}


class OnALocalCluster(Workspace):
    @classmethod
    def setUpClass(cls):
        cls.cluster = local_cluster(3)
        cls.client = distributed.Client(cls.cluster)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()

    def test_cluster_outputs_equal_a_local_run_byte_for_byte(self):
        paths = make_inputs(self.dir, 30)
        reference = self.local_reference(paths)
        out = self.subdirectory("out")
        results = talvern.convert_many(paths, client=self.client, output_dir=out, cf=False)
        self.assertEqual(results, [os.path.join(out, os.path.basename(p) + ".nc")
                                   for p in paths])
        self.assertEqual(len(set(reference.values())), len(paths), "inputs differ")
        for path, output in zip(paths, results):
            with self.subTest(os.path.basename(path)):
                self.assertEqual(read_bytes(output), reference[os.path.basename(path)])
        self.assertEqual(partial_files(out), [])

    def test_a_bad_file_fails_alone_with_the_message_of_a_local_run(self):
        paths = make_inputs(self.dir, 6)
        bad = os.path.join(self.dir, "notes.pp")
        with open(bad, "w") as f:
            f.write("not model output\n")
        missing = os.path.join(self.dir, "missing.pp")
        given = paths[:3] + [bad] + paths[3:] + [missing]
        for client in (None, self.client):
            with self.subTest(client="cluster" if client else "local"):
                results = talvern.convert_many(given, client=client)
                failures = {i: r for i, r in enumerate(results)
                            if isinstance(r, talvern.ConversionError)}
                self.assertEqual(sorted(failures), [3, 7])
                self.assertEqual(failures[3].message,
                                 "Error: Input file: %s is a text file, not a UM file." % bad)
                self.assertEqual(failures[7].message,
                                 "Error: Input file: %s cannot be read: No such file or directory." % missing)
                self.assertEqual(failures[3].path, bad)
                for i, path in enumerate(given):
                    if i not in failures:
                        self.assertEqual(results[i], path + ".nc")
                        self.assertTrue(os.path.isfile(path + ".nc"))
                self.assertFalse(os.path.exists(bad + ".nc"))

    def test_the_program_sends_its_files_to_the_scheduler(self):
        paths = make_inputs(self.dir, 8)
        names = [os.path.basename(p) for p in paths]
        with open(os.path.join(self.dir, "notes.pp"), "w") as f:
            f.write("not model output\n")
        options = ["--plain", "--mode", "1", "-o"]
        local = subprocess.run([PROGRAM, "convert", "-q", "-j", "3"] + options +
                               [self.subdirectory("local")] + names, cwd=self.dir,
                               capture_output=True, text=True, timeout=60)
        self.assertEqual(local.returncode, 0, local.stderr)
        scheduler_file = os.path.join(self.dir, "scheduler.json")
        with open(scheduler_file, "w") as f:
            json.dump({"address": self.cluster.scheduler_address}, f)
        cases = [("address", self.cluster.scheduler_address), ("scheduler file", scheduler_file)]
        for name, where in cases:
            with self.subTest(name):
                out = self.subdirectory(name.replace(" ", "-"))
                result = subprocess.run([PROGRAM, "convert", "--scheduler", where] + options +
                                        [out] + names + ["notes.pp"], cwd=self.dir,
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr,
                                 "Error: Input file: notes.pp is a text file, not a UM file.\n")
                self.assertRegex(result.stdout, r"^Converted 8 of 9 files \(8\.8 MiB\) in "
                                 r"[0-9.]+ s\.\nFailed:\n  notes\.pp\n$")
                for input_name in names:
                    output_name = input_name + ".nc"
                    self.assertEqual(read_bytes(os.path.join(out, output_name)),
                                     read_bytes(os.path.join(self.dir, "local", output_name)))
                self.assertEqual(partial_files(out), [])


class TheCfOutputsHistory(Workspace):
    def test_names_the_call_that_converts_each_file(self):
        import netCDF4
        paths = make_inputs(self.dir, 2)
        out = self.subdirectory("out")
        results = talvern.convert_many(paths, output_dir=out, jobs=2, mode=1, names="short")
        for path, output in zip(paths, results):
            with self.subTest(os.path.basename(path)), netCDF4.Dataset(output) as ds:
                self.assertIn("ta_mean", ds.variables)
                self.assertTrue(ds.history.endswith(
                    ": talvern.convert_many([%r], output_dir=%r, mode=1, names='short')"
                    % (path, out)), ds.history)


class AWorkerDiesMidFile(Workspace):
    def test_only_a_retry_is_lost(self):
        paths = make_inputs(self.dir, 24)
        reference = self.local_reference(paths)
        out = self.subdirectory("out")
        with local_cluster(2) as cluster, distributed.Client(cluster) as client:
            doomed = sorted(client.scheduler_info()["workers"])[0]
            doomed_pid = client.run(die_while_converting_into, out, workers=[doomed])[doomed]
            results = talvern.convert_many(paths, client=client, output_dir=out, cf=False)
            # The worker that died is gone; its nanny starts another.
            client.wait_for_workers(2, timeout=30)
            self.assertNotIn(doomed_pid, client.run(os.getpid).values())
        self.assertEqual(results, [os.path.join(out, os.path.basename(p) + ".nc")
                                   for p in paths])
        for path, output in zip(paths, results):
            with self.subTest(os.path.basename(path)):
                self.assertEqual(read_bytes(output), reference[os.path.basename(path)])
        self.assertEqual(partial_files(out), [])


def unused_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class NoScheduler(Workspace):
    def test_is_a_clear_error_with_exit_status_2(self):
        path = make_inputs(self.dir, 1)[0]
        address = "tcp://127.0.0.1:%d" % unused_port()
        missing_file = os.path.join(self.dir, "scheduler.json")
        cases = [
            ("nothing listens", address,
             "talvern convert: cannot reach the scheduler at %s: " % address),
            ("no scheduler file", missing_file,
             "talvern convert: no scheduler at %s: not an address like tcp://host:port and "
             "no such scheduler file\n" % missing_file),
        ]
        environment = dict(os.environ, DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="1s")
        for name, where, message in cases:
            with self.subTest(name):
                result = subprocess.run([PROGRAM, "convert", "--scheduler", where, path],
                                        env=environment, capture_output=True, text=True,
                                        timeout=60)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertTrue(result.stderr.startswith(message), result.stderr)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertFalse(os.path.exists(path + ".nc"))


# A stand-in for the library that kills its process on an input whose name
# has "crash" in it and hands every other call to the real library.
CRASHING_LIBRARY = r"""
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <talvern.h>

static void* real(const char* name) {
  static void* library;
  if (!library) library = dlopen(getenv("REAL_TALVERN_LIBRARY"), RTLD_NOW);
  return dlsym(library, name);
}
int talvern(const char* i, const char* x, const char* g, int m) {
  return ((int (*)(const char*, const char*, const char*, int))real("talvern"))(i, x, g, m);
}
void (talvern_options_init)(struct talvern_options* o) {
  ((void (*)(struct talvern_options*))real("talvern_options_init"))(o);
}
void talvern_options_init_size(struct talvern_options* o, size_t size) {
  ((void (*)(struct talvern_options*, size_t))real("talvern_options_init_size"))(o, size);
}
int talvern_convert(const char* i, const char* o, const char* x, const char* g, int m,
                    const struct talvern_options* options) {
  if (strstr(i, "crash")) raise(SIGKILL);
  return ((int (*)(const char*, const char*, const char*, const char*, int,
                   const struct talvern_options*))real("talvern_convert"))(i, o, x, g, m, options);
}
"""


class ALocalChildDies(Workspace):
    def stand_in_library(self):
        """The environment under which talvern_convert of a file named
        crash... ends its process with SIGKILL."""
        source = os.path.join(self.dir, "crashing.c")
        with open(source, "w") as f:
            f.write(CRASHING_LIBRARY)
        stand_in = os.path.join(self.dir, "libcrashing.so")
        include = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "include")
        built = subprocess.run(["cc", "-shared", "-fPIC", "-I", include, source, "-o", stand_in,
                                "-ldl"], capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stderr)
        return {"TALVERN_LIBRARY": stand_in, "REAL_TALVERN_LIBRARY": talvern.library_path()}

    def test_on_a_cluster_costs_only_its_file_and_not_the_worker(self):
        paths = make_inputs(self.dir, 3)
        crash = os.path.join(self.dir, "crash.pp")
        shutil.copyfile(paths[0], crash)
        reference = self.local_reference(paths)
        environment = self.stand_in_library()
        saved = {name: os.environ.get(name) for name in environment}
        # The workers take the environment when they start.
        os.environ.update(environment)
        try:
            out = self.subdirectory("out")
            with local_cluster(1) as cluster, distributed.Client(cluster) as client:
                worker_pids = sorted(client.run(os.getpid).values())
                results = talvern.convert_many(paths[:1] + [crash] + paths[1:], client=client,
                                               output_dir=out, cf=False)
                self.assertEqual(sorted(client.run(os.getpid).values()), worker_pids)
        finally:
            for name, value in saved.items():
                if value is None:
                    del os.environ[name]
                else:
                    os.environ[name] = value
        self.assertIsInstance(results[1], talvern.ConversionError)
        self.assertEqual(results[1].message,
                         "talvern: the conversion of %s ended by the signal SIGKILL (Killed)" % crash)
        for path, output in zip(paths, results[:1] + results[2:]):
            self.assertEqual(read_bytes(output), reference[os.path.basename(path)])
        self.assertEqual(partial_files(out), [])

    def test_costs_only_its_file(self):
        source = os.path.join(self.dir, "crashing.c")
        with open(source, "w") as f:
            f.write(CRASHING_LIBRARY)
        stand_in = os.path.join(self.dir, "libcrashing.so")
        include = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "include")
        built = subprocess.run(["cc", "-shared", "-fPIC", "-I", include, source, "-o", stand_in,
                                "-ldl"], capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stderr)
        paths = make_inputs(self.dir, 6)
        crash = os.path.join(self.dir, "crash.pp")
        shutil.copyfile(paths[0], crash)
        reference = self.local_reference(paths)
        bundled = talvern.bundled_directory()
        side_files = {"xml": os.path.join(bundled, "metadata.xml"),
                      "globals_file": os.path.join(bundled, "global_attributes.txt")}
        given = paths[:2] + [crash] + paths[2:]
        environment = {"TALVERN_LIBRARY": stand_in, "REAL_TALVERN_LIBRARY": talvern.library_path()}
        saved = {name: os.environ.get(name) for name in environment}
        os.environ.update(environment)
        try:
            out = self.subdirectory("out")
            results = talvern.convert_many(given, output_dir=out, jobs=2, cf=False,
                                           **side_files)
        finally:
            for name, value in saved.items():
                if value is None:
                    del os.environ[name]
                else:
                    os.environ[name] = value
        self.assertIsInstance(results[2], talvern.ConversionError)
        self.assertEqual(results[2].message,
                         "talvern: the conversion of %s ended by the signal SIGKILL (Killed)" % crash)
        for path, output in zip(paths, results[:2] + results[3:]):
            self.assertEqual(read_bytes(output), reference[os.path.basename(path)])
        self.assertEqual(partial_files(out), [])


class BadArguments(unittest.TestCase):
    def test_are_refused_before_anything_runs(self):
        directory = tempfile.mkdtemp(prefix="talvern-arguments-")
        self.addCleanup(shutil.rmtree, directory)
        a = os.path.join(directory, "a", "run.pp")
        b = os.path.join(directory, "b", "run.pp")
        cases = [
            ("a single path", TypeError, dict(paths=SAMPLE)),
            ("not paths", TypeError, dict(paths=[SAMPLE, 7])),
            ("two inputs, one output", ValueError, dict(paths=[a, b], output_dir=directory)),
            ("output_dir not a directory", ValueError,
             dict(paths=[SAMPLE], output_dir=SAMPLE)),
            ("no jobs", ValueError, dict(paths=[SAMPLE], jobs=0)),
            ("a bad option", ValueError, dict(paths=[SAMPLE], mode=3)),
            ("an unknown option", TypeError, dict(paths=[SAMPLE], colour="red")),
            ("not a client", TypeError, dict(paths=[SAMPLE], client="tcp://127.0.0.1:1")),
        ]
        for name, error, arguments in cases:
            with self.subTest(name):
                paths = arguments.pop("paths")
                with self.assertRaises(error):
                    talvern.convert_many(paths, **arguments)
        self.assertEqual(os.listdir(directory), [])


if __name__ == "__main__":
    unittest.main()
