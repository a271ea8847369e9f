"""Converts UM fields files into CF netCDF files with the talvern library,
and opens them in xarray.

    import talvern
    talvern.convert("run.pp")                      # writes run.pp.nc (CF), returns its path
    talvern.convert("run.pp", output="out/run.nc", mode=1, output_format="netcdf4")
    talvern.convert_many(paths, output_dir="nc")   # one result per path, in local processes
    talvern.convert_many(paths, client=client)     # one task per file on a Dask cluster
    talvern.merge(paths, "run.nc")                 # the files of a run as one output
    ds = talvern.open_dataset("run.pp")            # an xarray Dataset, read lazily
    ds = xarray.open_dataset("run.pp", engine="talvern")

Every error the package raises for a file is a TalvernError (see
talvern.errors); a failed conversion is a ConversionError holding the
library's lines. Bad arguments raise ArgumentValueError (a ValueError) or
ArgumentTypeError (a TypeError), before anything is converted.
"""

from typing import Any

from talvern._api import convert, merge
from talvern._library import bundled_directory, library_path
from talvern._options import DEFAULT_NAMES, FORMATS, MODES, NAMES
from talvern.parallel import convert_many
from talvern.errors import (ArgumentTypeError, ArgumentValueError, BundledFilesNotFoundError,
                            ConversionError, LibraryNotFoundError, TalvernError)

__version__ = "0.1.0"

__all__ = ["convert", "convert_many", "merge", "open_dataset", "library_path",
           "bundled_directory", "MODES", "FORMATS", "NAMES", "DEFAULT_NAMES", "TalvernError",
           "ConversionError", "LibraryNotFoundError", "BundledFilesNotFoundError",
           "ArgumentValueError", "ArgumentTypeError", "__version__"]


def open_dataset(path: Any, **options: Any) -> Any:
    """The model output at path as an xarray Dataset, its values read one
    field at a time as they are asked for; see talvern.xarray_backend."""
    # xarray is imported only here: the package converts without it.
    from talvern.xarray_backend import open_dataset as open_with_xarray
    return open_with_xarray(path, **options)
