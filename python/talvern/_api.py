"""Converts UM fields files into CF netCDF files with the talvern library.

    import talvern
    talvern.convert("run.pp")                      # writes run.pp.nc (CF), returns its path
    talvern.convert("run.pp", output="out/run.nc", mode=1, format="netcdf4", deflate=4)
    talvern.convert("run.pp", cf=False)            # the library's own, narrow output
    talvern.convert_many(paths, output_dir="nc")   # one result per path, in local processes
    talvern.convert_many(paths, client=client)     # one task per file on a Dask cluster

A failed conversion raises ConversionError, whose message is what the library
wrote on standard error ("Error: Input file: run.pp is not a valid UM file.");
convert_many returns it in place of the output path instead of raising.

The library is found through $TALVERN_LIBRARY (a path to libtalvern.so), then
beside this module and in the lib directories above it (the installed and the
build layouts), then by the system's dynamic loader. The bundled metadata and
global-attributes files are found through $TALVERN_DATA_DIR, then in
share/talvern beside the library or above this module.

Only the standard library is used (and distributed, for a cluster). The
library is not thread-safe: a process runs one conversion at a time, and while
it runs, file descriptor 2 is sent to a temporary file so that its message can
be read back. convert_many therefore converts in processes of its own: local
child processes, or Dask workers, each converting one file at a time.
"""

import atexit
import ctypes
import ctypes.util
import glob
import json
import os
import pathlib
import queue
import re
import signal
import stat
import subprocess
import sys
import tempfile
import threading

from talvern.errors import BundledFilesNotFoundError, ConversionError, LibraryNotFoundError

__all__ = ["convert", "convert_many", "ConversionError", "library_path", "bundled_directory",
           "MODES", "FORMATS", "NAMES", "DEFAULT_NAMES"]

MODES = {
    0: "32-bit floats on the full grid",
    1: "16-bit packed values without the 5-point rim",
    2: "16-bit packed means of 3 x 3 blocks inside the rim",
}

# The variable namings of the CF output, as the library numbers them.
NAMES = {
    "field": 0,
    "stash": 1,
    "short": 2,
}
# The naming of the CF output when none is given: the STASH code's text
# names the same quantity in every file, where a field code or a short name
# can name two.
DEFAULT_NAMES = "stash"

# The output formats, as the library numbers them.
FORMATS = {
    "classic": 0,
    "64bit-offset": 1,
    "netcdf4": 2,
    "netcdf4-classic": 3,
}
_DEFLATING_FORMATS = ("netcdf4", "netcdf4-classic")

_LIBRARY_NAMES = ("libtalvern.so.0", "libtalvern.so")
_METADATA = "metadata.xml"
_GLOBALS = "global_attributes.txt"

_lock = threading.Lock()
_library = None
_library_path = None

_PROGRESS_FUNCTION = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t)


class _Options(ctypes.Structure):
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
        ("progress", _PROGRESS_FUNCTION),
        ("progress_context", ctypes.c_void_p),
        ("names", ctypes.c_int),
        ("threads", ctypes.c_int),
        ("include_codes", ctypes.POINTER(ctypes.c_int)),
        ("include_count", ctypes.c_size_t),
        ("exclude_codes", ctypes.POINTER(ctypes.c_int)),
        ("exclude_count", ctypes.c_size_t),
        ("mask_below_ground", ctypes.c_int),
        ("below_ground_threshold", ctypes.c_double),
        ("float64", ctypes.c_int),
    ]




def _module_directory():
    """The directory that holds the talvern package (the one on the path)."""
    return os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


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
            raise LibraryNotFoundError("cannot load the talvern library named by TALVERN_LIBRARY "
                                       "(%s): %s" % (explicit, "; ".join(errors)), explicit,
                                       "; ".join(errors))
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
            raise LibraryNotFoundError("cannot find the talvern library (libtalvern.so); set "
                                       "TALVERN_LIBRARY to its path"
                                       + (": " + "; ".join(errors) if errors else ""),
                                       None, "; ".join(errors) or None)
    library.talvern.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
    library.talvern.restype = ctypes.c_int
    library.talvern_options_init_size.argtypes = [ctypes.POINTER(_Options), ctypes.c_size_t]
    library.talvern_options_init_size.restype = None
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
    raise BundledFilesNotFoundError("cannot find the bundled %s and %s; set TALVERN_DATA_DIR "
                                    "or give xml and globals" % (_METADATA, _GLOBALS))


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


def _check_path(value, name, optional=False):
    if value is None and optional:
        return None
    if not isinstance(value, (str, bytes, os.PathLike)):
        raise TypeError("%s must be a path (str, bytes or os.PathLike), not %s"
                        % (name, type(value).__name__))
    text = os.fsdecode(os.fspath(value))
    if not text or "\0" in text:
        raise ValueError("%s must be a non-empty path without NUL characters, not %r"
                         % (name, value))
    return text


def _check_side_file(value, name):
    """A side file's path; ValueError when it names something other than a
    regular file (a FIFO would hold the conversion, a device like /dev/zero
    never end). A path that does not exist is left to the library's line."""
    text = _check_path(value, name, optional=True)
    if text is not None:
        try:
            status = os.stat(text)
        except OSError:
            return text
        if not stat.S_ISREG(status.st_mode):
            raise ValueError("%s %s is not a regular file" % (name, text))
    return text


