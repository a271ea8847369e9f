"""talvern.merge: the files of a run merged into one output through the
library's options, its messages as exceptions and warnings."""

import contextlib
import io
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

import talvern

SAMPLE = os.environ["TALVERN_SAMPLE"]
PROGRAM = os.environ["TALVERN_PROGRAM"]


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class Merging(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="talvern-python-merge-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.inputs = []
        for name in ("a.pp", "b.pp"):
            self.inputs.append(os.path.join(self.dir, name))
            shutil.copyfile(SAMPLE, self.inputs[-1])
        self.bad = os.path.join(self.dir, "notes.pp")
        with open(self.bad, "w") as f:
            f.write("not model output\n")

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_writes_what_the_program_writes_and_reports_the_inputs_read(self):
        seen = []
        # The plain output: the CF output's history names the call that made it.
        output = talvern.merge(self.inputs, self.path("run.nc"), mode=1, cf=False,
                               progress=lambda done, total: seen.append((done, total)))
        self.assertEqual(output, self.path("run.nc"))
        self.assertEqual(seen, [(1, 2), (2, 2)])
        subprocess.run([PROGRAM, "merge", "-q", "--plain", "-m", "1", "-o", self.path("program.nc")]
                       + self.inputs, check=True)
        self.assertEqual(read_bytes(self.path("run.nc")), read_bytes(self.path("program.nc")))

    def test_the_cf_output_is_the_default_and_its_history_records_the_call(self):
        import netCDF4
        output = talvern.merge(self.inputs, self.path("run.nc"), keep_going=True, mode=2)
        with netCDF4.Dataset(output) as ds:
            self.assertEqual(ds.Conventions, "CF-1.8")
            self.assertIn("m01s16i203_mean", ds.variables)
            self.assertTrue(ds.history.endswith(": talvern.merge(%r, %r, keep_going=True, mode=2)"
                                                % (self.inputs, output)), ds.history)

    def test_a_path_object_gives_a_path_object(self):
        output = talvern.merge([pathlib.Path(p) for p in self.inputs],
                               pathlib.Path(self.path("run.nc")))
        self.assertEqual(output, pathlib.Path(self.path("run.nc")))
        self.assertTrue(output.is_file())

    def test_a_bad_file_raises_the_library_message_unless_skipped(self):
        with open(self.path("run.nc"), "w") as f:
            f.write("older output")
        with self.assertRaises(talvern.ConversionError) as caught:
            talvern.merge([self.inputs[0], self.bad], self.path("run.nc"))
        self.assertEqual(caught.exception.message,
                         "Error: Input file: %s is a text file, not a UM file." % self.bad)
        self.assertEqual(read_bytes(self.path("run.nc")), b"older output")

        warnings = io.StringIO()
        with contextlib.redirect_stderr(warnings):
            talvern.merge([self.inputs[0], self.bad], self.path("run.nc"), keep_going=True)
        self.assertEqual(warnings.getvalue(),
                         "talvern: warning: skipping %s: Input file: %s is a text file, not a UM file.\n"
                         % (self.bad, self.bad))
        self.assertEqual(read_bytes(self.path("run.nc"))[:3], b"CDF")

    def test_bad_arguments_are_refused_before_the_library_runs(self):
        cases = [
            ("one path, not a list", (self.inputs[0], self.path("o.nc")), {}, TypeError),
            ("no inputs", ([], self.path("o.nc")), {}, ValueError),
            ("bad mode", (self.inputs, self.path("o.nc")), {"mode": 3}, ValueError),
            ("bad format", (self.inputs, self.path("o.nc")), {"output_format": "hdf"}, ValueError),
            ("deflate of classic", (self.inputs, self.path("o.nc")), {"deflate": 2}, ValueError),
            ("progress not callable", (self.inputs, self.path("o.nc")), {"progress": 3},
             TypeError),
        ]
        for name, arguments, keywords, error in cases:
            with self.subTest(name):
                with self.assertRaises(error):
                    talvern.merge(*arguments, **keywords)
                self.assertFalse(os.path.exists(self.path("o.nc")))


if __name__ == "__main__":
    unittest.main()
