"""The converted sample, in all three modes, read by the tools people use:
xarray with CF decoding, ncdump, cdo and ncks. Values are compared with the
fields as stored in the input file, read here on their own."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import xarray as xr
import cftime

PROGRAM = os.environ["TALVERN_PROGRAM"]
SAMPLE = os.environ["TALVERN_SAMPLE"]
RIM = 5

# The sample's variables: name, STASH code, number of levels, grid number.
VARIABLES = [
    ("field16", 16203, 4, 0),
    ("field1", 16202, 4, 0),
    ("field8", 16222, 1, 0),
    ("field122", 8223, 4, 0),
    ("field16_1", 3236, 1, 1),
    ("field90", 5216, 1, 1),
]
MONTHS = 3


def read_fields(path):
    """The fields of a fields file by STASH code, in lookup order, as float
    arrays with missing points as NaN."""
    words = np.fromfile(path, dtype="<i4")
    start, length, declared = words[149], words[150], words[151]
    lookup = words[start - 1:start - 1 + declared * length].reshape(declared, length)
    fields = {}
    for entry in lookup:
        if entry[22] < 0:  # LBFC: the first entry not in use ends the table
            break
        rows, columns, begin = entry[17], entry[18], entry[28]
        data = words[begin:begin + rows * columns].view("<f4").reshape(rows, columns)
        missing = entry[62:63].view("<f4")[0]
        fields.setdefault(int(entry[41]), []).append(np.where(data == missing, np.nan, data))
    return fields


def block_means(values):
    """Means of the 3 x 3 blocks inside the rim of the last two axes."""
    rows = (values.shape[-2] - 2 * RIM) // 3
    columns = (values.shape[-1] - 2 * RIM) // 3
    inner = values[..., RIM:RIM + 3 * rows, RIM:RIM + 3 * columns].astype(np.float64)
    blocks = inner.reshape(values.shape[:-2] + (rows, 3, columns, 3))
    with np.errstate(invalid="ignore"):
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            return np.nanmean(blocks, axis=(-3, -1))


def run_tool(*command):
    if shutil.which(command[0]) is None:
        raise AssertionError("%s is not installed; scripts/install-deps.sh installs it"
                             % command[0])
    return subprocess.run(command, capture_output=True, text=True)


class ConvertedSample(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="talvern-interop-")
        cls.outputs = {}
        for mode in (0, 1, 2):
            path = os.path.join(cls.dir, "sample-mode%d.pp" % mode)
            shutil.copyfile(SAMPLE, path)
            result = subprocess.run([PROGRAM, "convert", "--quiet", "--plain", "--mode", str(mode),
                                     path],
                                    capture_output=True, text=True)
            if result.returncode != 0:
                raise AssertionError("conversion in mode %d failed: %s" % (mode, result.stderr))
            cls.outputs[mode] = path + ".nc"
        fields = read_fields(SAMPLE)
        cls.expected = {}
        for name, stash, levels, _ in VARIABLES:
            stack = np.stack(fields[stash])
            cls.expected[name] = stack.reshape((MONTHS, levels) + stack.shape[-2:])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def open(self, mode):
        return xr.open_dataset(self.outputs[mode])  # CF decoding is the default

    def test_times_decode_in_the_360_day_calendar_at_the_middle_of_each_month(self):
        for mode in (0, 1, 2):
            with self.subTest(mode=mode), self.open(mode) as ds:
                self.assertEqual(ds.time0.encoding["calendar"], "360_day")
                expected = [cftime.Datetime360Day(1978, month, 16) for month in (9, 10, 11)]
                self.assertEqual(list(ds.time0.values), expected)

    def test_float_output_holds_the_input_values_with_missing_points_masked(self):
        with self.open(0) as ds:
            for name, _, _, _ in VARIABLES:
                with self.subTest(name):
                    np.testing.assert_array_equal(ds[name].values, self.expected[name])
            self.assertTrue(np.isnan(ds.field122.values).any(), "soil moisture is missing at sea")
            self.assertEqual(ds.field16.attrs["standard_name"], "air_temperature")
            self.assertEqual(ds.field16.attrs["units"], "K")

    def check_packed(self, mode, expected_of):
        with self.open(mode) as ds:
            for name, _, _, _ in VARIABLES:
                with self.subTest(mode=mode, variable=name):
                    variable = ds[name]
                    self.assertEqual(variable.encoding["dtype"], np.dtype("int16"))
                    step = float(variable.encoding["scale_factor"])
                    decoded = variable.values.astype(np.float64)
                    expected = expected_of(self.expected[name])
                    self.assertEqual(decoded.shape, expected.shape)
                    np.testing.assert_array_equal(np.isnan(decoded), np.isnan(expected))
                    error = np.nanmax(np.abs(decoded - expected))
                    self.assertLessEqual(error, step * 1.001 + 1e-6 * np.nanmax(np.abs(expected)))

    def test_trimmed_packed_output_decodes_close_to_the_input(self):
        self.check_packed(1, lambda v: v[..., RIM:-RIM, RIM:-RIM].astype(np.float64))

    def test_block_packed_output_decodes_close_to_the_block_means(self):
        self.check_packed(2, block_means)

    def test_packed_layouts_keep_the_coordinates_of_the_points_they_show(self):
        with self.open(0) as full, self.open(1) as trimmed, self.open(2) as block:
            for axis in ("latitude0", "longitude0", "latitude1", "longitude1"):
                with self.subTest(axis):
                    values = full[axis].values
                    np.testing.assert_array_equal(trimmed[axis].values, values[RIM:-RIM])
                    blocks = (values.size - 2 * RIM) // 3
                    np.testing.assert_array_equal(block[axis].values,
                                                  values[RIM + 1::3][:blocks])

    def test_rotated_grid_carries_true_coordinates_and_its_grid_mapping(self):
        with self.open(0) as ds:
            variable = ds.field16_1
            self.assertIn("global_latitude1", variable.coords)
            self.assertIn("global_longitude1", variable.coords)
            self.assertEqual(ds[variable.attrs["grid_mapping"]].attrs["grid_mapping_name"],
                             "rotated_latitude_longitude")
            latitudes = variable.coords["global_latitude1"].values
            self.assertTrue(35 < latitudes.min() < latitudes.max() < 65)

    def test_ncdump_reads_the_header(self):
        for mode in (0, 1, 2):
            with self.subTest(mode=mode):
                result = run_tool("ncdump", "-h", self.outputs[mode])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout.startswith("netcdf "))
                for name, _, _, _ in VARIABLES:
                    self.assertIn(" %s(time0, z" % name, result.stdout)

    def test_cdo_sees_every_variable_its_grids_and_the_calendar(self):
        for mode in (0, 1, 2):
            with self.subTest(mode=mode):
                result = run_tool("cdo", "-s", "sinfon", self.outputs[mode])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNotIn("Warning", result.stdout + result.stderr)
                for name, _, _, _ in VARIABLES:
                    self.assertIn(": %s" % name, result.stdout)
                self.assertIn("Calendar = 360_day", result.stdout)
                self.assertIn("rotated_latitude_longitude", result.stdout)
                self.assertIn("3 steps", result.stdout)

    def test_ncks_reads_the_metadata(self):
        for mode in (0, 1, 2):
            with self.subTest(mode=mode):
                result = run_tool("ncks", "-m", self.outputs[mode])
                self.assertEqual(result.returncode, 0, result.stderr)
                for name, _, _, _ in VARIABLES:
                    self.assertIn(name, result.stdout)


if __name__ == "__main__":
    unittest.main()


class CfSample(unittest.TestCase):
    """The sample converted to the CF output, the default, through the Python
    module, as xarray and CDO users open it."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="talvern-cf-")
        cls.outputs = {}
        # The module runs in a child, which loads the sanitizer's runtime
        # first when the library was built with it.
        environment = dict(os.environ)
        preload = os.environ.get("TALVERN_TEST_PRELOAD", "")
        if preload:
            environment.update(LD_PRELOAD=preload, ASAN_OPTIONS="detect_leaks=0")
        code = ("import sys, talvern; "
                "talvern.convert(sys.argv[1], format=sys.argv[2])")
        for name in ("classic", "netcdf4"):
            path = os.path.join(cls.dir, name + ".pp")
            shutil.copyfile(SAMPLE, path)
            result = subprocess.run([sys.executable, "-c", code, path, name], env=environment,
                                    capture_output=True, text=True)
            if result.returncode != 0:
                raise AssertionError("conversion failed: " + result.stderr)
            cls.outputs[name] = path + ".nc"

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_xarray_decodes_the_bounds_and_shows_the_cell_methods(self):
        for name, path in self.outputs.items():
            with self.subTest(format=name), xr.open_dataset(path) as ds:
                bounds = ds[ds["time0"].attrs["bounds"]]
                self.assertIsInstance(bounds.values[0, 0], cftime.Datetime360Day)
                self.assertEqual([str(b) for b in bounds.values[0]],
                                 ["1978-09-01 00:00:00", "1978-10-01 00:00:00"])
                self.assertEqual(ds["m01s16i203_mean"].attrs["cell_methods"],
                                 "time0: mean (interval: 1 hours)")
                latitude_bounds = ds[ds["latitude0"].attrs["bounds"]].values
                self.assertEqual((latitude_bounds.min(), latitude_bounds.max()), (-90, 90))
                # A rotated grid: its rotated axes with their bounds and its
                # grid mapping, no true coordinates of its own.
                rotated = ds["m01s03i236_mean"]
                self.assertEqual(ds[rotated.attrs["grid_mapping"]].attrs["grid_mapping_name"],
                                 "rotated_latitude_longitude")
                self.assertNotIn("global_latitude1", ds.variables)
                self.assertEqual(rotated.dims[-2:], ("latitude1", "longitude1"))
                self.assertEqual(ds[ds["longitude1"].attrs["bounds"]].shape,
                                 ds["longitude1"].shape + (2,))

    def test_cdo_computes_areas_and_field_means_without_warnings(self):
        for variable in ("m01s16i222_mean", "m01s03i236_mean"):
            with self.subTest(variable=variable):
                one = os.path.join(self.dir, variable + ".nc")
                selected = run_tool("cdo", "-s", "selname," + variable, self.outputs["classic"],
                                    one)
                self.assertEqual(selected.returncode, 0, selected.stderr)
                for operator in ("gridarea", "fldmean"):
                    result = run_tool("cdo", "-s", operator, one,
                                      os.path.join(self.dir, variable + "_" + operator + ".nc"))
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertNotIn("arning", result.stderr + result.stdout)