_STASH_MODEL_FORM = re.compile(r"[mM]([0-9]{2})[sS]([0-9]{2})[iI]([0-9]{3})")
_STASH_DOTTED = re.compile(r"([0-9]{1,2})\.([0-9]{1,3})")
_STASH_NUMBER = re.compile(r"[0-9]{1,5}")


def _stash_code(value, name):
    """section * 1000 + item of a STASH code given as 3236, "3236", "3.236" or
    "m01s03i236"."""
    if isinstance(value, bool) or not isinstance(value, (int, str)):
        raise TypeError("%s takes STASH codes as int or str, not %r" % (name, value))
    section = item = -1
    if isinstance(value, int):
        if 0 <= value <= 99999:
            section, item = divmod(value, 1000)
    elif _STASH_MODEL_FORM.fullmatch(value):
        model, section, item = (int(g) for g in _STASH_MODEL_FORM.fullmatch(value).groups())
        if model < 1:
            section = -1
    elif _STASH_DOTTED.fullmatch(value):
        section, item = (int(g) for g in _STASH_DOTTED.fullmatch(value).groups())
    elif _STASH_NUMBER.fullmatch(value):
        section, item = divmod(int(value), 1000)
    if not (0 <= section <= 99 and 1 <= item <= 999):
        raise ValueError("%s takes STASH codes such as m01s03i236, 3236 or 3.236, not %r"
                         % (name, value))
    return section * 1000 + item


def _stash_codes(values, name):
    if values is None:
        return []
    if isinstance(values, (int, str)):
        values = [values]
    return [_stash_code(value, name) for value in values]


def _settings(xml=None, globals=None, mode=0, land_mask=None, cf=True, names=None,
              format=None, deflate=None, include=None, exclude=None, mask_below_ground=None,
              float64=False):
    """The conversion options checked, as a plain dictionary of texts and
    numbers that can be sent to another process. Raises ValueError or
    TypeError for a bad option."""
    include_codes = _stash_codes(include, "include")
    exclude_codes = _stash_codes(exclude, "exclude")
    both = set(include_codes) & set(exclude_codes)
    if both:
        raise ValueError("the STASH code %d is given to both include and exclude" % min(both))
    if mask_below_ground is not None:
        if isinstance(mask_below_ground, bool) or not isinstance(mask_below_ground, (int, float)):
            raise TypeError("mask_below_ground must be a number, not %r" % (mask_below_ground,))
        if not 0 <= mask_below_ground < 1:
            raise ValueError("mask_below_ground must be at least 0 and below 1, not %r"
                             % (mask_below_ground,))
    if not isinstance(float64, bool):
        raise TypeError("float64 must be True or False, not %r" % (float64,))
    if float64 and mode != 0:
        raise ValueError("float64 needs mode 0")
    if isinstance(mode, bool) or not isinstance(mode, int) or mode not in MODES:
        raise ValueError("mode must be 0, 1 or 2, not %r" % (mode,))
    if not isinstance(cf, bool):
        raise TypeError("cf must be True or False, not %r" % (cf,))
    if names is not None:
        if not isinstance(names, str):
            raise TypeError("names must be a str, not %s" % type(names).__name__)
        if names not in NAMES:
            raise ValueError("names must be one of %s, not %r" % (", ".join(NAMES), names))
        if not cf:
            raise ValueError("names applies to the CF output, not to cf=False")
    elif cf:
        names = DEFAULT_NAMES
    if format is None:
        format = "classic"
    if not isinstance(format, str):
        raise TypeError("format must be a str, not %s" % type(format).__name__)
    if format not in FORMATS:
        raise ValueError("format must be one of %s, not %r" % (", ".join(FORMATS), format))
    if deflate is not None:
        if isinstance(deflate, bool) or not isinstance(deflate, int):
            raise TypeError("deflate must be a whole number from 0 to 9, not %r" % (deflate,))
        if not 0 <= deflate <= 9:
            raise ValueError("deflate must be from 0 to 9, not %d" % deflate)
        if format not in _DEFLATING_FORMATS:
            raise ValueError("deflate applies to the formats %s, not to %r"
                             % (" and ".join(_DEFLATING_FORMATS), format))
    side_files = {name: _check_side_file(value, name)
                  for name, value in (("xml", xml), ("globals", globals),
                                      ("land_mask", land_mask))}
    return {
        "xml": side_files["xml"],
        "globals": side_files["globals"],
        "mode": mode,
        "land_mask": side_files["land_mask"],
        "cf": cf,
        "names": names,
        "format": format,
        "deflate": -1 if deflate is None else deflate,
        "include": include_codes,
        "exclude": exclude_codes,
        "mask_below_ground": mask_below_ground,
        "float64": float64,
    }


def _value_text(value):
    """A value as Python code reads it back; paths as their texts."""
    if isinstance(value, (bytes, os.PathLike)):
        value = os.fsdecode(os.fspath(value))
    if isinstance(value, (list, tuple)):
        return "[%s]" % ", ".join(_value_text(v) for v in value)
    return repr(value)


