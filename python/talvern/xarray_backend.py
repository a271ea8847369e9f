"""The xarray backend of talvern: UM fields files and PP files opened as
xarray Datasets.

    ds = xarray.open_dataset("run.pp", engine="talvern")
    ds = xarray.open_dataset("run.ff", engine="talvern", mode=1, names="short")
    ds = xarray.open_mfdataset(["a.pp", "b.pp"], engine="talvern")
    ds = talvern.open_dataset("run.pp")              # chunks={}: one Dask chunk a field

A file is converted, with the options of talvern.convert, into a netCDF file
of its own in a private directory under the system's temporary directory
(never beside the input, so a read-only directory is no obstacle), and that
file is opened lazily by xarray's netCDF4 backend: values are read as they
are asked for, and with chunks={} each Dask chunk is one field (one record
of rows by columns). The Dataset is then what opening the converted file
gives, except for its history, which records the opening call, and its
source encoding, which is the input.

The private directory and the file in it are removed when the Dataset is
closed (ds.close(), or leaving a with block), when the last of its arrays
is garbage collected, or when the interpreter ends; one left by a process
that was killed is removed by the next opening in any process of the same
user. Values not loaded before close are no longer there to read.
"""

import os
import shutil
import sys
import tempfile
import weakref
from typing import Any, Dict, Iterable, Optional

import xarray
from xarray.backends import BackendEntrypoint
from xarray.backends.netCDF4_ import NETCDF4_PYTHON_LOCK, NetCDF4BackendEntrypoint

from talvern import _child, _options
from talvern._keywords import with_current_names
from talvern.errors import ArgumentTypeError, ConversionError

__all__ = ["TalvernBackendEntrypoint", "open_dataset", "CONVERSION_OPTIONS"]

# The options of talvern.convert that the backend passes on: what the
# Dataset holds. The output's format and compression are the backend's
# own concern, and its path is private.
CONVERSION_OPTIONS = ("xml", "globals_file", "mode", "land_mask", "cf", "names", "include",
                      "exclude", "mask_below_ground", "float64")

# The private directories: this prefix, then the creating process's id.
_PREFIX = "talvern-xarray-"

# The first bytes of the forms the library reads: a PP file's first record
# marker (the 64 words of a header, 4 or 8 bytes each, either byte order),
# gzip's magic, and the fields file's first word (the data set format
# version, 15 or 20, or -32768 in the library's own form) in 32 or 64 bits.
_PP_MARKERS = tuple(n.to_bytes(4, order) for n in (256, 512) for order in ("big", "little"))
_FIELDS_WORDS = tuple(n.to_bytes(size, order, signed=True)
                      for n in (15, 20, -32768) for size in (4, 8) for order in ("big", "little"))
_GZIP_MAGIC = b"\x1f\x8b"
_EXTENSIONS = (".pp", ".ff", ".um", ".pp.gz", ".ff.gz", ".um.gz")


def _process_alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def _remove_abandoned_directories(parent: str) -> None:
    """Removes the private directories under parent that this user's
    processes made and that outlived them (a process killed with its
    Dataset open)."""
    try:
        names = os.listdir(parent)
    except OSError:
        return
    for name in names:
        if not name.startswith(_PREFIX):
            continue
        pid_text = name[len(_PREFIX):].split("-", 1)[0]
        if not pid_text.isdigit() or _process_alive(int(pid_text)):
            continue
        path = os.path.join(parent, name)
        try:
            if os.lstat(path).st_uid != os.getuid():
                continue
        except OSError:
            continue
        shutil.rmtree(path, ignore_errors=True)


def _checked_options(options: Dict[str, Any]) -> Dict[str, Any]:
    """options under their names now; TypeError for an option the backend
    does not know."""
    given = with_current_names(options, "open_dataset", stacklevel=6)
    unknown = sorted(set(given) - set(CONVERSION_OPTIONS))
    if unknown:
        raise ArgumentTypeError("the talvern engine takes the options %s, not %s"
                                % (", ".join(CONVERSION_OPTIONS), ", ".join(unknown)))
    return given


def _history(path: Any, options: Dict[str, Any]) -> str:
    return "talvern.open_dataset(%s%s)" % (_options._value_text(path),
                                           _options._options_text(options))


