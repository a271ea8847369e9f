"""Converts UM fields files into CF netCDF files with the talvern library.

    import talvern
    talvern.convert("run.pp")                      # writes run.pp.nc, returns its path
    talvern.convert("run.pp", mode=1)              # 16-bit packed, without the 5-point rim
    talvern.convert("run.pp", xml="my.xml", globals="globals.txt")
    talvern.convert("run.pp", cf=True, format="netcdf4")  # CF additions, deflated netCDF-4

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

__all__ = ["convert", "ConversionError", "library_path", "bundled_directory", "MODES", "FORMATS"]

MODES = {
    0: "32-bit floats on the full grid",
    1: "16-bit packed values without the 5-point rim",
    2: "16-bit packed means of 3 x 3 blocks inside the rim",
}

# The output formats of the format keyword, as the library numbers them.
FORMATS = {
    "classic": 0,
    "64bit-offset": 1,
    "netcdf4": 2,
    "netcdf4-classic": 3,
}


class _Options(ctypes.Structure):
    """struct talvern_options, as far as this module knows it."""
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
        ("progress", ctypes.c_void_p),
        ("progress_context", ctypes.c_void_p),
    ]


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
    library.talvern_options_init.argtypes = [ctypes.POINTER(_Options)]
    library.talvern_options_init.restype = None
    library.talvern_convert.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
                                        ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(_Options)]
    library.talvern_convert.restype = ctypes.c_int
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


def convert(path, xml=None, globals=None, mode=0, *, cf=False, format=None, deflate=None,
            history=None):
    """Converts the fields file at path into path + ".nc" and returns that path.

    xml names the variable-metadata file and globals the global-attributes
    file; each defaults to the bundled one. mode is one of MODES. cf=True adds
    the CF attributes, bounds and coordinates; format is one of FORMATS
    (default "classic"); deflate is the level 0..9 of the netCDF-4 formats
    (default 1); history is the command recorded in the "history" attribute
    under cf (default: the module's call). Raises ConversionError with the
    library's message when the conversion fails.
    """
    if isinstance(mode, bool) or not isinstance(mode, int) or mode not in MODES:
        raise ValueError("mode must be 0, 1 or 2, not %r" % (mode,))
    if format is not None and format not in FORMATS:
        raise ValueError("format must be one of %s, not %r" % (", ".join(FORMATS), format))
    if deflate is not None and (isinstance(deflate, bool) or not isinstance(deflate, int)
                                or not 0 <= deflate <= 9):
        raise ValueError("deflate must be a whole number from 0 to 9, not %r" % (deflate,))
    if xml is None or globals is None:
        directory = bundled_directory()
        xml = os.path.join(directory, _METADATA) if xml is None else xml
        globals = os.path.join(directory, _GLOBALS) if globals is None else globals
    library = _load_library()
    arguments = [os.fsencode(p) for p in (path, xml, globals)]
    with _lock:
        if not cf and format is None and deflate is None:
            result, message = _call_capturing_stderr(library.talvern, *arguments, mode)
        else:
            options = _Options()
            library.talvern_options_init(ctypes.byref(options))
            options.cf = 1 if cf else 0
            options.format = FORMATS[format or "classic"]
            options.deflate = -1 if deflate is None else deflate
            if history is None:
                history = "talvern.convert(%r, cf=%r, format=%r)" % (os.fspath(path), cf, format)
            options.history = os.fsencode(history)
            result, message = _call_capturing_stderr(
                library.talvern_convert, arguments[0], None, arguments[1], arguments[2], mode,
                ctypes.byref(options))
    if result != 0:
        raise ConversionError(os.fspath(path), message.strip())
    if message:
        sys.stderr.write(message)
    if isinstance(path, pathlib.PurePath):
        return path.with_name(path.name + ".nc")
    return os.fsdecode(os.fspath(path)) + ".nc"
