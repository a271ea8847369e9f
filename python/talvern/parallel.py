"""Many files at once: convert_many, in local child processes or as tasks on a
Dask cluster."""

import os
import queue
import signal
import sys
import threading
from typing import Any, Iterable, List, Optional, Union

from talvern.errors import ArgumentTypeError, ArgumentValueError, ConversionError
from talvern._keywords import renamed_keywords
from talvern._child import (_LocalChild, _convert_in_pooled_child, _ended_text,
                            _remove_partial_outputs)
from talvern._options import (Path, _check_path, _options_text, _returned_output, _settings,
                              _suffix, _value_text)


def _cluster_task(path, output, settings):
    """One file on a Dask worker. A worker that ended while converting this
    output (the scheduler then runs the task again) left its temporary file
    behind under its own process id, which this attempt cannot know: the run
    owns the output name, so every temporary file of that name is such a
    leftover. The conversion runs in a helper child of the worker, so that a
    signal that ends it costs the file and not the worker. Returns
    (succeeded, message); never raises, so that a bad worker is a failed
    file and not a retried task."""
    _remove_partial_outputs(output)
    try:
        return _convert_in_pooled_child(path, output, settings)
    except Exception as error:  # a worker without the library or the bundled files
        return False, "talvern: on the worker: %s" % error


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


def _plan(paths, output_dir, suffix=".nc"):
    """The distinct conversions of paths: [(path, output)] and, for every
    path, the index of its conversion. Raises for bad arguments."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise ArgumentTypeError("paths must be a list of paths, not a single path")
    try:
        paths = list(paths)
    except TypeError:
        raise ArgumentTypeError("paths must be an iterable of paths, not %s"
                                % type(paths).__name__) from None
    directory = _check_path(output_dir, "output_dir", optional=True)
    if directory is not None and not os.path.isdir(directory):
        raise ArgumentValueError("output_dir %s is not a directory" % directory)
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
            output = text + suffix
        else:
            output = os.path.join(directory, os.path.basename(text) + suffix)
        output_key = os.path.realpath(output)
        if output_key in by_output:
            raise ArgumentValueError("%s and %s would both be written to %s"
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
            raise ArgumentValueError("the output of %s, %s, is the input %s"
                                     % (path, output, other))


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
            raise ArgumentValueError("jobs must be a whole number of at least 1, not %r" % (jobs,))
        if client is not None and jobs is not None:
            raise ArgumentValueError("jobs is for local processes; a cluster's workers set how "
                                     "many run")
        if client is not None and not hasattr(client, "submit"):
            raise ArgumentTypeError("client must be a distributed.Client, not %s"
                                    % type(client).__name__)
        self.client = client
        self.jobs = jobs or os.cpu_count() or 1
        self.paths, self.conversions, self.index_of = _plan(paths, output_dir,
                                                            _suffix(self.settings))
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


@renamed_keywords
def convert_many(paths: Iterable[Path], *, client: Any = None,
                 output_dir: Optional[Path] = None, jobs: Optional[int] = None,
                 **options: Any) -> List[Union[Path, ConversionError]]:
    """Converts every path with the options of convert() and returns one
    result per path, in the order given: the output's path, or for a failed
    file a ConversionError (returned, not raised) holding the library's
    message. A failed file never stops the others; a path given twice is
    converted once.

    Outputs are path + ".nc", or output_dir/basename + ".nc" (".zarr" for
    Zarr stores). With client, a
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
            outputs.append(_returned_output(path, given_output, _suffix(plan.settings)))
        else:
            outputs.append(ConversionError(os.fspath(path), message.strip()))
    return outputs