# The options of a conversion with their defaults: the call written into
# the output's history names those given other values.
_OPTION_DEFAULTS = (("xml", None), ("globals", None), ("mode", 0), ("land_mask", None),
                    ("cf", True), ("names", None), ("format", None), ("deflate", None),
                    ("include", None), ("exclude", None), ("mask_below_ground", None),
                    ("float64", False))


def _options_text(options):
    """', name=value' for each option of options (a dict) that differs from
    its default, in the order of convert's signature."""
    parts = []
    for name, default in _OPTION_DEFAULTS:
        value = options.get(name, default)
        if value is not default and value != default:
            parts.append("%s=%s" % (name, _value_text(value)))
    return "".join(", " + part for part in parts)


def _encoded(path):
    return None if path is None else os.fsencode(path)


def _prepared_call(settings, path=None):
    """What a call of the library takes for settings: the library, its options
    (the land-sea mask, CF, naming, format, deflate level and history of
    settings) and the metadata and global-attributes files, the bundled ones
    standing in for those not given. The history is settings' "history", or
    else its "call" with path in its place "%(path)s". Raises OSError or
    FileNotFoundError when the library or the bundled files are not found."""
    xml, globals_path = settings["xml"], settings["globals"]
    if xml is None or globals_path is None:
        directory = bundled_directory()
        xml = os.path.join(directory, _METADATA) if xml is None else xml
        globals_path = os.path.join(directory, _GLOBALS) if globals_path is None else globals_path
    library = _load_library()
    options = _Options()
    library.talvern_options_init_size(ctypes.byref(options), ctypes.sizeof(_Options))
    options.land_mask_path = _encoded(settings["land_mask"])
    options.cf = 1 if settings["cf"] else 0
    options.names = NAMES[settings.get("names") or "field"]
    options.format = FORMATS[settings["format"]]
    options.deflate = settings["deflate"]
    history = settings.get("history")
    if history is None and settings.get("call") is not None:
        history = settings["call"] % {"path": _value_text(path)}
    options.history = _encoded(history)
    options.threads = settings.get("threads", 0)
    # The arrays stay alive with the options they are attached to.
    for member in ("include", "exclude"):
        codes = settings.get(member) or []
        array = (ctypes.c_int * len(codes))(*codes)
        setattr(options, member + "_codes", ctypes.cast(array, ctypes.POINTER(ctypes.c_int)))
        setattr(options, member + "_count", len(codes))
        options._objects_kept = getattr(options, "_objects_kept", []) + [array]
    if settings.get("mask_below_ground") is not None:
        options.mask_below_ground = 1
        options.below_ground_threshold = float(settings["mask_below_ground"])
    options.float64 = 1 if settings.get("float64") else 0
    return library, options, xml, globals_path


def _convert_in_process(path, output, settings):
    """Converts path into output in this process, one conversion at a time.
    Returns (succeeded, the library's lines). Raises OSError or
    FileNotFoundError when the library or the bundled files are not found."""
    library, options, xml, globals_path = _prepared_call(settings, path)
    arguments = [_encoded(p) for p in (path, output, xml, globals_path)]
    with _lock:
        result, message = _call_capturing_stderr(library.talvern_convert, *arguments,
                                                 settings["mode"], ctypes.byref(options))
    return result == 0, message


def _convert_isolated(path, output, settings):
    """_convert_in_process in this process's helper child, where a signal
    that ends the conversion ends only the child. Raises, as in this process,
    OSError or FileNotFoundError when the library or the bundled files are
    not found."""
    _prepared_call(settings)
    if not sys.executable:  # an embedding without an interpreter to start
        return _convert_in_process(path, output, settings)
    actual_output = output if output is not None else path + ".nc"
    return _in_helper([path, output, settings], "the conversion of %s" % path, actual_output)


def _merge_in_process(inputs, output, keep_going, settings, progress):
    """Merges inputs into output in this process; (succeeded, message).
    progress, when not None, is called as progress(done, total)."""
    library, c_options, xml, globals_path = _prepared_call(settings)
    input_array = (ctypes.c_char_p * len(inputs))(*[_encoded(p) for p in inputs])
    c_options.input_paths = input_array
    c_options.input_count = len(inputs)
    c_options.keep_going = 1 if keep_going else 0
    failure = []
    if progress is not None:
        def report_progress(context, done, total):
            try:
                progress(done, total)
            except BaseException as error:  # noqa: B036 - raised after the call
                failure.append(error)
        # Referenced here until the call returns.
        report = _PROGRESS_FUNCTION(report_progress)
        c_options.progress = report
    result, message = _call_capturing_stderr(
        library.talvern_convert, None, _encoded(output), _encoded(xml),
        _encoded(globals_path), settings["mode"], ctypes.byref(c_options))
    if failure:
        raise failure[0]
    return result == 0, message


