"""The helper that talvern convert --scheduler runs as
``python3 -m talvern._scheduler ADDRESS NAME=VALUE... -- FILE...``.

It converts the files on the Dask cluster whose scheduler is at ADDRESS
(tcp://host:port, or a scheduler file) and writes lines on its standard
output that the program reads: "message TEXT" for a line for standard error,
"done INDEX 0|1" when the INDEX-th FILE (from 0) has converted (0) or failed
(1). Exit status 0 when every file was handled, 2 when the scheduler cannot
be reached or the arguments are bad, 130 when interrupted.
"""

import json
import os
import sys

from talvern.parallel import _Plan


_COMMAND_OPTIONS = {"xml": str, "globals_file": str, "mode": int, "land_mask": str, "cf": bool,
                    "names": str, "output_format": str, "deflate": int, "output_dir": str,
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


if __name__ == "__main__":
    sys.exit(_scheduler_command(sys.argv[1:]))
