"""The keywords that were renamed so as not to shadow Python's builtins:
their former names still work, with a DeprecationWarning."""

import functools
import warnings
from typing import Any, Callable, Dict, TypeVar

from talvern.errors import ArgumentTypeError

__all__ = ["RENAMED", "renamed_keywords", "with_current_names"]

# The former name of each keyword and its name now.
RENAMED = {"globals": "globals_file", "format": "output_format"}

F = TypeVar("F", bound=Callable[..., Any])


def with_current_names(options: Dict[str, Any], caller: str,
                       stacklevel: int = 3) -> Dict[str, Any]:
    """options with each former name replaced by its name now, warning of
    each; TypeError when a keyword is given under both names."""
    if not any(old in options for old in RENAMED):
        return options
    current = dict(options)
    for old, new in RENAMED.items():
        if old not in current:
            continue
        if new in current:
            raise ArgumentTypeError("%s() got both %s and %s, its former name"
                                    % (caller, new, old))
        warnings.warn("%s(): the keyword %s is deprecated; use %s" % (caller, old, new),
                      DeprecationWarning, stacklevel=stacklevel)
        current[new] = current.pop(old)
    return current


def renamed_keywords(function: F) -> F:
    """function, taking its keywords' former names too."""
    @functools.wraps(function)
    def taking_former_names(*arguments: Any, **options: Any) -> Any:
        return function(*arguments, **with_current_names(options, function.__name__))
    return taking_former_names  # type: ignore[return-value]
