"""The Python module never writes an output over a file it reads, and side
files that are not regular files are refused before anything starts."""

import os
import shutil
import tempfile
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


if __name__ == "__main__":
    unittest.main()
