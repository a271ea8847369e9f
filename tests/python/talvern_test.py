"""The Python module: conversions, the library's messages as exceptions, and
how it finds the library and the bundled files."""

import ctypes
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

import netCDF4

import talvern

SAMPLE = os.environ["TALVERN_SAMPLE"]
CLASSIC_MAGIC = b"CDF\x01"
NETCDF_MAGICS = (b"CDF\x01", b"CDF\x02", b"\x89HDF")
INCLUDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "include")


def read_start(path, count=4):
    with open(path, "rb") as f:
        return f.read(count)


class Conversions(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="talvern-python-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.sample = os.path.join(self.dir, "sample.pp")
        shutil.copyfile(SAMPLE, self.sample)

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_each_mode_writes_a_classic_netcdf_file_beside_the_input(self):
        for mode in (0, 1, 2):
            with self.subTest(mode=mode):
                output = talvern.convert(self.sample, mode=mode)
                self.assertEqual(output, self.sample + ".nc")
                self.assertEqual(read_start(output), CLASSIC_MAGIC)
                os.remove(output)

    def test_a_path_object_gives_a_path_object(self):
        output = talvern.convert(pathlib.Path(self.sample))
        self.assertEqual(output, pathlib.Path(self.sample + ".nc"))
        self.assertTrue(output.is_file())

    def test_side_files_are_passed_through(self):
        xml = self.write("meta.xml", "<m/>\n")
        globals_file = self.write("globals.txt", "title string 1 mine\n")
        # By keyword, and by position as the first form of convert took them;
        # the plain output takes its names from the metadata file alone.
        for output in (talvern.convert(self.sample, xml=xml, globals_file=globals_file, cf=False),
                       talvern.convert(self.sample, xml, globals_file, 0, cf=False)):
            with open(output, "rb") as f:
                header = f.read(65536)
            self.assertIn(b"title", header)
            self.assertNotIn(b"air_temperature", header)

    def test_the_cf_output_is_the_default_and_its_history_records_the_call(self):
        import netCDF4
        cases = [
            ({}, "m01s16i203_mean", ""),
            ({"mode": 1, "names": "short"}, "ta_mean", ", mode=1, names='short'"),
            ({"names": "field", "output_format": "netcdf4"}, "field16",
             ", names='field', output_format='netcdf4'"),
        ]
        for options, variable, recorded in cases:
            with self.subTest(**options):
                output = talvern.convert(self.sample, **options)
                with netCDF4.Dataset(output) as ds:
                    self.assertEqual(ds.Conventions, "CF-1.8")
                    self.assertEqual(ds[variable].um_stash_source, "m01s16i203")
                    self.assertTrue(ds.history.endswith(
                        ": talvern.convert(%r%s)" % (self.sample, recorded)), ds.history)
                os.remove(output)
        with self.assertRaises(ValueError):
            talvern.convert(self.sample, cf=False, names="stash")
        with self.assertRaises(ValueError):
            talvern.convert(self.sample, names="cmip")

    def test_failures_raise_the_library_message(self):
        bad = self.write("notes.pp", "not model output\n")
        broken_xml = self.write("broken.xml", "<m><variables><oops/></variables></m>\n")
        missing = os.path.join(self.dir, "missing.pp")
        cases = [
            ("missing input", missing, {},
             "Error: Input file: %s cannot be read: No such file or directory." % missing),
            ("not a fields file", bad, {},
             "Error: Input file: %s is a text file, not a UM file." % bad),
            ("missing globals file", self.sample, {"globals_file": missing},
             "file : %s does not exist" % missing),
            ("structural XML fault", self.sample, {"xml": broken_xml},
             "Error in XML in file.\n"
             "Error: XML file: %s error in XML or file could not be opened." % broken_xml),
        ]
        for name, path, options, message in cases:
            with self.subTest(name):
                with self.assertRaises(talvern.ConversionError) as caught:
                    talvern.convert(path, **options)
                self.assertEqual(caught.exception.message, message)
                self.assertEqual(str(caught.exception), message)
                self.assertEqual(caught.exception.path, path)
                self.assertFalse(os.path.exists(path + ".nc"))

    def test_standard_error_is_given_back_after_a_failure(self):
        before = os.fstat(2)
        with self.assertRaises(talvern.ConversionError):
            talvern.convert(os.path.join(self.dir, "missing.pp"))
        after = os.fstat(2)
        self.assertEqual((before.st_dev, before.st_ino), (after.st_dev, after.st_ino))

    def test_an_output_path_is_written_and_returned_as_given(self):
        for output in (os.path.join(self.dir, "out.nc"), pathlib.Path(self.dir, "o.nc")):
            with self.subTest(output=type(output).__name__):
                self.assertEqual(talvern.convert(self.sample, output=output), output)
                self.assertEqual(read_start(output), CLASSIC_MAGIC)
        self.assertFalse(os.path.exists(self.sample + ".nc"))

    def test_every_format_and_option_reaches_a_conversion(self):
        cases = [{"output_format": name} for name in talvern.FORMATS if name != "zarr"]
        cases += [{"output_format": "netcdf4", "deflate": 0},
                  {"output_format": "netcdf4-classic", "deflate": 9},
                  {"cf": True}, {"land_mask": self.sample}]
        for options in cases:
            with self.subTest(**options):
                output = talvern.convert(self.sample, **options)
                self.assertIn(read_start(output), NETCDF_MAGICS)
                os.remove(output)

    def test_the_choices_of_fields_reach_a_conversion(self):
        # The sample holds 16.203, 16.202, 16.222, 8.223, 3.236 and 5.216.
        cases = [
            ({"include": [16203, "3.236"]}, {16203, 3236}),
            ({"include": "m01s05i216"}, {5216}),
            ({"exclude": ["16203", "m01s16i222", 8223, "16.202"]}, {3236, 5216}),
            ({"include": 3236, "mask_below_ground": 0.5, "float64": True}, {3236}),
        ]
        for options, codes in cases:
            with self.subTest(**{k: str(v) for k, v in options.items()}):
                output = talvern.convert(self.sample, **options)
                with netCDF4.Dataset(output) as nc:
                    written = {int(v.stash_section) * 1000 + int(v.stash_item)
                               for v in nc.variables.values() if "stash_item" in v.ncattrs()}
                self.assertEqual(written, codes)
                os.remove(output)

    def test_a_zarr_store_is_named_for_its_input_and_opens_in_xarray(self):
        import numpy
        import xarray
        netcdf = talvern.convert(self.sample, output=os.path.join(self.dir, "run.nc"),
                                 output_format="netcdf4")
        cases = [
            ("convert", lambda: talvern.convert(self.sample, output_format="zarr"),
             self.sample + ".zarr"),
            ("a path, deflated", lambda: talvern.convert(pathlib.Path(self.sample),
                                                         output_format="zarr", deflate=4),
             pathlib.Path(self.sample + ".zarr")),
            ("convert_many", lambda: talvern.convert_many([self.sample], output_format="zarr",
                                                          jobs=1)[0], self.sample + ".zarr"),
        ]
        for name, call, expected in cases:
            with self.subTest(name):
                store = call()
                self.assertEqual(store, expected)
                with xarray.open_zarr(store, consolidated=False) as opened, \
                        xarray.open_dataset(netcdf) as reference:
                    numpy.testing.assert_array_equal(opened["m01s16i203_mean"].values,
                                                     reference["m01s16i203_mean"].values)
                shutil.rmtree(store)

    def test_bad_arguments_are_refused_before_the_library_runs(self):
        cases = [
            ("unknown format", ValueError, {"output_format": "hdf5"}),
            ("format by number", TypeError, {"output_format": 2}),
            ("deflate above 9", ValueError, {"output_format": "netcdf4", "deflate": 10}),
            ("deflate below 0", ValueError, {"output_format": "netcdf4", "deflate": -1}),
            ("deflate as bool", TypeError, {"output_format": "netcdf4", "deflate": True}),
            ("deflate of a classic file", ValueError, {"deflate": 4}),
            ("cf not a bool", TypeError, {"cf": 1}),
            ("land_mask not a path", TypeError, {"land_mask": 5}),
            ("output not a path", TypeError, {"output": 3}),
            ("empty output", ValueError, {"output": ""}),
            ("xml not a path", TypeError, {"xml": ["m.xml"]}),
            ("include of no code", ValueError, {"include": "temperature"}),
            ("include of an item 0", ValueError, {"include": 3000}),
            ("include of a model 0", ValueError, {"include": "m00s03i236"}),
            ("include as a float", TypeError, {"include": 3.236}),
            ("exclude of a bool", TypeError, {"exclude": [True]}),
            ("code both included and excluded", ValueError,
             {"include": "3.236", "exclude": ["m01s03i236"]}),
            ("threshold of 1", ValueError, {"mask_below_ground": 1}),
            ("negative threshold", ValueError, {"mask_below_ground": -0.5}),
            ("threshold as text", TypeError, {"mask_below_ground": "0.5"}),
            ("float64 not a bool", TypeError, {"float64": 1}),
            ("float64 of packed values", ValueError, {"float64": True, "mode": 1}),
        ]
        for name, error, options in cases:
            with self.subTest(name):
                with self.assertRaises(error):
                    talvern.convert(self.sample, **options)
        with self.assertRaises(TypeError):
            talvern.convert(None)
        self.assertFalse(os.path.exists(self.sample + ".nc"))

    def test_bad_modes_are_refused_before_the_library_runs(self):
        for mode in (3, -1, 1.0, True, "1"):
            with self.subTest(mode=mode):
                with self.assertRaises(ValueError):
                    talvern.convert(self.sample, mode=mode)
        self.assertFalse(os.path.exists(self.sample + ".nc"))


LAYOUT_PROGRAM = r"""
#include <stddef.h>
#include <stdio.h>
#include <talvern.h>
#define MEMBER(m) printf("%s %zu\n", #m, offsetof(struct talvern_options, m))
int main(void) {
  printf("size %zu\n", sizeof(struct talvern_options));
  MEMBER(struct_size); MEMBER(land_mask_path); MEMBER(input_paths); MEMBER(input_count);
  MEMBER(keep_going); MEMBER(cf); MEMBER(format); MEMBER(deflate); MEMBER(history);
  MEMBER(progress); MEMBER(progress_context); MEMBER(names); MEMBER(threads);
  MEMBER(include_codes); MEMBER(include_count); MEMBER(exclude_codes); MEMBER(exclude_count);
  MEMBER(mask_below_ground); MEMBER(below_ground_threshold); MEMBER(float64);
  return 0;
}
"""


class OptionsLayout(unittest.TestCase):
    def test_the_module_lays_out_the_options_as_the_header_does(self):
        directory = tempfile.mkdtemp(prefix="talvern-layout-")
        self.addCleanup(shutil.rmtree, directory)
        source = os.path.join(directory, "layout.c")
        with open(source, "w") as f:
            f.write(LAYOUT_PROGRAM)
        program = os.path.join(directory, "layout")
        built = subprocess.run(["cc", "-I", INCLUDE, source, "-o", program],
                               capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stderr)
        printed = subprocess.run([program], capture_output=True, text=True, check=True).stdout
        expected = dict(line.split() for line in printed.splitlines())
        mirrored = {"size": str(ctypes.sizeof(talvern._library._Options))}
        for name, _ in talvern._library._Options._fields_:
            mirrored[name] = str(getattr(talvern._library._Options, name).offset)
        self.assertEqual(mirrored, expected)


def run_python(code, **environment):
    """Runs code in a fresh interpreter with only the given TALVERN_ settings."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("TALVERN_")}
    env.update(environment)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)


class Discovery(unittest.TestCase):
    def test_finds_the_library_and_the_bundled_files_beside_itself(self):
        result = run_python("import talvern; print(talvern.library_path()); "
                            "print(talvern.bundled_directory())")
        self.assertEqual(result.returncode, 0, result.stderr)
        library, data = result.stdout.split()
        binary = os.path.realpath(os.environ["TALVERN_BINARY_DIR"])
        self.assertEqual(os.path.dirname(os.path.realpath(library)), binary)
        self.assertEqual(os.path.realpath(data), os.path.join(binary, "share", "talvern"))

    def test_a_library_named_in_the_environment_must_load(self):
        result = run_python("import talvern; talvern.convert('x.pp')",
                            TALVERN_LIBRARY="/nonexistent/libtalvern.so")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("TALVERN_LIBRARY", result.stderr)


class Errors(unittest.TestCase):
    def test_every_error_is_a_talvern_error_and_the_type_callers_caught_before(self):
        missing = "/nonexistent/libtalvern.so"
        code = ("import pickle, sys, talvern\n"
                "try:\n"
                "    talvern.%s\n"
                "except talvern.TalvernError as error:\n"
                "    again = pickle.loads(pickle.dumps(error))\n"
                "    print(type(again).__name__, isinstance(again, %s), again.path == %r,\n"
                "          again.cause is not None, again.message == str(error))\n")
        cases = [
            ("library_path()", "OSError", missing, {"TALVERN_LIBRARY": missing},
             "LibraryNotFoundError True True True True"),
            ("bundled_directory()", "FileNotFoundError", None,
             {"TALVERN_DATA_DIR": "/nonexistent", "TALVERN_LIBRARY": missing},
             "BundledFilesNotFoundError True True False True"),
            ("convert('/nonexistent/x.pp')", "RuntimeError", "/nonexistent/x.pp", {},
             "ConversionError True True False True"),
        ]
        for call, builtin, path, environment, expected in cases:
            with self.subTest(call):
                if call.startswith("bundled"):
                    # The bundled files beside the module itself must not be found either.
                    environment = dict(environment, PYTHONPATH=self.lone_package())
                result = run_python(code % (call, builtin, path), **environment)
                self.assertEqual(result.stdout.strip(), expected, result.stderr)

    def lone_package(self):
        """A copy of the package in a directory of its own, with nothing beside it."""
        directory = tempfile.mkdtemp(prefix="talvern-lone-")
        self.addCleanup(shutil.rmtree, directory)
        shutil.copytree(os.path.dirname(talvern.__file__), os.path.join(directory, "talvern"))
        return directory

    def test_a_refused_argument_is_a_talvern_error_and_a_value_or_type_error(self):
        calls = [
            (talvern.ArgumentValueError, ValueError, lambda: talvern.convert("run.pp", mode=7)),
            (talvern.ArgumentValueError, ValueError,
             lambda: talvern.merge([], "out.nc")),
            (talvern.ArgumentTypeError, TypeError,
             lambda: talvern.convert_many("run.pp")),
            (talvern.ArgumentTypeError, TypeError, lambda: talvern.convert(3)),
        ]
        for error, builtin, call in calls:
            with self.subTest(error=error.__name__):
                with self.assertRaises(error) as caught:
                    call()
                self.assertIsInstance(caught.exception, builtin)
                self.assertIsInstance(caught.exception, talvern.TalvernError)
                self.assertEqual(caught.exception.message, str(caught.exception))

    def test_a_conversion_error_without_a_message_says_so(self):
        error = talvern.ConversionError("run.pp", "")
        self.assertEqual(error.message, "")
        self.assertIn("conversion of run.pp failed without a message", str(error))
        self.assertEqual((error.path, error.cause), ("run.pp", None))


if __name__ == "__main__":
    unittest.main()
