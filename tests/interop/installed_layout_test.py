"""cmake --install into a fresh prefix, then the installed program, a C
program built with pkg-config and the installed Python module each convert
the installed sample, finding the library and the bundled files on their own;
the installed package's xarray engine is found through its metadata, which
pip install writes alike from the source tree."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BINARY_DIR = os.environ["TALVERN_BINARY_DIR"]
LIBDIR = os.environ["TALVERN_INSTALL_LIBDIR"]
PYTHON_DIR = os.environ["TALVERN_PYTHON_INSTALL_DIR"]
SOURCE_DIR = os.environ["TALVERN_PYTHON_SOURCE_DIR"]
VERSION = os.environ["TALVERN_VERSION"]
# The sanitizer's runtime, when the library was built with it: a program
# that is not itself built with the sanitizer must load it first.
PRELOAD = os.environ.get("TALVERN_TEST_PRELOAD", "")

C_PROGRAM = r"""
#include <stdio.h>
#include <talvern.h>
int main(int argc, char** argv) {
  if (argc != 4) return 2;
  int result = talvern(argv[1], argv[2], argv[3], 1);
  printf("talvern returned %d\n", result);
  return result;
}
"""

# The README's example: the side files from pkg-config's datadir, and the
# library found at run time through the RPATH given at link time.
README_C_PROGRAM = r"""
#include <stdio.h>
#include <talvern.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  struct talvern_options options;
  talvern_options_init(&options);
  options.cf = 1;
  return talvern_convert(argv[1], NULL, TALVERN_DATA "/metadata.xml",
                         TALVERN_DATA "/global_attributes.txt", 0, &options);
}
"""


def clean_environment(**extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("TALVERN_") and k not in ("LD_LIBRARY_PATH", "PYTHONPATH",
                                                         "LD_PRELOAD", "PKG_CONFIG_PATH")}
    env.update(extra)
    return env


def run(command, **extra):
    return subprocess.run(command, env=clean_environment(**extra), capture_output=True, text=True)


class InstalledLayout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="talvern-install-")
        cls.prefix = os.path.join(cls.root, "prefix")
        result = subprocess.run(["cmake", "--install", BINARY_DIR, "--prefix", cls.prefix],
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise AssertionError("cmake --install failed: " + result.stdout + result.stderr)
        cls.share = os.path.join(cls.prefix, "share", "talvern")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def work_copy_of_sample(self, name):
        directory = tempfile.mkdtemp(dir=self.root)
        path = os.path.join(directory, name)
        shutil.copyfile(os.path.join(self.share, "examples", "sample.pp"), path)
        return path

    def test_everything_is_in_its_usual_place(self):
        for relative in ["bin/talvern", LIBDIR + "/libtalvern.so", LIBDIR + "/libtalvern.so.0",
                         LIBDIR + "/pkgconfig/talvern.pc", "include/talvern.h",
                         "share/talvern/metadata.xml", "share/talvern/global_attributes.txt",
                         "share/talvern/examples/sample.pp", "share/man/man1/talvern.1",
                         PYTHON_DIR + "/talvern/__init__.py",
                         PYTHON_DIR + "/talvern/py.typed"]:
            with self.subTest(relative):
                self.assertTrue(os.path.isfile(os.path.join(self.prefix, relative)))

    def test_installed_program_finds_its_library_and_files_beside_itself(self):
        sample = self.work_copy_of_sample("run.pp")
        program = os.path.join(self.prefix, "bin", "talvern")
        result = run([program, "convert", sample], LD_PRELOAD=PRELOAD)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.isfile(sample + ".nc"))
        dynamic = subprocess.run(["readelf", "-d", program], capture_output=True, text=True)
        self.assertIn("[$ORIGIN/../%s]" % LIBDIR, dynamic.stdout)

    def test_installed_program_finds_the_installed_module_for_a_scheduler(self):
        sample = self.work_copy_of_sample("cluster.pp")
        missing = os.path.join(os.path.dirname(sample), "scheduler.json")
        program = os.path.join(self.prefix, "bin", "talvern")
        result = run([program, "convert", "--scheduler", missing, sample], LD_PRELOAD=PRELOAD,
                     ASAN_OPTIONS="detect_leaks=0")
        # The module's own line, so the interpreter found it beside the program.
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stderr, "talvern convert: no scheduler at %s: not an address like "
                         "tcp://host:port and no such scheduler file\n" % missing)

    def test_a_c_program_builds_with_pkg_config_and_converts(self):
        source = os.path.join(self.root, "host.c")
        with open(source, "w") as f:
            f.write(C_PROGRAM)
        pkg_config_path = os.path.join(self.prefix, LIBDIR, "pkgconfig")
        flags = run(["pkg-config", "--cflags", "--libs", "talvern"],
                    PKG_CONFIG_PATH=pkg_config_path)
        self.assertEqual(flags.returncode, 0, flags.stderr)
        host = os.path.join(self.root, "host")
        built = run(["cc", source, "-o", host] + flags.stdout.split())
        self.assertEqual(built.returncode, 0, built.stderr)
        sample = self.work_copy_of_sample("c.pp")
        result = run([host, sample, os.path.join(self.share, "metadata.xml"),
                      os.path.join(self.share, "global_attributes.txt")],
                     LD_LIBRARY_PATH=os.path.join(self.prefix, LIBDIR), LD_PRELOAD=PRELOAD,
                     ASAN_OPTIONS="detect_leaks=0")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "talvern returned 0\n")
        with open(sample + ".nc", "rb") as f:
            self.assertEqual(f.read(4), b"CDF\x01")

    def test_the_readmes_c_example_builds_with_datadir_and_rpath_and_converts(self):
        source = os.path.join(self.root, "readme_host.c")
        with open(source, "w") as f:
            f.write(README_C_PROGRAM)
        pkg_config_path = os.path.join(self.prefix, LIBDIR, "pkgconfig")

        def pkg_config(*args):
            result = run(["pkg-config"] + list(args) + ["talvern"],
                         PKG_CONFIG_PATH=pkg_config_path)
            self.assertEqual(result.returncode, 0, result.stderr)
            return result.stdout.strip()

        data = pkg_config("--variable=datadir")
        self.assertEqual(os.path.realpath(data), os.path.realpath(self.share))
        host = os.path.join(self.root, "readme_host")
        built = run(["cc", source, '-DTALVERN_DATA="%s"' % data, "-o", host,
                     "-Wl,-rpath," + pkg_config("--variable=libdir")]
                    + pkg_config("--cflags", "--libs").split())
        self.assertEqual(built.returncode, 0, built.stderr)
        sample = self.work_copy_of_sample("readme.pp")
        # No LD_LIBRARY_PATH: the RPATH alone finds the library.
        result = run([host, sample], LD_PRELOAD=PRELOAD, ASAN_OPTIONS="detect_leaks=0")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(sample + ".nc", "rb") as f:
            self.assertEqual(f.read(3), b"CDF")

    def test_installed_python_module_finds_the_installed_library_and_files(self):
        sample = self.work_copy_of_sample("py.pp")
        code = ("import talvern, sys; print(talvern.library_path()); "
                "print(talvern.bundled_directory()); print(talvern.convert(sys.argv[1]))")
        result = run([sys.executable, "-c", code, sample],
                     PYTHONPATH=os.path.join(self.prefix, PYTHON_DIR), LD_PRELOAD=PRELOAD,
                     ASAN_OPTIONS="detect_leaks=0")
        self.assertEqual(result.returncode, 0, result.stderr)
        library, data, output = result.stdout.split()
        self.assertEqual(os.path.dirname(library), os.path.join(self.prefix, LIBDIR))
        self.assertEqual(data, self.share)
        self.assertEqual(output, sample + ".nc")

    def test_the_installed_xarray_engine_is_found_on_the_prefix_path_alone(self):
        sample = self.work_copy_of_sample("engine.pp")
        code = ("import sys, xarray; import talvern; "
                "print(type(xarray.backends.list_engines()['talvern']).__module__); "
                "ds = xarray.open_dataset(sys.argv[1], engine='talvern'); "
                "print(talvern.__file__); print(float(ds['m01s16i203_mean'].sum()))")
        result = run([sys.executable, "-c", code, sample],
                     PYTHONPATH=os.path.join(self.prefix, PYTHON_DIR), LD_PRELOAD=PRELOAD,
                     ASAN_OPTIONS="detect_leaks=0")
        self.assertEqual(result.returncode, 0, result.stderr)
        module, package, _ = result.stdout.split("\n", 2)
        self.assertEqual(module, "talvern.xarray_backend")
        self.assertTrue(package.startswith(os.path.join(self.prefix, PYTHON_DIR)), package)

    def test_pip_installs_the_package_with_the_metadata_cmake_installs(self):
        # From a copy: the build writes its own files beside the sources.
        source = shutil.copytree(os.path.join(SOURCE_DIR), os.path.join(self.root, "source"))
        target = os.path.join(self.root, "pip-target")
        result = run([sys.executable, "-m", "pip", "install", "--no-build-isolation",
                      "--no-index", "--no-deps", "--quiet", "--target", target, source],
                     PIP_DISABLE_PIP_VERSION_CHECK="1")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        code = ("import importlib.metadata as m; d = m.distribution('talvern'); "
                "print(d.version); print(sorted((e.group, e.name, e.value) "
                "for e in d.entry_points))")
        metadata = {}
        for where in (target, os.path.join(self.prefix, PYTHON_DIR)):
            found = run([sys.executable, "-c", code], PYTHONPATH=where)
            self.assertEqual(found.returncode, 0, found.stderr)
            metadata[where] = found.stdout
        pip_metadata, cmake_metadata = metadata.values()
        self.assertEqual(pip_metadata, cmake_metadata)
        self.assertTrue(pip_metadata.startswith(VERSION + "\n"), pip_metadata)
        self.assertIn("('xarray.backends', 'talvern', 'talvern.xarray_backend:"
                      "TalvernBackendEntrypoint')", pip_metadata)
        for name in ("__init__.py", "py.typed", "xarray_backend.py", "_scheduler.py"):
            self.assertTrue(os.path.isfile(os.path.join(target, "talvern", name)), name)


if __name__ == "__main__":
    unittest.main()
