"""The conversion of one file and the merge of a run's files."""

import os
import sys
from typing import Any, Callable, Optional, Sequence

from talvern.errors import ArgumentTypeError, ArgumentValueError, ConversionError
from talvern._keywords import renamed_keywords
from talvern._child import _convert_isolated, _in_helper
from talvern._library import _lock, _merge_in_process, _prepared_call
from talvern._options import (Path, StashCodes, _check_path, _options_text, _returned_output,
                              _settings, _suffix, _value_text)


@renamed_keywords
def convert(path: Path, xml: Optional[Path] = None, globals_file: Optional[Path] = None,
            mode: int = 0, *, output: Optional[Path] = None, land_mask: Optional[Path] = None,
            cf: bool = True, names: Optional[str] = None, output_format: Optional[str] = None,
            deflate: Optional[int] = None, include: Optional[StashCodes] = None,
            exclude: Optional[StashCodes] = None, mask_below_ground: Optional[float] = None,
            float64: bool = False) -> Path:
    """Converts the model output at path into output (None: path + ".nc", or
    ".zarr" for a Zarr store) and returns the output's path.

    xml, globals_file and mode keep their places of the earlier
    convert(path, xml, globals, mode), so callers that pass them by position
    keep working; the newer options are keywords only. The former keywords
    globals and format are taken too, with a DeprecationWarning.

    xml names the variable-metadata file and globals_file the
    global-attributes file; each defaults to the bundled one. mode is one of MODES. land_mask
    names a file whose land-sea mask expands land/sea-compressed fields (None:
    the input's own). cf=True (the default) writes the CF output; cf=False
    the library's own, narrow output, exactly as talvern() writes it. names
    is one of NAMES, how the CF output names its variables (None:
    DEFAULT_NAMES). output_format is one of FORMATS (None: classic, or
    64-bit-offset when the output needs it; "zarr" a Zarr store) and deflate
    the compression level 0..9 of the netCDF-4 formats and of Zarr. include
    and exclude (a STASH code or a list of them: 3236, "3.236" or
    "m01s03i236") choose the fields converted;
    mask_below_ground (a threshold from 0 to below 1) masks pressure-level
    fields below ground; float64 keeps the 64-bit reals of 64-bit inputs as
    doubles. The CF output's history records this call. Raises ValueError or
    TypeError for a bad argument and ConversionError with the library's
    message when the conversion fails.
    """
    settings = _settings(xml, globals_file, mode, land_mask, cf, names, output_format, deflate,
                         include, exclude, mask_below_ground, float64)
    input_text = _check_path(path, "path")
    output_text = _check_path(output, "output", optional=True)
    given = {"xml": xml, "globals_file": globals_file, "mode": mode, "land_mask": land_mask,
             "cf": cf, "names": names, "output_format": output_format, "deflate": deflate,
             "include": include, "exclude": exclude, "mask_below_ground": mask_below_ground,
             "float64": float64}
    settings["history"] = "talvern.convert(%s%s%s)" % (
        _value_text(path), "" if output is None else ", output=" + _value_text(output),
        _options_text(given))
    succeeded, message = _convert_isolated(input_text, output_text, settings)
    if not succeeded:
        raise ConversionError(os.fspath(path), message.strip())
    if message:
        sys.stderr.write(message)
    return _returned_output(path, output, _suffix(settings))


@renamed_keywords
def merge(paths: Sequence[Path], output: Path, *, keep_going: bool = False,
          progress: Optional[Callable[[int, int], None]] = None, **options: Any) -> Path:
    """Merges the model output files at paths, in order, into the one netCDF
    file output and returns output's path.

    The output is what talvern writes for one file holding the fields of every
    input, in the order given, under the header of the first: fields of one
    STASH code and level set on one grid become one variable over all times.
    options are those of convert (xml, globals_file, mode, land_mask, cf,
    names, output_format, deflate, ...); the CF output's history records this
    call. keep_going skips a file that cannot be read, the library's warning
    written to sys.stderr, instead of failing the merge. progress,
    when given, is called as progress(done, total) as the inputs are read.
    Raises ValueError or TypeError for a bad argument and ConversionError
    with the library's message when the merge fails; an older output then
    survives.
    """
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise ArgumentTypeError("paths must be a list of paths, not one path")
    inputs = [_check_path(p, "each of paths") for p in paths]
    if not inputs:
        raise ArgumentValueError("paths must name at least one file")
    output_text = _check_path(output, "output")
    if not isinstance(keep_going, bool):
        raise ArgumentTypeError("keep_going must be True or False, not %r" % (keep_going,))
    if progress is not None and not callable(progress):
        raise ArgumentTypeError("progress must be callable")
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