def _returned_output(path, output):
    """The output path in the caller's terms: a path object for a path object."""
    if output is None:
        if isinstance(path, pathlib.PurePath):
            return path.with_name(path.name + ".nc")
        return os.fsdecode(os.fspath(path)) + ".nc"
    if isinstance(output, pathlib.PurePath):
        return output
    return os.fsdecode(os.fspath(output))


def convert(path, xml=None, globals=None, mode=0, *, output=None, land_mask=None, cf=True,
            names=None, format=None, deflate=None, include=None, exclude=None,
            mask_below_ground=None, float64=False):
    """Converts the model output at path into output (None: path + ".nc") and
    returns the output's path.

    xml, globals and mode keep their places of the earlier convert(path, xml,
    globals, mode), so callers that pass them by position keep working; the
    newer options are keywords only.

    xml names the variable-metadata file and globals the global-attributes
    file; each defaults to the bundled one. mode is one of MODES. land_mask
    names a file whose land-sea mask expands land/sea-compressed fields (None:
    the input's own). cf=True (the default) writes the CF output; cf=False
    the library's own, narrow output, exactly as talvern() writes it. names
    is one of NAMES, how the CF output names its variables (None:
    DEFAULT_NAMES). format is one of FORMATS (None: classic, or 64-bit-offset
    when the output needs it) and deflate the compression level 0..9 of the
    netCDF-4 formats. include and exclude (a STASH code or a list of them:
    3236, "3.236" or "m01s03i236") choose the fields converted;
    mask_below_ground (a threshold from 0 to below 1) masks pressure-level
    fields below ground; float64 keeps the 64-bit reals of 64-bit inputs as
    doubles. The CF output's history records this call. Raises ValueError or
    TypeError for a bad argument and ConversionError with the library's
    message when the conversion fails.
    """
    settings = _settings(xml, globals, mode, land_mask, cf, names, format, deflate, include,
                         exclude, mask_below_ground, float64)
    input_text = _check_path(path, "path")
    output_text = _check_path(output, "output", optional=True)
    given = {"xml": xml, "globals": globals, "mode": mode, "land_mask": land_mask, "cf": cf,
             "names": names, "format": format, "deflate": deflate, "include": include,
             "exclude": exclude, "mask_below_ground": mask_below_ground, "float64": float64}
    settings["history"] = "talvern.convert(%s%s%s)" % (
        _value_text(path), "" if output is None else ", output=" + _value_text(output),
        _options_text(given))
    succeeded, message = _convert_isolated(input_text, output_text, settings)
    if not succeeded:
        raise ConversionError(os.fspath(path), message.strip())
    if message:
        sys.stderr.write(message)
    return _returned_output(path, output)


# ---------------------------------------------------------------------------
# Many files: local child processes, or tasks on a Dask cluster.


def _temporary_name(output, process_id):
    """The name under which the library writes output until it is complete:
    ".part-" and the writing process's id in 12 hexadecimal digits."""
    return "%s.part-%012x" % (output, process_id)


def _remove_partial_outputs(output, process_id=None):
    """Removes what a conversion into output that ended before its end left:
    by its exact name when the process is known, else every temporary name
    of output (for a run that owns the output name, all are leftovers)."""
    if process_id is not None:
        leftovers = [_temporary_name(output, process_id)]
    else:
        leftovers = glob.glob(glob.escape(output) + ".part-" + "[0-9a-f]" * 12)
    for leftover in leftovers:
        try:
            os.remove(leftover)
        except OSError:
            pass


def _cluster_task(path, output, settings):
    """One file on a Dask worker. A worker that ended while converting this
    output (the scheduler then runs the task again) left its temporary file
    behind under its own process id, which this attempt cannot know: the run
    owns the output name, so every temporary file of that name is such a
    leftover. Returns (succeeded, message); never raises, so that a bad
    worker is a failed file and not a retried task."""
    _remove_partial_outputs(output)
    try:
        return _convert_in_process(path, output, settings)
    except Exception as error:  # a worker without the library or the bundled files
        return False, "talvern: on the worker: %s" % error


def _ended_text(returncode):
    """How a child process ended, spelled as the program spells it:
    "ended by the signal SIGBUS (Bus error)", "ended with status 3"."""
    if returncode >= 0:
        return "ended with status %d" % returncode
    number = -returncode
    try:
        name = signal.Signals(number).name
    except ValueError:
        name = "signal %d" % number
    description = signal.strsignal(number) if hasattr(signal, "strsignal") else None
    return "ended by the signal %s%s" % (name, " (%s)" % description if description else "")


