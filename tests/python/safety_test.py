"""The Python module never writes an output over a file it reads, and side
files that are not regular files are refused before anything starts."""

import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

import talvern

SAMPLE = os.environ["TALVERN_SAMPLE"]


class OutputOverInput(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="talvern-python-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.a = os.path.join(self.dir, "a")
        self.a_nc = os.path.join(self.dir, "a.nc")
        for path in (self.a, self.a_nc):
            shutil.copyfile(SAMPLE, path)
        with open(SAMPLE, "rb") as f:
            self.sample = f.read()

    def unchanged(self):
        for path in (self.a, self.a_nc):
            with open(path, "rb") as f:
                self.assertEqual(f.read(), self.sample, path)
        self.assertEqual(sorted(os.listdir(self.dir)), ["a", "a.nc"])

    def test_convert_refuses_an_output_that_is_its_input(self):
        for output in (self.a, os.path.join(self.dir, ".", "a")):
            with self.subTest(output=output):
                with self.assertRaises(talvern.ConversionError) as raised:
                    talvern.convert(self.a, output=output)
                self.assertIn("is one of the inputs", str(raised.exception))
                self.unchanged()

    def test_convert_many_refuses_an_output_that_is_another_input(self):
        for paths in ([self.a, self.a_nc], [self.a_nc, self.a]):
            with self.subTest(paths=paths):
                with self.assertRaisesRegex(ValueError, "is the input"):
                    talvern.convert_many(paths, jobs=2)
                self.unchanged()

    def test_merge_refuses_an_output_that_is_one_of_its_inputs(self):
        with self.assertRaises(talvern.ConversionError) as raised:
            talvern.merge([self.a, self.a_nc], self.a_nc)
        self.assertIn("is one of the inputs", str(raised.exception))
        self.unchanged()


class SideFiles(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="talvern-python-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.a = os.path.join(self.dir, "a")
        shutil.copyfile(SAMPLE, self.a)
        self.fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(self.fifo)

    def test_a_side_file_that_is_not_a_regular_file_is_a_value_error(self):
        calls = {
            "convert": lambda **o: talvern.convert(self.a, **o),
            "convert_many": lambda **o: talvern.convert_many([self.a], jobs=1, **o),
            "merge": lambda **o: talvern.merge([self.a], self.a + ".m.nc", **o),
        }
        for name, call in calls.items():
            for option, path in (("xml", self.fifo), ("globals", self.fifo),
                                 ("globals", "/dev/zero"), ("land_mask", self.fifo),
                                 ("xml", self.dir)):
                with self.subTest(call=name, option=option, path=path):
                    with self.assertRaisesRegex(ValueError, "is not a regular file"):
                        call(**{option: path})
        self.assertEqual(sorted(os.listdir(self.dir)), ["a", "fifo"])


class Stop(Exception):
    pass


class MergeProgress(unittest.TestCase):
    def test_an_exception_in_the_progress_callback_stops_the_merge_and_is_raised(self):
        directory = tempfile.mkdtemp(prefix="talvern-python-")
        self.addCleanup(shutil.rmtree, directory)
        inputs = []
        for i in range(3):
            inputs.append(os.path.join(directory, "in%d.pp" % i))
            shutil.copyfile(SAMPLE, inputs[-1])
        output = os.path.join(directory, "merged.nc")
        with open(output, "w") as f:
            f.write("old output")
        for error in (Stop("enough"), KeyboardInterrupt()):
            with self.subTest(error=type(error).__name__):
                calls = []

                def progress(done, total):
                    calls.append(done)
                    raise error

                with self.assertRaises(type(error)):
                    talvern.merge(inputs, output, progress=progress)
                self.assertEqual(calls, [calls[0]])
                with open(output) as f:
                    self.assertEqual(f.read(), "old output")
                self.assertEqual(sorted(os.listdir(directory)),
                                 ["in0.pp", "in1.pp", "in2.pp", "merged.nc"])
        # The module merges as before afterwards.
        seen = []
        talvern.merge(inputs, output, progress=lambda done, total: seen.append((done, total)))
        self.assertEqual(seen[-1], (3, 3))


# Run in a Python of its own, with the stall shim preloaded: the conversion
# waits in opening the globals file, after it has mapped its input; the
# input is then cut to nothing and the conversion let go, so that it reads
# mapped pages that are gone.
TRUNCATING_SCRIPT = textwrap.dedent("""
    import json, os, sys, threading
    import talvern
    directory, fifo = sys.argv[1], sys.argv[2]
    path = os.path.join(directory, "run.pp")
    outcome = {}
    def run():
        try:
            talvern.convert(path, globals=os.path.join(directory, "globals.txt"))
            outcome["result"] = "converted"
        except talvern.ConversionError as error:
            outcome["result"] = str(error)
    thread = threading.Thread(target=run)
    thread.start()
    while True:  # opens once the conversion waits on the other end
        try:
            held = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError:
            thread.join(0.005)
    os.truncate(path, 0)
    os.close(held)
    thread.join()
    os.environ.pop("TALVERN_TEST_STALL_ON")
    again = os.path.join(directory, "again.pp")
    outcome["again"] = os.fspath(talvern.convert(again))
    outcome["files"] = sorted(os.listdir(directory))
    print(json.dumps(outcome))
""")


def _limited_memory():
    limit = 2 << 30
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


class HostSurvives(unittest.TestCase):
    def test_an_input_cut_short_while_it_converts_fails_without_ending_python(self):
        shim = os.environ.get("TALVERN_STALL_SHIM")
        if not shim or not os.path.exists(shim):
            self.skipTest("the stall shim is not built")
        directory = tempfile.mkdtemp(prefix="talvern-python-")
        self.addCleanup(shutil.rmtree, directory)
        shutil.copyfile(SAMPLE, os.path.join(directory, "run.pp"))
        shutil.copyfile(SAMPLE, os.path.join(directory, "again.pp"))
        globals_path = os.path.join(directory, "globals.txt")
        with open(globals_path, "w"):
            pass
        fifo = os.path.join(directory, "fifo")
        os.mkfifo(fifo)
        environment = dict(os.environ)
        preload = [p for p in (environment.get("LD_PRELOAD"),
                               environment.get("TALVERN_TEST_PRELOAD"), shim) if p]
        environment.update({
            "LD_PRELOAD": ":".join(preload),
            "TALVERN_TEST_STALL_ON": globals_path,
            "TALVERN_TEST_STALL_FIFO": fifo,
            "TALVERN_TEST_STALL_ANY": "1",
            # The sanitizer would report the SIGBUS and exit instead of ending by it.
            "ASAN_OPTIONS": environment.get("ASAN_OPTIONS", "")
            + ":verify_asan_link_order=0:handle_sigbus=0",
        })
        # The address sanitizer reserves more address space than any limit.
        sanitized = "asan" in environment["LD_PRELOAD"]
        done = subprocess.run([sys.executable, "-c", TRUNCATING_SCRIPT, directory, fifo],
                              env=environment, capture_output=True, text=True, timeout=120,
                              preexec_fn=None if sanitized else _limited_memory)
        self.assertEqual(done.returncode, 0, done.stderr)
        outcome = json.loads(done.stdout.strip().splitlines()[-1])
        self.assertEqual(outcome["result"], "talvern: the conversion of %s ended by the signal "
                         "SIGBUS (Bus error)" % os.path.join(directory, "run.pp"))
        self.assertEqual(outcome["again"], os.path.join(directory, "again.pp.nc"))
        self.assertEqual(outcome["files"], ["again.pp", "again.pp.nc", "fifo", "globals.txt",
                                            "run.pp"])


    def test_convert_many_stopped_by_sigterm_leaves_no_temporary_file(self):
        shim = os.environ.get("TALVERN_STALL_SHIM")
        if not shim or not os.path.exists(shim):
            self.skipTest("the stall shim is not built")
        directory = tempfile.mkdtemp(prefix="talvern-python-")
        self.addCleanup(shutil.rmtree, directory)
        inputs = []
        for i in range(4):
            inputs.append(os.path.join(directory, "in%d.pp" % i))
            shutil.copyfile(SAMPLE, inputs[-1])
        fifo = os.path.join(directory, "fifo")
        os.mkfifo(fifo)
        environment = dict(os.environ)
        preload = [p for p in (environment.get("LD_PRELOAD"),
                               environment.get("TALVERN_TEST_PRELOAD"), shim) if p]
        environment.update({
            "LD_PRELOAD": ":".join(preload),
            "TALVERN_TEST_STALL_AFTER": ".part-",
            "TALVERN_TEST_STALL_FIFO": fifo,
            "TALVERN_TEST_STALL_ANY": "1",
            "ASAN_OPTIONS": environment.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0",
        })
        script = "import sys, talvern; talvern.convert_many(sys.argv[1:], jobs=2)"
        sanitized = "asan" in environment["LD_PRELOAD"]
        # A session of its own: the signal goes to the whole process group, as
        # a batch system sends it, and reaches the children too.
        run = subprocess.Popen([sys.executable, "-c", script] + inputs, env=environment,
                               start_new_session=True, stderr=subprocess.PIPE,
                               preexec_fn=None if sanitized else _limited_memory)
        try:
            deadline = 60
            while not any(".part-" in name for name in os.listdir(directory)):
                self.assertIsNone(run.poll(), run.stderr.read() if run.poll() else "")
                deadline -= 0.01
                self.assertGreater(deadline, 0, "no conversion got to its temporary file")
                time.sleep(0.01)
            os.killpg(run.pid, signal.SIGTERM)
            run.wait(60)
        finally:
            if run.poll() is None:
                os.killpg(run.pid, signal.SIGKILL)
                run.wait()
            run.stderr.close()
        self.assertEqual(run.returncode, -signal.SIGTERM)
        self.assertEqual([name for name in os.listdir(directory) if ".part-" in name], [])


if __name__ == "__main__":
    unittest.main()
