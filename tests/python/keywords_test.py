"""The keywords renamed so as not to shadow builtins: globals_file and
output_format, with their former names globals and format still taken,
with a DeprecationWarning, by every call."""

import os
import shutil
import tempfile
import unittest
import warnings

import xarray

import talvern

SAMPLE = os.environ["TALVERN_SAMPLE"]


def read_start(path):
    with open(path, "rb") as f:
        return f.read(4)


class FormerNames(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="talvern-keywords-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.sample = os.path.join(self.dir, "run.pp")
        shutil.copyfile(SAMPLE, self.sample)
        self.globals_file = os.path.join(self.dir, "globals.txt")
        with open(self.globals_file, "w") as f:
            f.write("title string 1 mine\n")

    def output(self, name):
        return os.path.join(self.dir, name)

    def calls(self):
        """Each call with the options given, and what shows the options took."""
        def converted(**options):
            return talvern.convert(self.sample, output=self.output("c.nc"), **options)

        def many(**options):
            [result] = talvern.convert_many([self.sample], output_dir=self.dir, jobs=1, **options)
            return result

        def merged(**options):
            return talvern.merge([self.sample], self.output("m.nc"), **options)

        def opened(**options):
            with xarray.open_dataset(self.sample, engine="talvern", **options) as ds:
                return ds.attrs.get("title")

        return [("convert", converted), ("convert_many", many), ("merge", merged),
                ("open_dataset", opened)]

    def test_the_former_names_warn_and_do_what_the_new_ones_do(self):
        cases = [("globals", "globals_file", lambda: self.globals_file),
                 ("format", "output_format", lambda: "netcdf4")]
        for name, call in self.calls():
            for old, new, value in cases:
                if name == "open_dataset" and new == "output_format":
                    continue  # the engine's output is its own
                with self.subTest(call=name, keyword=old):
                    with warnings.catch_warnings():
                        warnings.simplefilter("error")
                        expected = call(**{new: value()})
                    if isinstance(expected, str) and expected.endswith(".nc"):
                        expected = read_start(expected)
                    with self.assertWarnsRegex(DeprecationWarning, "%s is deprecated; use %s"
                                               % (old, new)) as caught:
                        result = call(**{old: value()})
                    if isinstance(result, str) and result.endswith(".nc"):
                        result = read_start(result)
                    self.assertEqual(result, expected)
                    # The warning points at the caller.
                    self.assertEqual(caught.filename, __file__)
                    with self.assertRaisesRegex(TypeError, "got both %s and %s" % (new, old)):
                        call(**{old: value(), new: value()})

    def test_the_history_names_the_keywords_by_their_names_now(self):
        import netCDF4
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            output = talvern.convert(self.sample, format="netcdf4", globals=self.globals_file)
        with netCDF4.Dataset(output) as ds:
            self.assertTrue(ds.history.endswith(
                ", globals_file=%r, output_format='netcdf4')" % self.globals_file), ds.history)


if __name__ == "__main__":
    unittest.main()
