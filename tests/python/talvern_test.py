"""The Python module: conversions, the library's messages as exceptions, and
how it finds the library and the bundled files."""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

import talvern

SAMPLE = os.environ["TALVERN_SAMPLE"]
CLASSIC_MAGIC = b"CDF\x01"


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
        output = talvern.convert(self.sample, xml=xml, globals=globals_file)
        with open(output, "rb") as f:
            header = f.read(65536)
        self.assertIn(b"title", header)
        self.assertNotIn(b"air_temperature", header)

    def test_failures_raise_the_library_message(self):
        bad = self.write("notes.pp", "not model output\n")
        broken_xml = self.write("broken.xml", "<m><variables><oops/></variables></m>\n")
        missing = os.path.join(self.dir, "missing.pp")
        cases = [
            ("missing input", missing, {}, "file : %s does not exist" % missing),
            ("not a fields file", bad, {},
             "Error: Input file: %s is not a valid UM file." % bad),
            ("missing globals file", self.sample, {"globals": missing},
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

    def test_bad_modes_are_refused_before_the_library_runs(self):
        for mode in (3, -1, 1.0, True, "1"):
            with self.subTest(mode=mode):
                with self.assertRaises(ValueError):
                    talvern.convert(self.sample, mode=mode)
        self.assertFalse(os.path.exists(self.sample + ".nc"))

    def test_formats_and_the_cf_option_reach_the_library(self):
        magics = {"classic": CLASSIC_MAGIC, "64bit-offset": b"CDF\x02",
                  "netcdf4": b"\x89HDF", "netcdf4-classic": b"\x89HDF"}
        for format, magic in magics.items():
            with self.subTest(format=format):
                output = talvern.convert(self.sample, format=format, cf=True, deflate=2)
                self.assertEqual(read_start(output), magic)
        with open(output, "rb") as f:
            self.assertIn(b"CF-1.8", f.read())

    def test_bad_formats_and_deflate_levels_are_refused_before_the_library_runs(self):
        for keywords in ({"format": "hdf5"}, {"deflate": 10}, {"deflate": -1},
                         {"deflate": True}, {"deflate": 1.0}):
            with self.subTest(**keywords):
                with self.assertRaises(ValueError):
                    talvern.convert(self.sample, **keywords)
        self.assertFalse(os.path.exists(self.sample + ".nc"))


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


if __name__ == "__main__":
    unittest.main()
