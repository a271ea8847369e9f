"""The talvern library through ctypes: where it and the bundled files are found,
the options structure of talvern.h, and one conversion or merge in this process."""

import ctypes
import ctypes.util
import glob
import os
import sys
import tempfile
import threading

from talvern.errors import BundledFilesNotFoundError, LibraryNotFoundError
from talvern._options import FORMATS, NAMES, _value_text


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


def library_path() -> str:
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


def bundled_directory() -> str:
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
                                    "or give xml and globals_file" % (_METADATA, _GLOBALS))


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
