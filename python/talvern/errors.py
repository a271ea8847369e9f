"""The errors of the talvern package: every one a TalvernError, carrying the
message, the path it is about and the cause behind it.

Each also derives from the built-in type that callers caught before the
package had classes of its own, so existing ``except`` clauses keep working:
a failed conversion is a RuntimeError, a library that cannot be loaded an
OSError, bundled files that cannot be found a FileNotFoundError, an argument
refused before the library runs a ValueError or a TypeError.
"""

from typing import Optional, Union

__all__ = ["TalvernError", "ConversionError", "LibraryNotFoundError", "BundledFilesNotFoundError",
           "ArgumentValueError", "ArgumentTypeError"]

PathText = Union[str, bytes]


class TalvernError(Exception):
    """An error of talvern.

    message is the text of the error, path the file it is about (None when
    it is about no one file) and cause the exception or text that explains
    it (None when the message says all there is)."""

    message: str
    path: Optional[PathText]
    cause: Optional[object]

    def __init__(self, message: str, path: Optional[PathText] = None,
                 cause: Optional[object] = None) -> None:
        super().__init__(message)
        self.message = message
        self.path = path
        self.cause = cause

    def __reduce__(self):  # type: ignore[override]
        # Rebuilt from its parts, so that it crosses to and from other
        # processes (a Dask worker, a pool) whole.
        return _rebuilt, (type(self), self.message, self.path, self.cause)


def _rebuilt(kind: type, message: str, path: Optional[PathText],
             cause: Optional[object]) -> TalvernError:
    error = kind.__new__(kind)
    TalvernError.__init__(error, message, path, cause)
    if kind is ConversionError or issubclass(kind, ConversionError):
        ConversionError.__init__(error, path, message, cause)  # type: ignore[arg-type]
    return error


class ConversionError(TalvernError, RuntimeError):
    """A conversion or merge that failed. message holds the library's lines
    as it wrote them on standard error (it may be empty: str() then says
    so), path the input (for a merge, the output) and cause what ended it
    when it was not the library's own refusal (such as the signal that ended
    the process converting it)."""

    def __init__(self, path: PathText, message: str, cause: Optional[object] = None) -> None:
        super().__init__(message, path, cause)
        if not message:
            # The text str() gives; message itself stays the library's (none).
            self.args = ("conversion of %s failed without a message (a fields file with no "
                         "field in use fails this way)" % (path,),)


class LibraryNotFoundError(TalvernError, OSError):
    """The talvern library (libtalvern.so) could not be found or loaded; path
    is the one named by TALVERN_LIBRARY, if any, and cause the loader's
    errors."""

    def __init__(self, message: str, path: Optional[PathText] = None,
                 cause: Optional[object] = None) -> None:
        OSError.__init__(self, message)
        TalvernError.__init__(self, message, path, cause)


class BundledFilesNotFoundError(TalvernError, FileNotFoundError):
    """The bundled metadata and global-attributes files could not be found."""

    def __init__(self, message: str, path: Optional[PathText] = None,
                 cause: Optional[object] = None) -> None:
        FileNotFoundError.__init__(self, message)
        TalvernError.__init__(self, message, path, cause)


class ArgumentValueError(TalvernError, ValueError):
    """An argument of a value the call refuses (an unknown format, a mode
    out of range, a side file that is not a regular file, an output that is
    an input), before anything is converted."""


class ArgumentTypeError(TalvernError, TypeError):
    """An argument of a type the call refuses (a number for a path, an int
    for a bool), before anything is converted."""