class _LocalChild:
    """A child Python process that converts the files sent to it one at a
    time (see _serve), so that a conversion has a process to itself and a
    crash, or a signal such as the SIGBUS of an input cut short while it is
    mapped, costs only that conversion."""

    def __init__(self):
        code = ("import sys; sys.path.insert(0, sys.argv[1]); import talvern; "
                "talvern._serve()")
        self.parent = os.getpid()
        self.process = subprocess.Popen(
            [sys.executable, "-c", code, _module_directory()], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, text=True, encoding="utf-8", errors="surrogateescape")

    def request(self, message, on_progress=None):
        """The child's reply to message, or None when the child ended on the
        way. Progress lines on the way are passed to on_progress(done, total);
        what on_progress raises is raised here."""
        try:
            self.process.stdin.write(json.dumps(message) + "\n")
            self.process.stdin.flush()
        except (BrokenPipeError, OSError):
            return None
        while True:
            try:
                line = self.process.stdout.readline()
            except OSError:
                line = ""
            if not line:
                return None
            reply = json.loads(line)
            if reply and reply[0] == "progress":
                if on_progress is not None:
                    on_progress(reply[1], reply[2])
                continue
            return tuple(reply)

    def convert(self, path, output, settings):
        """(succeeded, message), or None when the child ended on the way."""
        return self.request([path, output, settings])

    def close(self):
        """Ends the child once it has read all it was sent; returns its exit
        status."""
        for stream in (self.process.stdin, self.process.stdout):
            try:
                stream.close()
            except OSError:
                pass
        return self.process.wait()

    def kill(self):
        """Ends the child at once; returns its exit status."""
        try:
            self.process.kill()
        except OSError:
            pass
        return self.close()


# The child that converts and merges for convert() and merge(), under _lock;
# started at the first call.
_helper = None


@atexit.register
def _end_helper():
    """Lets the helper child end with this process: it ends when its input does."""
    global _helper
    child, _helper = _helper, None
    if child is not None and child.parent == os.getpid():
        child.close()


def _in_helper(message, what, output, on_progress=None):
    """(succeeded, message) of a conversion or merge message carried out by
    this process's helper child. A child that ends on the way is a failure
    naming how it ended, and its temporary output is removed; an exception
    (KeyboardInterrupt, one raised by on_progress) ends the child at once,
    removes its temporary output and is raised again."""
    global _helper
    with _lock:
        if _helper is None or _helper.parent != os.getpid() or _helper.process.poll() is not None:
            _helper = _LocalChild()
        child = _helper
        try:
            reply = child.request(message, on_progress)
        except BaseException:
            _helper = None
            child.kill()
            _remove_partial_outputs(output, child.process.pid)
            raise
        if reply is None:
            _helper = None
            status = child.kill()
            _remove_partial_outputs(output, child.process.pid)
            return False, "talvern: %s %s" % (what, _ended_text(status))
        return reply


