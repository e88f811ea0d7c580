"""A forked child, a service that reconnects for months, and inventories left behind."""

from __future__ import annotations

import sys
import textwrap

import pytest
from conftest import run_python

from zarnreader import Reader, ZarnReaderError

LINUX = sys.platform.startswith("linux")

FORK = textwrap.dedent(
    """
    import os, sys, time
    from zarnreader import Reader, ZarnReaderError

    reader = Reader.tcp(sys.argv[1])
    inventory = iter(reader.inventory()) if sys.argv[2] == "streaming" else None
    if inventory is not None:
        next(inventory)
    pid = os.fork()
    if pid == 0:
        # The child: none of the parent's connections is open here.
        try:
            reader.serial_number
        except ZarnReaderError as error:
            print("inherited:", error, flush=True)
        with Reader.tcp(sys.argv[1]) as again:
            print("child:", again.serial_number, flush=True)
        sys.exit(0)  # a normal exit: the inherited reader's finalizer runs here
    deadline = time.monotonic() + 30
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            sys.exit("the child did not end within 30 s")
        time.sleep(0.02)
    print("child exit:", os.waitstatus_to_exitcode(status), flush=True)
    # The child's exit closed nothing of the parent's.
    if inventory is not None:
        next(inventory)
    print("parent:", reader.serial_number)
    """
)


@pytest.mark.skipif(not LINUX, reason="fork() of a process with threads, as on Linux")
@pytest.mark.parametrize("parent", ["idle", "streaming"])
def test_a_forked_child_opens_the_parents_connection_string(zarn_simulator, parent):
    result = run_python(FORK, zarn_simulator.connection, parent)
    assert result.returncode == 0, f"exit {result.returncode}\n{result.stdout}\n{result.stderr}"
    lines = result.stdout.splitlines()
    assert lines[0].startswith("inherited: ") and "opened by the parent process" in lines[0]
    assert lines[1:] == ["child: ZRSIM0000001", "child exit: 0", "parent: ZRSIM0000001"], lines


CYCLES = textwrap.dedent(
    """
    import ctypes, gc, sys, threading
    from zarnreader import Reader

    api = ctypes.pythonapi
    api.PyInterpreterState_Get.restype = ctypes.c_void_p
    api.PyInterpreterState_ThreadHead.restype = ctypes.c_void_p
    api.PyInterpreterState_ThreadHead.argtypes = [ctypes.c_void_p]
    api.PyThreadState_Next.restype = ctypes.c_void_p
    api.PyThreadState_Next.argtypes = [ctypes.c_void_p]

    def thread_states():
        count, state = 0, api.PyInterpreterState_ThreadHead(api.PyInterpreterState_Get())
        while state:
            count, state = count + 1, api.PyThreadState_Next(state)
        return count

    def rss():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * 4096

    def cycle():
        with Reader.tcp(sys.argv[1]) as reader:
            for count, tag in enumerate(reader.inventory(antennas=[1, 2]), 1):
                if count == 300:
                    break

    for _ in range(10):  # warm up the allocator
        cycle()
    gc.collect()
    before = (thread_states(), threading.active_count(), rss())
    for _ in range(60):
        cycle()
    gc.collect()
    after = (thread_states(), threading.active_count(), rss())
    print(*before, *after)
    """
)


@pytest.mark.skipif(not LINUX, reason="reads /proc/self/statm")
@pytest.mark.zarn_simulator(tags=20, rate=0)
def test_sixty_reconnects_keep_thread_states_and_memory_bounded(zarn_simulator):
    from zarnreader.reader import _MAX_ORPHANED_STATES

    result = run_python(CYCLES, zarn_simulator.connection, timeout=240)
    assert result.returncode == 0, f"exit {result.returncode}\n{result.stderr}"
    states, threads, rss, states_after, threads_after, rss_after = map(int, result.stdout.split())
    # A library thread's state is given back when its stream ends; one that
    # ends still holding it (a lost link) is lost, and only that many may be.
    assert states_after - states <= _MAX_ORPHANED_STATES, (states, states_after)
    assert threads_after == threads
    # Generous: one kept thread state per cycle grew RSS by about 15 KiB.
    growth = rss_after - rss
    assert growth < 8 * 2**20, f"RSS grew by {growth / 2**20:.1f} MiB over 60 cycles"


def _break_with_the_inventory_held(reader):
    inventory = reader.inventory()
    for _ in inventory:
        break
    return inventory


def _leave_the_loop_by_an_exception(reader):
    inventory = reader.inventory()
    with pytest.raises(KeyError):
        for _ in inventory:
            raise KeyError("out of the loop")
    return inventory


def _advance_with_next_only(reader):
    inventory = reader.inventory()
    next(inventory)
    return inventory  # the next inventory() replaces it


def _drop_it(reader):
    inventory = reader.inventory()
    next(inventory)
    del inventory
    return None


# How an inventory is left behind while the reader still streams.
ABANDONED = [_break_with_the_inventory_held, _leave_the_loop_by_an_exception,
             _advance_with_next_only, _drop_it]  # fmt: skip


@pytest.mark.zarn_simulator(tags=20, rate=0, verbose=True)
@pytest.mark.parametrize("abandon", ABANDONED, ids=lambda f: f.__name__.strip("_"))
def test_an_abandoned_inventory_stops_the_reader(reader, zarn_simulator, abandon):
    left = abandon(reader)
    # Were the continuous inventory still running, the reader would answer
    # the next inventory request with "busy".
    assert len(list(reader.inventory(continuous=False))) == 20
    assert left is None or left.finished
    assert "stop" in zarn_simulator.log().lower()


@pytest.mark.zarn_simulator(tags=20, rate=0)
def test_an_inventory_whose_loop_runs_is_not_replaced(reader):
    inventory = reader.inventory()
    for _ in inventory:
        with pytest.raises(ZarnReaderError, match="already running"):
            reader.inventory()
        break
    assert inventory.finished

