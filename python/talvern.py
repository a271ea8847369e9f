"""Converts UM fields files into CF netCDF files with the talvern library.

    import talvern
    talvern.convert("run.pp")                      # writes run.pp.nc, returns its path
    talvern.convert("run.pp", mode=1)              # 16-bit packed, without the 5-point rim
    talvern.convert("run.pp", xml="my.xml", globals="globals.txt")

A failed conversion raises ConversionError, whose message is what the library
wrote on standard error ("Error: Input file: run.pp is not a valid UM file.").

The library is found through $TALVERN_LIBRARY (a path to libtalvern.so), then
beside this module and in the lib directories above it (the installed and the
build layouts), then by the system's dynamic loader. The bundled metadata and
global-attributes files are found through $TALVERN_DATA_DIR, then in
share/talvern beside the library or above this module.

Only the standard library is used. Conversions run one at a time in the calling
process: the library is not thread-safe, and while it runs, file descriptor 2
is sent to a temporary file so that its message can be read back.
"""

import ctypes
import ctypes.util
import glob
import os
import pathlib
import sys
import tempfile
import threading

__all__ = ["convert", "ConversionError", "library_path", "bundled_directory", "MODES"]

MODES = {
    0: "32-bit floats on the full grid",
    1: "16-bit packed values without the 5-point rim",
    2: "16-bit packed means of 3 x 3 blocks inside the rim",
}

_LIBRARY_NAMES = ("libtalvern.so.0", "libtalvern.so")
_METADATA = "metadata.xml"
_GLOBALS = "global_attributes.txt"

_lock = threading.Lock()
_library = None
_library_path = None


class ConversionError(RuntimeError):
    """A conversion that failed; message holds the library's lines."""

    def __init__(self, path, message):
        self.path = path
        self.message = message
        super().__init__(message or "conversion of %s failed without a message "
                         "(a fields file with no field in use fails this way)" % path)


def _module_directory():
    return os.path.dirname(os.path.abspath(__file__))


def _ancestors(directory, levels=3):
    result = [directory]
    for _ in range(levels):
        parent = os.path.dirname(result[-1])
        if parent == result[-1]:
            break
        result.append(parent)
    return result


def _library_candidates():
    for base in _ancestors(_module_directory()):
        subdirectories = ["", "lib", "lib64"]
        subdirectories += [os.path.relpath(d, base)
                           for d in sorted(glob.glob(os.path.join(base, "lib", "*-linux-*")))]
        for sub in subdirectories:
            for name in _LIBRARY_NAMES:
                yield os.path.normpath(os.path.join(base, sub, name))


def _load_library():
    global _library, _library_path
    if _library is not None:
        return _library
    explicit = os.environ.get("TALVERN_LIBRARY")
    if explicit:
        candidates = [explicit]
    else:
        candidates = [p for p in _library_candidates() if os.path.isfile(p)]
    errors = []
    for candidate in candidates:
        try:
            library = ctypes.CDLL(candidate)
            _library_path = os.path.abspath(candidate)
            break
        except OSError as error:
            errors.append(str(error))
    else:
        if explicit:
            raise OSError("cannot load the talvern library named by TALVERN_LIBRARY (%s): %s"
                          % (explicit, "; ".join(errors)))
        library = None
        for name in [_LIBRARY_NAMES[0], ctypes.util.find_library("talvern")]:
            if not name:
                continue
            try:
                library = ctypes.CDLL(name)
                _library_path = name
                break
            except OSError as error:
                errors.append(str(error))
        if library is None:
            raise OSError("cannot find the talvern library (libtalvern.so); set TALVERN_LIBRARY "
                          "to its path" + (": " + "; ".join(errors) if errors else ""))
    library.talvern.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
    library.talvern.restype = ctypes.c_int
    _library = library
    return library


def library_path():
    """The path (or loader name) of the talvern library in use."""
    _load_library()
    return _library_path