def _field_chunks(dataset: xarray.Dataset) -> None:
    """Marks the chunks xarray takes for chunks={}: one field a chunk, each
    data variable whole along its last two dimensions (a field's rows and
    columns) and one step along every other."""
    for variable in dataset.data_vars.values():
        if variable.ndim >= 2:
            sizes = dict(zip(variable.dims, variable.shape))
            chunks = {dim: 1 for dim in variable.dims[:-2]}
            chunks.update({dim: sizes[dim] for dim in variable.dims[-2:]})
            variable.encoding["preferred_chunks"] = chunks


def _open(path: Any, drop_variables: Optional[Iterable[str]], decoding: Dict[str, Any],
          options: Dict[str, Any]) -> xarray.Dataset:
    input_text = _options._check_path(path, "path")
    given = _checked_options(options)
    settings = _options._settings(**given)
    settings["history"] = _history(path, given)
    parent = tempfile.gettempdir()
    _remove_abandoned_directories(parent)
    directory = tempfile.mkdtemp(prefix="%s%d-" % (_PREFIX, os.getpid()), dir=parent)
    try:
        output = os.path.join(directory, "converted.nc")
        # The conversion runs in the package's helper child, but where the
        # process cannot start one it runs here, through the netCDF library
        # that xarray's netCDF4 engine reads other files with in this process
        # (Dask's threads, open_mfdataset(parallel=True)): it is not
        # thread-safe, so a conversion holds xarray's lock on it.
        with NETCDF4_PYTHON_LOCK:
            succeeded, message = _child._convert_isolated(input_text, output, settings)
        if not succeeded:
            raise ConversionError(os.fspath(path), message.strip())
        if message:
            sys.stderr.write(message)
        dataset = NetCDF4BackendEntrypoint().open_dataset(
            output, drop_variables=drop_variables, **decoding)
    except BaseException:
        shutil.rmtree(directory, ignore_errors=True)
        raise
    # Every lazily read array (of this Dataset and of those made from it)
    # holds the file's store, and the store its file manager: the directory
    # goes with the last of them, at exit, or at close, whichever is first.
    close_store = dataset._close
    manager = getattr(getattr(close_store, "__self__", None), "_manager", None)
    removal = weakref.finalize(dataset if manager is None else manager, shutil.rmtree,
                               directory, ignore_errors=True)

    def close() -> None:
        try:
            if close_store is not None:
                close_store()
        finally:
            removal()

    dataset.set_close(close)
    dataset.encoding["source"] = input_text
    _field_chunks(dataset)
    return dataset


class TalvernBackendEntrypoint(BackendEntrypoint):
    """xarray.open_dataset(path, engine="talvern", **options): the model
    output at path converted by talvern, with the options of
    talvern.convert named in CONVERSION_OPTIONS, and opened lazily."""

    description = "Open UM fields files and PP files, converted to CF by talvern"
    url = "https://example.invalid/talvern"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "mask_and_scale",
                               "decode_times", "concat_characters", "decode_coords",
                               "use_cftime", "decode_timedelta") + CONVERSION_OPTIONS

    def open_dataset(self, filename_or_obj: Any, *, drop_variables: Optional[Iterable[str]] = None,
                     mask_and_scale: bool = True, decode_times: bool = True,
                     concat_characters: bool = True, decode_coords: Any = True,
                     use_cftime: Optional[bool] = None, decode_timedelta: Optional[bool] = None,
                     **options: Any) -> xarray.Dataset:
        decoding = {"mask_and_scale": mask_and_scale, "decode_times": decode_times,
                    "concat_characters": concat_characters, "decode_coords": decode_coords,
                    "use_cftime": use_cftime, "decode_timedelta": decode_timedelta}
        return _open(filename_or_obj, drop_variables, decoding, options)

    def guess_can_open(self, filename_or_obj: Any) -> bool:
        """Whether filename_or_obj is a path to a file that starts as the
        forms the library reads do (or is named so, for a gzip)."""
        try:
            path = os.fsdecode(os.fspath(filename_or_obj))
            with open(path, "rb") as f:
                start = f.read(8)
        except (TypeError, OSError, ValueError):
            return False
        if start[:2] == _GZIP_MAGIC:
            return path.lower().endswith(_EXTENSIONS)
        return start[:4] in _PP_MARKERS or start in _FIELDS_WORDS or start[:4] in _FIELDS_WORDS


def open_dataset(path: Any, *, chunks: Any = None, **options: Any) -> xarray.Dataset:
    """xarray.open_dataset(path, engine="talvern", chunks=chunks, **options),
    chunks={} by default: one Dask chunk a field."""
    return xarray.open_dataset(path, engine="talvern", chunks={} if chunks is None else chunks,
                               **options)

