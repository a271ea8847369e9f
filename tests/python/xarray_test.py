"""The xarray engine: every form the library reads opened as the converted
file opens, lazily and in Dask chunks of one field, found through the
package's entry point, and leaving no temporary file behind."""

import gc
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import dask
import distributed
import numpy
import xarray

import talvern
import talvern.xarray_backend

SAMPLE = os.environ["TALVERN_SAMPLE"]
FIXTURES = os.environ["TALVERN_FIXTURES"]


def without_history(dataset):
    copy = dataset.copy()
    copy.attrs.pop("history", None)
    return copy


class Workspace(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="talvern-xarray-test-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.inputs = os.path.join(self.dir, "inputs")
        os.mkdir(self.inputs)
        subprocess.run([FIXTURES, self.inputs], check=True)
        shutil.copyfile(SAMPLE, os.path.join(self.inputs, "sample.pp"))
        # The engine's private directories go here, where the test sees them.
        self.scratch = os.path.join(self.dir, "scratch")
        os.mkdir(self.scratch)
        saved, tempfile.tempdir = tempfile.tempdir, self.scratch
        self.addCleanup(setattr, tempfile, "tempdir", saved)
        self.converted = os.path.join(self.dir, "converted")
        os.mkdir(self.converted)

    def input(self, name):
        return os.path.join(self.inputs, name)

    def convert(self, name, **options):
        output = os.path.join(self.converted, name + ".%d.nc" % len(os.listdir(self.converted)))
        return talvern.convert(self.input(name), output=output, **options)

    def scratch_left(self):
        """The engine's private directories in the scratch directory."""
        gc.collect()
        return [n for n in os.listdir(self.scratch) if n.startswith("talvern-xarray-")]


FORMS = ["sample.pp", "model.pp", "model.ff", "model.ff.gz"]


class OpensAsTheConvertedFile(Workspace):
    def test_every_form_gives_the_dataset_of_its_converted_file(self):
        cases = [(name, {}) for name in FORMS]
        cases += [("model.ff", {"mode": 1, "names": "short"}), ("sample.pp", {"cf": False}),
                  ("model.pp", {"names": "field"}), ("model.ff", {"include": "m01s16i203"}),
                  ("model.ff.gz", {"exclude": [3236]}), ("model.ff", {"float64": True})]
        for name, options in cases:
            with self.subTest(name, **options):
                with xarray.open_dataset(self.convert(name, **options)) as expected, \
                        xarray.open_dataset(self.input(name), engine="talvern",
                                            **options) as opened:
                    xarray.testing.assert_identical(without_history(opened.load()),
                                                    without_history(expected.load()))
                    self.assertEqual(opened.encoding["source"], self.input(name))
                    if "float64" in options:
                        self.assertEqual(opened["m01s16i203_mean"].dtype, numpy.float64)
                    if "include" in options or "exclude" in options:
                        self.assertEqual([v for v in opened.data_vars if "3i236" in v], [])
                    if options.get("cf", True):
                        call = "talvern.open_dataset(%r%s)" % (self.input(name), "".join(
                            ", %s=%r" % item for item in options.items()))
                        self.assertTrue(opened.attrs["history"].endswith(": " + call),
                                        opened.attrs["history"])
                self.assertEqual(self.scratch_left(), [])

    def test_the_engine_is_guessed_for_the_forms_it_reads_and_only_for_them(self):
        text = os.path.join(self.dir, "notes.pp")
        with open(text, "w") as f:
            f.write("not model output\n")
        netcdf = self.convert("model.pp")
        backend = talvern.xarray_backend.TalvernBackendEntrypoint()
        for path, expected in [(self.input(n), True) for n in FORMS] + [
                (netcdf, False), (text, False), (os.path.join(self.dir, "missing.pp"), False)]:
            with self.subTest(os.path.basename(path)):
                self.assertEqual(backend.guess_can_open(path), expected)
        with xarray.open_dataset(self.input("model.ff")) as guessed:
            self.assertIn("m01s16i203_mean", guessed)
        with xarray.open_dataset(netcdf) as plain_netcdf:
            self.assertNotIn("talvern.open_dataset", plain_netcdf.attrs["history"])

    def test_many_files_open_as_their_converted_files_do(self):
        names = ["model.pp", "model.ff", "model.ff.gz"]
        kwargs = {"combine": "nested", "concat_dim": "run"}
        with xarray.open_mfdataset([self.convert(n) for n in names], **kwargs) as expected, \
                xarray.open_mfdataset([self.input(n) for n in names], engine="talvern",
                                      **kwargs) as opened:
            self.assertEqual(opened["m01s16i203_mean"].data.chunksize, (1, 1, 1, 16, 24))
            xarray.testing.assert_identical(without_history(opened.load()),
                                            without_history(expected.load()))
        self.assertEqual(self.scratch_left(), [])


class Lazy(Workspace):
    def test_values_are_dask_chunks_of_one_field_read_when_asked(self):
        reference = xarray.open_dataset(self.convert("model.ff")).load()
        dataset = talvern.open_dataset(self.input("model.ff"))
        variable = dataset["m01s16i203_mean"]
        self.assertIsInstance(variable.data, dask.array.Array)
        self.assertEqual(variable.data.chunks, ((1, 1), (1, 1), (16,), (24,)))
        # Bounds and coordinates are whole.
        self.assertEqual(dataset["latitude0_bnds"].data.chunks, ((16,), (2,)))
        with dask.config.set(scheduler="threads"):
            means = variable.mean(("latitude0", "longitude0")).compute()
        numpy.testing.assert_array_equal(
            means.values, reference["m01s16i203_mean"].mean(("latitude0", "longitude0")).values)
        # Without chunks, xarray's own lazy arrays read only what is indexed.
        with xarray.open_dataset(self.input("model.ff"), engine="talvern") as lazy:
            self.assertNotIsInstance(lazy["m01s16i203_mean"].variable._data, numpy.ndarray)
            numpy.testing.assert_array_equal(lazy["m01s16i203_mean"][1, 0].values,
                                             reference["m01s16i203_mean"][1, 0].values)
        dataset.close()
        self.assertEqual(self.scratch_left(), [])

    def test_a_distributed_cluster_computes_the_fields(self):
        reference = xarray.open_dataset(self.convert("model.pp")).load()
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                      host="127.0.0.1", dashboard_address=None) as cluster, \
                distributed.Client(cluster):
            with talvern.open_dataset(self.input("model.pp")) as dataset:
                total = dataset["m01s16i203_mean"].sum("time0").compute()
        numpy.testing.assert_array_equal(total.values,
                                         reference["m01s16i203_mean"].sum("time0").values)
        self.assertEqual(self.scratch_left(), [])