def _data_candidates():
    explicit = os.environ.get("TALVERN_DATA_DIR")
    if explicit:
        yield explicit
    if _library_path and os.path.isabs(_library_path):
        library_directory = os.path.dirname(_library_path)
        for base in _ancestors(library_directory, 2):
            yield os.path.join(base, "share", "talvern")
    here = _module_directory()
    yield os.path.join(os.path.dirname(here), "data")  # the source tree
    for base in _ancestors(here):
        yield os.path.join(base, "share", "talvern")
    yield "/usr/local/share/talvern"
    yield "/usr/share/talvern"


def bundled_directory():
    """The directory of the bundled metadata.xml and global_attributes.txt."""
    try:
        _load_library()
    except OSError:
        pass
    for directory in _data_candidates():
        if (os.path.isfile(os.path.join(directory, _METADATA))
                and os.path.isfile(os.path.join(directory, _GLOBALS))):
            return os.path.normpath(directory)
    raise FileNotFoundError("cannot find the bundled %s and %s; set TALVERN_DATA_DIR or give "
                            "xml and globals" % (_METADATA, _GLOBALS))


def _call_capturing_stderr(function, *arguments):
    """Runs function with file descriptor 2 sent to a temporary file; returns
    its result and what was written there."""
    sys.stderr.flush()
    saved = os.dup(2)
    try:
        with tempfile.TemporaryFile() as capture:
            os.dup2(capture.fileno(), 2)
            try:
                result = function(*arguments)
            finally:
                os.dup2(saved, 2)
            capture.seek(0)
            text = capture.read().decode("utf-8", errors="replace")
    finally:
        os.close(saved)
    return result, text


def convert(path, xml=None, globals=None, mode=0):
    """Converts the fields file at path into path + ".nc" and returns that path.

    xml names the variable-metadata file and globals the global-attributes
    file; each defaults to the bundled one. mode is one of MODES. Raises
    ConversionError with the library's message when the conversion fails.
    """
    if isinstance(mode, bool) or not isinstance(mode, int) or mode not in MODES:
        raise ValueError("mode must be 0, 1 or 2, not %r" % (mode,))
    if xml is None or globals is None:
        directory = bundled_directory()
        xml = os.path.join(directory, _METADATA) if xml is None else xml
        globals = os.path.join(directory, _GLOBALS) if globals is None else globals
    library = _load_library()
    arguments = [os.fsencode(p) for p in (path, xml, globals)]
    with _lock:
        result, message = _call_capturing_stderr(library.talvern, *arguments, mode)
    if result != 0:
        raise ConversionError(os.fspath(path), message.strip())
    if message:
        sys.stderr.write(message)
    if isinstance(path, pathlib.PurePath):
        return path.with_name(path.name + ".nc")
    return os.fsdecode(os.fspath(path)) + ".nc"


# ---------------------------------------------------------------------------
# Merging the files of a run into one output.

_MERGE_FORMATS = {"classic": 0, "64bit-offset": 1, "netcdf4": 2, "netcdf4-classic": 3}
_MERGE_PROGRESS = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t)


class _MergeOptions(ctypes.Structure):
    """struct talvern_options of talvern.h, member for member."""
    _fields_ = [
        ("struct_size", ctypes.c_size_t),
        ("land_mask_path", ctypes.c_char_p),
        ("input_paths", ctypes.POINTER(ctypes.c_char_p)),
        ("input_count", ctypes.c_size_t),
        ("keep_going", ctypes.c_int),
        ("cf", ctypes.c_int),
        ("format", ctypes.c_int),
        ("deflate", ctypes.c_int),
        ("history", ctypes.c_char_p),
        ("progress", _MERGE_PROGRESS),
        ("progress_context", ctypes.c_void_p),
    ]


