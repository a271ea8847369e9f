"""The options of a conversion checked, and the text of a call that gives them."""

import os
import pathlib
import re
import stat
from typing import Sequence, Union

from talvern.errors import ArgumentTypeError, ArgumentValueError

# A path as the calls take it, and STASH codes as include and exclude do.
Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
StashCodes = Union[int, str, Sequence[Union[int, str]]]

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
    "zarr": 4,
}


_DEFLATING_FORMATS = ("netcdf4", "netcdf4-classic", "zarr")


def _check_path(value, name, optional=False):
    if value is None and optional:
        return None
    if not isinstance(value, (str, bytes, os.PathLike)):
        raise ArgumentTypeError("%s must be a path (str, bytes or os.PathLike), not %s"
                                % (name, type(value).__name__))
    text = os.fsdecode(os.fspath(value))
    if not text or "\0" in text:
        raise ArgumentValueError("%s must be a non-empty path without NUL characters, not %r"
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
            raise ArgumentValueError("%s %s is not a regular file" % (name, text))
    return text


_STASH_MODEL_FORM = re.compile(r"[mM]([0-9]{2})[sS]([0-9]{2})[iI]([0-9]{3})")
_STASH_DOTTED = re.compile(r"([0-9]{1,2})\.([0-9]{1,3})")
_STASH_NUMBER = re.compile(r"[0-9]{1,5}")


def _stash_code(value, name):
    """section * 1000 + item of a STASH code given as 3236, "3236", "3.236" or
    "m01s03i236"."""
    if isinstance(value, bool) or not isinstance(value, (int, str)):
        raise ArgumentTypeError("%s takes STASH codes as int or str, not %r" % (name, value))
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
        raise ArgumentValueError("%s takes STASH codes such as m01s03i236, 3236 or 3.236, not %r"
                                 % (name, value))
    return section * 1000 + item


def _stash_codes(values, name):
    if values is None:
        return []
    if isinstance(values, (int, str)):
        values = [values]
    return [_stash_code(value, name) for value in values]


def _settings(xml=None, globals_file=None, mode=0, land_mask=None, cf=True, names=None,
              output_format=None, deflate=None, include=None, exclude=None, mask_below_ground=None,
              float64=False):
    """The conversion options checked, as a plain dictionary of texts and
    numbers that can be sent to another process. Raises ValueError or
    TypeError for a bad option."""
    include_codes = _stash_codes(include, "include")
    exclude_codes = _stash_codes(exclude, "exclude")
    both = set(include_codes) & set(exclude_codes)
    if both:
        raise ArgumentValueError("the STASH code %d is given to both include and exclude"
                                 % min(both))
    if mask_below_ground is not None:
        if isinstance(mask_below_ground, bool) or not isinstance(mask_below_ground, (int, float)):
            raise ArgumentTypeError("mask_below_ground must be a number, not %r"
                                    % (mask_below_ground,))
        if not 0 <= mask_below_ground < 1:
            raise ArgumentValueError("mask_below_ground must be at least 0 and below 1, not %r"
                                     % (mask_below_ground,))
    if not isinstance(float64, bool):
        raise ArgumentTypeError("float64 must be True or False, not %r" % (float64,))
    if float64 and mode != 0:
        raise ArgumentValueError("float64 needs mode 0")
    if isinstance(mode, bool) or not isinstance(mode, int) or mode not in MODES:
        raise ArgumentValueError("mode must be 0, 1 or 2, not %r" % (mode,))
    if not isinstance(cf, bool):
        raise ArgumentTypeError("cf must be True or False, not %r" % (cf,))
    if names is not None:
        if not isinstance(names, str):
            raise ArgumentTypeError("names must be a str, not %s" % type(names).__name__)
        if names not in NAMES:
            raise ArgumentValueError("names must be one of %s, not %r" % (", ".join(NAMES), names))
        if not cf:
            raise ArgumentValueError("names applies to the CF output, not to cf=False")
    elif cf:
        names = DEFAULT_NAMES
    if output_format is None:
        output_format = "classic"
    if not isinstance(output_format, str):
        raise ArgumentTypeError("output_format must be a str, not %s"
                                % type(output_format).__name__)
    if output_format not in FORMATS:
        raise ArgumentValueError("output_format must be one of %s, not %r"
                                 % (", ".join(FORMATS), output_format))
    if deflate is not None:
        if isinstance(deflate, bool) or not isinstance(deflate, int):
            raise ArgumentTypeError("deflate must be a whole number from 0 to 9, not %r"
                                    % (deflate,))
        if not 0 <= deflate <= 9:
            raise ArgumentValueError("deflate must be from 0 to 9, not %d" % deflate)
        if output_format not in _DEFLATING_FORMATS:
            raise ArgumentValueError("deflate applies to the output formats %s, not to %r"
                                     % (", ".join(_DEFLATING_FORMATS), output_format))
    side_files = {name: _check_side_file(value, name)
                  for name, value in (("xml", xml), ("globals_file", globals_file),
                                      ("land_mask", land_mask))}
    return {
        "xml": side_files["xml"],
        "globals": side_files["globals_file"],
        "mode": mode,
        "land_mask": side_files["land_mask"],
        "cf": cf,
        "names": names,
        "format": output_format,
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
_OPTION_DEFAULTS = (("xml", None), ("globals_file", None), ("mode", 0), ("land_mask", None),
                    ("cf", True), ("names", None), ("output_format", None), ("deflate", None),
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


def _suffix(settings):
    """What the output of settings is named after its input: ".nc", or
    ".zarr" for a Zarr store."""
    return ".zarr" if settings["format"] == "zarr" else ".nc"


def _returned_output(path, output, suffix=".nc"):
    """The output path in the caller's terms: a path object for a path object."""
    if output is None:
        if isinstance(path, pathlib.PurePath):
            return path.with_name(path.name + suffix)
        return os.fsdecode(os.fspath(path)) + suffix
    if isinstance(output, pathlib.PurePath):
        return output
    return os.fsdecode(os.fspath(output))