class NothingLeftBehind(Workspace):
    def test_a_read_only_input_directory_is_left_as_it_was(self):
        before = sorted(os.listdir(self.inputs))
        os.chmod(self.inputs, 0o555)
        self.addCleanup(os.chmod, self.inputs, 0o755)
        with xarray.open_dataset(self.input("model.pp"), engine="talvern") as dataset:
            dataset.load()
            self.assertEqual(len(self.scratch_left()), 1)
        self.assertEqual(sorted(os.listdir(self.inputs)), before)
        self.assertEqual(self.scratch_left(), [])

    def test_every_way_a_dataset_ends_removes_its_file(self):
        def closed():
            xarray.open_dataset(self.input("model.pp"), engine="talvern").close()

        def collected():
            dataset = talvern.open_dataset(self.input("model.pp"))
            variable = dataset["m01s16i203_mean"]
            del dataset
            gc.collect()
            # An array still reads its values from the file.
            self.assertEqual(len(self.scratch_left()), 1)
            variable.load()
            del variable

        def failed():
            with self.assertRaises(talvern.ConversionError) as caught:
                xarray.open_dataset(os.path.join(self.dir, "missing.pp"), engine="talvern")
            self.assertIn("cannot be read", caught.exception.message)

        def refused():
            with self.assertRaises(ValueError):
                xarray.open_dataset(self.input("model.pp"), engine="talvern", mode=7)
            with self.assertRaises(TypeError):
                xarray.open_dataset(self.input("model.pp"), engine="talvern", deflate=4)

        for end in (closed, collected, failed, refused):
            with self.subTest(end.__name__):
                end()
                self.assertEqual(self.scratch_left(), [])

    def test_the_ended_interpreter_and_the_killed_one_leave_nothing(self):
        code = ("import os, sys, tempfile, talvern; tempfile.tempdir = sys.argv[1]; "
                "ds = talvern.open_dataset(sys.argv[2]); ds.load(); "
                "os.kill(os.getpid(), 9) if sys.argv[3] == 'kill' else None")
        for ending in ("exit", "kill"):
            with self.subTest(ending):
                result = subprocess.run([sys.executable, "-c", code, self.scratch,
                                         self.input("model.ff"), ending],
                                        capture_output=True, text=True)
                if ending == "exit":
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(self.scratch_left(), [])
                else:
                    self.assertEqual(result.returncode, -9, result.stderr)
                    self.assertEqual(len(self.scratch_left()), 1)
        # The killed process's directory goes at the next opening.
        xarray.open_dataset(self.input("model.pp"), engine="talvern").close()
        self.assertEqual(self.scratch_left(), [])


class EntryPoint(unittest.TestCase):
    def test_xarray_lists_the_engine_of_the_package_metadata(self):
        self.assertIn("talvern", xarray.backends.list_engines())
        self.assertIsInstance(xarray.backends.list_engines()["talvern"],
                              talvern.xarray_backend.TalvernBackendEntrypoint)


if __name__ == "__main__":
    unittest.main()