def same_attribute(a, b):
    """Equal attributes, a real read from a store's JSON as a 64-bit number
    compared at the 32 bits the netCDF-4 file holds it in."""
    if isinstance(a, np.floating) or isinstance(b, np.floating):
        kind = a.dtype if isinstance(a, np.floating) else b.dtype
        return np.array_equal(np.asarray(a, dtype=kind), np.asarray(b, dtype=kind))
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        return np.array_equal(np.asarray(a), np.asarray(b))
    return a == b


class ZarrStore(unittest.TestCase):
    """The sample written as a Zarr store opens in xarray's open_zarr as the
    same Dataset as its netCDF-4 output: values, coordinates, attributes."""

    def test_open_zarr_gives_the_netcdf4_dataset(self):
        directory = tempfile.mkdtemp(prefix="talvern-zarr-")
        self.addCleanup(shutil.rmtree, directory)
        sample = os.path.join(directory, "sample.pp")
        shutil.copyfile(SAMPLE, sample)
        for options in ([], ["--mode", "1"], ["--mode", "2", "--cf"], ["--cf"]):
            with self.subTest(options=" ".join(options)):
                for form in ("netcdf4", "zarr"):
                    result = subprocess.run(
                        [PROGRAM, "convert", "--quiet", "--format", form] + options + [sample],
                        capture_output=True, text=True)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stderr, "")
                with xr.open_dataset(sample + ".nc") as nc, \
                        xr.open_zarr(sample + ".zarr", consolidated=False) as store:
                    self.assertEqual(set(store.variables), set(nc.variables))
                    self.assertEqual(set(store.coords), set(nc.coords))
                    self.assertEqual(dict(store.sizes), dict(nc.sizes))
                    attributes = [("", nc.attrs, store.attrs)]
                    for name, variable in nc.variables.items():
                        other = store[name]
                        self.assertEqual(other.dims, variable.dims, name)
                        # A character (the grid mapping's) is read as text
                        # from a store, as bytes from netCDF-4.
                        if variable.dtype.kind == "S":
                            self.assertEqual(other.dtype.kind, "U", name)
                            self.assertEqual(other.values.tolist(),
                                             variable.values.tolist().decode(), name)
                        else:
                            self.assertEqual(other.dtype, variable.dtype, name)
                        if variable.dtype.kind in "fc":
                            self.assertTrue(np.array_equal(other.values, variable.values,
                                                           equal_nan=True), name)
                        elif variable.dtype.kind != "S":
                            self.assertTrue(np.array_equal(other.values, variable.values), name)
                        attributes.append((name, variable.attrs, other.attrs))
                    for name, expected, got in attributes:
                        # History records the second of each conversion.
                        expected = {k: v for k, v in expected.items() if k != "history"}
                        got = {k: v for k, v in got.items() if k != "history"}
                        self.assertEqual(set(got), set(expected), name)
                        for key in expected:
                            self.assertTrue(same_attribute(got[key], expected[key]),
                                            "%s:%s %r %r" % (name, key, got[key], expected[key]))
