"""A ctypes program that ends while an inventory streams into its callback.

The header allows returning from a script without closing. At its shutdown
the interpreter ends the library's threads that want it (a forced unwind);
a thread that calls back after the interpreter is gone would crash the
process. The library stops calling back once a thread was ended in a
callback or the process has begun to exit, so no crash comes from the
library's own threads calling back too late.

What remains is the interpreter's own: ctypes makes a new thread state for
each call from a foreign thread, and one made while the interpreter is
being deleted crashes inside the interpreter (core dumps: PyThreadState_New
beside PyInterpreterState_Delete), which no library can see coming. Under
load that still ends about one run in twenty, so the check runs only when
ZARN_EXIT_STRESS is set. A program that must not crash at exit closes its
connections first (the package does so at exit).
"""

from __future__ import annotations

import os
import signal
import sys
import textwrap

import pytest
from conftest import run_python

from zarnreader import library_path
from zarnreader.testing import Simulator

# Plain ctypes, not the package: nothing closes the connections at exit.
SCRIPT = textwrap.dedent(
    """
    import ctypes, sys, time

    lib = ctypes.CDLL(sys.argv[1])
    Callback = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p)
    lib.ZROpenTcpConnect.argtypes = [ctypes.c_char_p, Callback]
    lib.ZRReadEPC.argtypes = [ctypes.c_char_p, ctypes.c_uint32, ctypes.c_int32, ctypes.c_int32,
                              ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_uint32,
                              ctypes.c_void_p, ctypes.c_uint32]
    count = [0]

    def on_tag(tag):
        count[0] += 1
        return 0

    callback = Callback(on_tag)
    for connection in sys.argv[2:]:
        cs = connection.encode()
        if lib.ZROpenTcpConnect(cs, callback) != 0:
            sys.exit("open failed: " + connection)
        if lib.ZRReadEPC(cs, 0xF, 1, 1, None, None, None, 0, None, 0) != 0:
            sys.exit("the inventory did not start: " + connection)
    deadline = time.monotonic() + 20
    while count[0] < 200:
        if time.monotonic() > deadline:
            sys.exit("no 200 reports within 20 s")
        time.sleep(0.001)
    print("streaming", flush=True)
    # Returns with the connections open and the reports streaming.
    """
)

RUNS = 30


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="the forced unwind is Linux's")
@pytest.mark.skipif(
    not os.environ.get("ZARN_EXIT_STRESS"),
    reason="set ZARN_EXIT_STRESS: the interpreter's own exit race makes it fail now and then",
)
@pytest.mark.parametrize("connections", [1, 2])
def test_a_program_ending_mid_stream_exits_cleanly(connections):
    simulators = [Simulator(rate=0).start() for _ in range(connections)]
    try:
        strings = [sim.connection for sim in simulators]
        for run in range(RUNS):
            done = run_python(SCRIPT, library_path(), *strings, timeout=60)
            assert done.returncode >= 0, (
                f"run {run + 1} of {RUNS} ended by "
                f"{signal.Signals(-done.returncode).name}: {done.stderr[-2000:]}"
            )
            assert done.returncode == 0, f"run {run + 1}: {done.stdout}{done.stderr[-2000:]}"
            assert "streaming" in done.stdout
    finally:
        for sim in simulators:
            sim.stop()