def _merge_path(value, name):
    if not isinstance(value, (str, bytes, os.PathLike)):
        raise TypeError("%s must be a path, not %s" % (name, type(value).__name__))
    encoded = os.fsencode(value)
    if not encoded or b"\0" in encoded:
        raise ValueError("%s must be a non-empty path without NUL characters, not %r"
                         % (name, value))
    return encoded


def merge(paths, output, *, xml=None, globals=None, mode=0, land_mask=None, cf=False,
          format=None, deflate=None, keep_going=False, progress=None):
    """Merges the model output files at paths, in order, into the one netCDF
    file output and returns output.

    The output is what talvern writes for one file holding the fields of every
    input, in the order given, under the header of the first: fields of one
    STASH code and level set on one grid become one variable over all times.
    The options are those of convert; keep_going skips a file that cannot be
    read (the library's warning is written to sys.stderr) instead of failing
    the merge. progress, when given, is called as progress(done, total) as the
    inputs are read. Raises ValueError or TypeError for a bad argument and
    ConversionError with the library's message when the merge fails; an older
    output then survives.
    """
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths must be a list of paths, not one path")
    encoded = [_merge_path(p, "each of paths") for p in paths]
    if not encoded:
        raise ValueError("paths must name at least one file")
    output_bytes = _merge_path(output, "output")
    if isinstance(mode, bool) or not isinstance(mode, int) or mode not in MODES:
        raise ValueError("mode must be 0, 1 or 2, not %r" % (mode,))
    if not isinstance(cf, bool) or not isinstance(keep_going, bool):
        raise TypeError("cf and keep_going must be True or False")
    format = "classic" if format is None else format
    if format not in _MERGE_FORMATS:
        raise ValueError("format must be one of %s, not %r" % (", ".join(_MERGE_FORMATS), format))
    if deflate is not None:
        if isinstance(deflate, bool) or not isinstance(deflate, int) or not 0 <= deflate <= 9:
            raise ValueError("deflate must be a whole number from 0 to 9, not %r" % (deflate,))
        if format not in ("netcdf4", "netcdf4-classic"):
            raise ValueError("deflate applies to the formats netcdf4 and netcdf4-classic")
    if progress is not None and not callable(progress):
        raise TypeError("progress must be callable")
    if xml is None or globals is None:
        directory = bundled_directory()
        xml = os.path.join(directory, _METADATA) if xml is None else xml
        globals = os.path.join(directory, _GLOBALS) if globals is None else globals

    library = _load_library()
    library.talvern_options_init.argtypes = [ctypes.POINTER(_MergeOptions)]
    library.talvern_options_init.restype = None
    library.talvern_convert.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
                                        ctypes.c_char_p, ctypes.c_int,
                                        ctypes.POINTER(_MergeOptions)]
    library.talvern_convert.restype = ctypes.c_int
    options = _MergeOptions()
    library.talvern_options_init(ctypes.byref(options))
    options.struct_size = ctypes.sizeof(_MergeOptions)
    input_array = (ctypes.c_char_p * len(encoded))(*encoded)
    options.input_paths = input_array
    options.input_count = len(encoded)
    options.keep_going = 1 if keep_going else 0
    options.land_mask_path = None if land_mask is None else _merge_path(land_mask, "land_mask")
    options.cf = 1 if cf else 0
    options.format = _MERGE_FORMATS[format]
    options.deflate = -1 if deflate is None else deflate
    if progress is not None:
        # Kept referenced until the call returns.
        report = _MERGE_PROGRESS(lambda context, done, total: progress(done, total))
        options.progress = report
    arguments = [None, output_bytes, _merge_path(xml, "xml"), _merge_path(globals, "globals"),
                 mode, ctypes.byref(options)]
    with _lock:
        result, message = _call_capturing_stderr(library.talvern_convert, *arguments)
    if result != 0:
        raise ConversionError(os.fsdecode(output_bytes), message.strip())
    if message:
        sys.stderr.write(message)
    if isinstance(output, pathlib.PurePath):
        return output
    return os.fsdecode(os.fspath(output))


__all__.append("merge")
