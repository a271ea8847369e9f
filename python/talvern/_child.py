"""The helper child processes that convert and merge, so that a conversion has a
process to itself and a signal or crash costs only that conversion."""

import atexit
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import threading

from talvern._options import _suffix
from talvern._library import (_convert_in_process, _lock, _merge_in_process, _module_directory,
                              _prepared_call)


def _convert_isolated(path, output, settings):
    """_convert_in_process in this process's helper child, where a signal
    that ends the conversion ends only the child. Raises, as in this process,
    OSError or FileNotFoundError when the library or the bundled files are
    not found."""
    _prepared_call(settings)
    if not sys.executable:  # an embedding without an interpreter to start
        return _convert_in_process(path, output, settings)
    actual_output = output if output is not None else path + _suffix(settings)
    return _in_helper([path, output, settings], "the conversion of %s" % path, actual_output)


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
            if os.path.isdir(leftover) and not os.path.islink(leftover):
                shutil.rmtree(leftover)  # the directory of a Zarr store
            else:
                os.remove(leftover)
        except OSError:
            pass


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
        code = ("import sys; sys.path.insert(0, sys.argv[1]); "
                "from talvern._child import _serve; _serve()")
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


# The idle helper children of this process that convert the tasks of a Dask
# worker, which may run several tasks at once, one child each.
_idle_children = []
_idle_lock = threading.Lock()


@atexit.register
def _end_idle_children():
    """Lets the idle children end with this process."""
    with _idle_lock:
        children = [c for c in _idle_children if c.parent == os.getpid()]
        del _idle_children[:]
    for child in children:
        child.close()


def _convert_in_pooled_child(path, output, settings):
    """_convert_in_process in a helper child of this process that no other
    conversion uses at the same time, so that a signal that ends the
    conversion (the SIGBUS of an input cut short) ends only the child and
    not the process (a Dask worker) that asked. A child that ends on the way
    is a failure naming how it ended, and its temporary output is removed.
    Raises OSError or FileNotFoundError when the library or the bundled
    files are not found."""
    _prepared_call(settings)
    if not sys.executable:  # an embedding without an interpreter to start
        return _convert_in_process(path, output, settings)
    child = None
    with _idle_lock:
        while _idle_children and child is None:
            candidate = _idle_children.pop()
            if candidate.parent == os.getpid() and candidate.process.poll() is None:
                child = candidate
    if child is None:
        child = _LocalChild()
    try:
        reply = child.convert(path, output, settings)
    except BaseException:
        child.kill()
        _remove_partial_outputs(output, child.process.pid)
        raise
    if reply is None:
        status = child.kill()
        _remove_partial_outputs(output, child.process.pid)
        return False, "talvern: the conversion of %s %s" % (path, _ended_text(status))
    with _idle_lock:
        _idle_children.append(child)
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
