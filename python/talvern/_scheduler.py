"""The helper that talvern convert --scheduler runs as
``python3 -m talvern._scheduler ADDRESS NAME=VALUE... -- FILE...``.

It converts the files on the Dask cluster whose scheduler is at ADDRESS
(tcp://host:port, or a scheduler file) and writes lines on its standard
output that the program reads: "message TEXT" for a line for standard error,
"done INDEX 0|1" when the INDEX-th FILE (from 0) has converted (0) or failed
(1). Exit status 0 when every file was handled, 2 when the scheduler cannot
be reached or the arguments are bad, 130 when interrupted.
"""

import sys

from talvern._api import _scheduler_command

if __name__ == "__main__":
    sys.exit(_scheduler_command(sys.argv[1:]))