def _serve():
    """The loop of a local child: one JSON line in, [path, output, settings]
    or {"merge": paths, "output": ..., "keep_going": ..., "settings": ...,
    "progress": wanted}, and one JSON line [succeeded, message] out, with
    ["progress", done, total] lines before it for a merge that wants them,
    until standard input ends. Interrupts are the parent's to act on."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    replies = os.fdopen(os.dup(1), "w", encoding="utf-8", errors="surrogateescape")

    def progress(done, total):
        replies.write(json.dumps(["progress", done, total]) + "\n")
        replies.flush()

    for line in sys.stdin:
        request = json.loads(line)
        settings = request["settings"] if isinstance(request, dict) else request[2]
        if settings.get("threads", 0) > 0:
            # The library's other parallel work takes its threads from the
            # environment: this process's share of them.
            os.environ["TALVERN_THREADS"] = str(settings["threads"])
        try:
            if isinstance(request, dict):
                reply = _merge_in_process(request["merge"], request["output"],
                                          request["keep_going"], request["settings"],
                                          progress if request["progress"] else None)
            else:
                reply = _convert_in_process(*request)
        except Exception as error:
            reply = (False, "talvern: %s" % error)
        replies.write(json.dumps(list(reply)) + "\n")
        replies.flush()


def _threads_per_file(at_once):
    """The threads that compress one file's netCDF-4 chunks when at_once
    files are converted at once: the processors (or TALVERN_THREADS) divided
    between them, at least 1; 0, the library's own choice, for one file."""
    if at_once <= 1:
        return 0
    try:
        threads = int(os.environ.get("TALVERN_THREADS", ""))
    except ValueError:
        threads = 0
    if threads <= 0:
        threads = len(os.sched_getaffinity(0))
    return max(1, min(threads, 1024) // at_once)


def _run_locally(tasks, settings, jobs, done):
    """Converts tasks [(index, path, output)] in jobs child processes; calls
    done(index, succeeded, message) from the calling thread as each ends.
    Whatever ends the run early (KeyboardInterrupt, the SIGTERM of
    convert_many, an exception of done) ends the children at once and
    removes what they had written, each child's own temporary file."""
    settings = dict(settings, threads=_threads_per_file(min(jobs, len(tasks))))
    work = queue.Queue()
    for task in tasks:
        work.put(task)
    finished = queue.Queue()
    stopping = threading.Event()
    guard = threading.Lock()
    writing = {}  # child: the output it writes

    def worker():
        child = None
        while True:
            try:
                index, path, output = work.get_nowait()
            except queue.Empty:
                break
            with guard:
                if stopping.is_set():
                    break
                if child is None:
                    child = _LocalChild()
                writing[child] = output
            reply = child.convert(path, output, settings)
            with guard:
                writing.pop(child, None)
            if reply is None:
                status = child.kill()
                _remove_partial_outputs(output, child.process.pid)
                child = None
                reply = (False, "talvern: the conversion of %s %s" % (path, _ended_text(status)))
            finished.put((index,) + tuple(reply))
        if child is not None:
            child.close()
        finished.put(None)

    threads = [threading.Thread(target=worker, daemon=True) for _ in range(min(jobs, len(tasks)))]
    try:
        for thread in threads:
            thread.start()
        running = len(threads)
        while running:
            item = finished.get()
            if item is None:
                running -= 1
            else:
                done(*item)
    except BaseException:
        with guard:
            stopping.set()
            stopped = list(writing.items())
        for child, output in stopped:
            child.kill()
            _remove_partial_outputs(output, child.process.pid)
        raise
    for thread in threads:
        thread.join()


class _Terminated(BaseException):
    """Raised in the main thread by the SIGTERM or SIGHUP that convert_many
    watches for, so that the run cleans up before the signal ends the process."""

    def __init__(self, signal_number):
        super().__init__(signal_number)
        self.signal_number = signal_number


class _StopSignalsWatched:
    """While in use in the main thread: SIGTERM and SIGHUP, where nothing
    else handles them, raise _Terminated; once the run has cleaned up, the
    signal is sent again with its default action, so the process ends as
    the signal's sender expects."""

    def __enter__(self):
        self.saved = {}
        if threading.current_thread() is not threading.main_thread():
            return self
        for number in (signal.SIGTERM, signal.SIGHUP):
            if signal.getsignal(number) is signal.SIG_DFL:
                self.saved[number] = signal.signal(number, self._raise)
        return self

    @staticmethod
    def _raise(number, frame):
        raise _Terminated(number)

    def __exit__(self, kind, error, trace):
        for number, handler in self.saved.items():
            signal.signal(number, handler)
        if isinstance(error, _Terminated):
            os.kill(os.getpid(), error.signal_number)
        return False


def _run_on_cluster(client, tasks, settings, done):
    """Converts tasks [(index, path, output)] as one Dask task each; calls
    done(index, succeeded, message) as each ends. The scheduler runs the task
    of a worker that ended mid-file again elsewhere (up to its
    allowed-failures); a file whose every attempt lost its worker fails. When
    interrupted, the files not yet converted are cancelled and those that
    were are still reported."""
    import distributed

    token = _token()
    futures = client.map(_cluster_task, [path for _, path, _ in tasks],
                         [output for _, _, output in tasks], settings=settings, pure=False,
                         key=["talvern-convert-%s-%d" % (token, index) for index, _, _ in tasks])
    task_of = dict(zip(futures, tasks))
    reported = set()

    def report(future):
        index, path, output = task_of[future]
        reported.add(future)
        try:
            succeeded, message = future.result()
        except Exception as error:
            _remove_partial_outputs(output)
            succeeded = False
            if isinstance(error, distributed.KilledWorker):
                message = ("talvern: the conversion of %s was tried on workers that each "
                           "ended while converting it" % path)
            elif isinstance(error, _cancelled_errors()):
                # A cancelled task's error names only its key.
                status = getattr(client, "status", "unknown")
                message = ("talvern: the conversion of %s was cancelled on the cluster; the "
                           "client's connection to the scheduler is %s" % (path, status))
            else:
                message = "talvern: the conversion of %s failed on the cluster: %s" % (
                    path, error)
        done(index, succeeded, message)

    try:
        for future in distributed.as_completed(futures):
            report(future)
    except BaseException:
        client.cancel([f for f in futures if not f.done()])
        for future in futures:
            if future not in reported and future.status == "finished":
                report(future)
        raise


def _cancelled_errors():
    """The classes of a cancelled task's error, as this Python and Dask have them."""
    import asyncio
    import concurrent.futures
    errors = {asyncio.CancelledError, concurrent.futures.CancelledError}
    try:
        from distributed.client import FutureCancelledError
        errors.add(FutureCancelledError)
    except ImportError:
        pass
    return tuple(errors)


def _token():
    return os.urandom(6).hex()


def _plan(paths, output_dir):
    """The distinct conversions of paths: [(path, output)] and, for every
    path, the index of its conversion. Raises for bad arguments."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths must be a list of paths, not a single path")
    try:
        paths = list(paths)
    except TypeError:
        raise TypeError("paths must be an iterable of paths, not %s"
                        % type(paths).__name__) from None
    directory = _check_path(output_dir, "output_dir", optional=True)
    if directory is not None and not os.path.isdir(directory):
        raise ValueError("output_dir %s is not a directory" % directory)
    conversions = []
    by_input = {}
    by_output = {}
    index_of = []
    for position, path in enumerate(paths):
        text = _check_path(path, "paths[%d]" % position)
        key = os.path.realpath(text)
        if key in by_input:
            index_of.append(by_input[key])
            continue
        if directory is None:
            output = text + ".nc"
        else:
            output = os.path.join(directory, os.path.basename(text) + ".nc")
        output_key = os.path.realpath(output)
        if output_key in by_output:
            raise ValueError("%s and %s would both be written to %s"
                             % (conversions[by_output[output_key]][0], text, output))
        by_input[key] = by_output[output_key] = len(conversions)
        index_of.append(len(conversions))
        conversions.append((text, output))
    return paths, conversions, index_of


def _refuse_outputs_over_inputs(conversions, side_files=()):
    """Raises ValueError when an output of conversions [(path, output)] is
    the file of one of the paths or side files, by whatever name: run and
    run.nc given together would replace the input run.nc."""
    read = {}
    for path in [path for path, _ in conversions] + [f for f in side_files if f is not None]:
        try:
            status = os.stat(path)
        except OSError:
            continue
        read.setdefault((status.st_dev, status.st_ino), path)
    for path, output in conversions:
        try:
            status = os.stat(output)
        except OSError:
            continue
        other = read.get((status.st_dev, status.st_ino))
        if other is not None:
            raise ValueError("the output of %s, %s, is the input %s" % (path, output, other))


class _Plan:
    """convert_many's arguments checked: the options, the paths as given, the
    distinct conversions [(path, output)] and, for every path, the index of
    its conversion."""

    def __init__(self, paths, client, output_dir, jobs, options, history=None):
        self.settings = _settings(**options)
        self.settings["history"] = history  # the program's command line, for --scheduler
        # Otherwise each output's history is the call that converts its file alone.
        extra = "" if output_dir is None else ", output_dir=" + _value_text(output_dir)
        self.settings["call"] = "talvern.convert_many([%%(path)s]%s%s)" % (
            extra.replace("%", "%%"), _options_text(options).replace("%", "%%"))
        if jobs is not None and (isinstance(jobs, bool) or not isinstance(jobs, int)
                                 or jobs < 1):
            raise ValueError("jobs must be a whole number of at least 1, not %r" % (jobs,))
        if client is not None and jobs is not None:
            raise ValueError("jobs is for local processes; a cluster's workers set how many run")
        if client is not None and not hasattr(client, "submit"):
            raise TypeError("client must be a distributed.Client, not %s"
                            % type(client).__name__)
        self.client = client
        self.jobs = jobs or os.cpu_count() or 1
        self.paths, self.conversions, self.index_of = _plan(paths, output_dir)
        _refuse_outputs_over_inputs(self.conversions, [self.settings[name] for name in
                                                       ("xml", "globals", "land_mask")])

    def run(self, done):
        """Calls done(index, succeeded, message) for every conversion as it ends."""
        if not self.conversions:
            return
        if self.client is None:
            tasks = [(i, path, output) for i, (path, output) in enumerate(self.conversions)]
            _run_locally(tasks, self.settings, self.jobs, done)
            return
        # Workers have working directories of their own.
        tasks = [(i, os.path.abspath(path), os.path.abspath(output))
                 for i, (path, output) in enumerate(self.conversions)]
        settings = dict(self.settings)
        for name in ("xml", "globals", "land_mask"):
            if settings[name] is not None:
                settings[name] = os.path.abspath(settings[name])

        def done_as_given(index, succeeded, message):
            # The library's lines name the paths as the caller gave them,
            # as in a local run.
            for absolute, given in zip(tasks[index][1:], self.conversions[index]):
                message = message.replace(absolute, given)
            done(index, succeeded, message)

        _run_on_cluster(self.client, tasks, settings, done_as_given)


def convert_many(paths, *, client=None, output_dir=None, jobs=None, **options):
    """Converts every path with the options of convert() and returns one
    result per path, in the order given: the output's path, or for a failed
    file a ConversionError (returned, not raised) holding the library's
    message. A failed file never stops the others; a path given twice is
    converted once.

    Outputs are path + ".nc", or output_dir/basename + ".nc". With client, a
    distributed.Client, each file is one task on its cluster: start workers
    with one thread each (a worker converts one file at a time whatever its
    threads), and keep inputs and outputs on a file system every worker
    reaches, under the same paths. A worker that ends mid-file costs a retry
    of that file, and its temporary file is removed. Without client, jobs
    child processes (default: one per processor) convert one file at a time
    each. Raises ValueError or TypeError only for bad arguments.
    """
    results = {}

    def done(index, succeeded, message):
        results[index] = (succeeded, message)

    plan = _Plan(paths, client, output_dir, jobs, options)
    with _StopSignalsWatched():
        plan.run(done)
    outputs = []
    for position, index in enumerate(plan.index_of):
        succeeded, message = results[index]
        path = plan.paths[position]
        if succeeded:
            if message:
                sys.stderr.write(message)
            given_output = plan.conversions[index][1] if output_dir is not None else None
            outputs.append(_returned_output(path, given_output))
        else:
            outputs.append(ConversionError(os.fspath(path), message.strip()))
    return outputs


# ---------------------------------------------------------------------------
# talvern convert --scheduler: the program runs
#   python3 -c CODE MODULE_DIRECTORY ADDRESS NAME=VALUE... -- FILE...
# and reads lines on its standard output: "message TEXT" for a line for
# standard error, "done INDEX 0|1" when the INDEX-th FILE (from 0) has
# converted (0) or failed (1). Exit status 0 when every file was handled,
# 2 when the scheduler cannot be reached, 130 when interrupted.

_COMMAND_OPTIONS = {"xml": str, "globals": str, "mode": int, "land_mask": str, "cf": bool,
                    "names": str, "format": str, "deflate": int, "output_dir": str,
                    "history": str}


def _scheduler_file_problem(path):
    """Why the file at path is not a scheduler file Dask wrote (a JSON object
    with the scheduler's "address"), or None."""
    try:
        with open(path, "rb") as f:
            content = json.loads(f.read(1 << 20).decode("utf-8"))
    except (OSError, UnicodeDecodeError, ValueError) as error:
        return "not a scheduler file (%s)" % (error.strerror if isinstance(error, OSError)
                                              else "not JSON: %s" % error)
    if not isinstance(content, dict) or not isinstance(content.get("address"), str):
        return "not a scheduler file (it names no scheduler address)"
    return None


def _scheduler_command(arguments):
    report = os.fdopen(os.dup(1), "w", encoding="utf-8", errors="surrogateescape")
    sys.stdout = sys.stderr  # nothing else may write between the protocol's lines

    def send(line):
        report.write(line + "\n")
        report.flush()

    def message(text):
        for line in text.rstrip("\n").split("\n"):
            send("message " + line)

    if "--" not in arguments or not arguments:
        message("talvern convert: bad arguments for the scheduler helper")
        return 2
    split = arguments.index("--")
    address, settings, files = arguments[0], arguments[1:split], arguments[split + 1:]
    options = {}
    for setting in settings:
        name, _, value = setting.partition("=")
        kind = _COMMAND_OPTIONS.get(name)
        if kind is None:
            message("talvern convert: unknown setting %s for the scheduler helper" % name)
            return 2
        options[name] = (value == "1") if kind is bool else kind(value)
    output_dir = options.pop("output_dir", None)
    history = options.pop("history", None)

    try:
        import distributed
    except ImportError as error:
        message("talvern convert: --scheduler needs the Python package distributed (%s)"
                % error)
        return 2
    import logging
    logging.getLogger("distributed").setLevel(logging.CRITICAL)
    try:
        if "://" in address:
            client = distributed.Client(address)
        elif os.path.isfile(address):
            problem = _scheduler_file_problem(address)
            if problem is not None:
                message("talvern convert: no scheduler at %s: %s" % (address, problem))
                return 2
            client = distributed.Client(scheduler_file=address)
        else:
            message("talvern convert: no scheduler at %s: not an address like "
                    "tcp://host:port and no such scheduler file" % address)
            return 2
    except Exception as error:
        text = str(error) or type(error).__name__
        message("talvern convert: cannot reach the scheduler at %s: %s" % (address, text))
        return 2

    with client:
        try:
            plan = _Plan(files, client, output_dir, None, options, history)
        except (ValueError, TypeError) as error:
            message("talvern convert: %s" % error)
            return 2
        positions = {}
        for position, index in enumerate(plan.index_of):
            positions.setdefault(index, []).append(position)

        def done(index, succeeded, text):
            if text.strip():
                message(text)
            for position in positions[index]:
                send("done %d %d" % (position, 0 if succeeded else 1))

        try:
            plan.run(done)
        except KeyboardInterrupt:
            return 130
    return 0


# ---------------------------------------------------------------------------
# Merging the files of a run into one output.


def merge(paths, output, *, keep_going=False, progress=None, **options):
    """Merges the model output files at paths, in order, into the one netCDF
    file output and returns output's path.

    The output is what talvern writes for one file holding the fields of every
    input, in the order given, under the header of the first: fields of one
    STASH code and level set on one grid become one variable over all times.
    options are those of convert (xml, globals, mode, land_mask, cf, names,
    format, deflate); the CF output's history records this call. keep_going skips a file that cannot be read, the library's
    warning written to sys.stderr, instead of failing the merge. progress,
    when given, is called as progress(done, total) as the inputs are read.
    Raises ValueError or TypeError for a bad argument and ConversionError
    with the library's message when the merge fails; an older output then
    survives.
    """
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths must be a list of paths, not one path")
    inputs = [_check_path(p, "each of paths") for p in paths]
    if not inputs:
        raise ValueError("paths must name at least one file")
    output_text = _check_path(output, "output")
    if not isinstance(keep_going, bool):
        raise TypeError("keep_going must be True or False, not %r" % (keep_going,))
    if progress is not None and not callable(progress):
        raise TypeError("progress must be callable")
    settings = _settings(**options)
    settings["history"] = "talvern.merge(%s, %s%s%s)" % (
        _value_text(inputs), _value_text(output_text),
        ", keep_going=True" if keep_going else "", _options_text(options))
    _prepared_call(settings)
    message = {"merge": inputs, "output": output_text, "keep_going": keep_going,
               "settings": settings, "progress": progress is not None}
    if sys.executable:
        succeeded, message = _in_helper(message, "the merge into %s" % output_text, output_text,
                                        progress)
    else:
        with _lock:
            succeeded, message = _merge_in_process(inputs, output_text, keep_going, settings,
                                                   progress)
    result = 0 if succeeded else 1
    if result != 0:
        raise ConversionError(output_text, message.strip())
    if message:
        sys.stderr.write(message)
    return _returned_output(output_text, output)


__all__.append("merge")
