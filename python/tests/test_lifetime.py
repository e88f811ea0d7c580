"""The ctypes callback lives as long as its connection, not as long as a reference."""

from __future__ import annotations

import textwrap

import pytest
from conftest import run_python

SCRIPT = textwrap.dedent(
    """
    import gc, sys
    from zarnreader import Reader

    def open_and_forget(connection):
        # Nothing of the open call is kept here; only the returned reader.
        return Reader.tcp(connection)

    def churn():
        # Reuse freed memory, so a collected callback would be overwritten.
        junk = [bytearray(256) for _ in range(20000)]
        del junk
        gc.collect()

    reader = open_and_forget(sys.argv[1])
    churn()
    count = 0
    for tag in reader.inventory(antennas=[1, 2, 3, 4]):
        count += 1
        if count % 1000 == 0:
            churn()
        if count == 5000:
            break

    reader.close()
    # Only the inventory refers to its reader now.
    inventory = open_and_forget(sys.argv[1]).inventory()
    churn()
    for count, tag in enumerate(inventory, 1):
        if count == 2000:
            break
    del inventory, tag
    churn()  # reader and inventory gone: the connection closed itself
    with Reader.tcp(sys.argv[1]) as again:
        print(count, again.serial_number)
    """
)


@pytest.mark.zarn_simulator(rate=0)
def test_callback_survives_dropped_references_and_collection(zarn_simulator):
    result = run_python(SCRIPT, zarn_simulator.connection)
    assert result.returncode == 0, f"exit {result.returncode}\n{result.stderr}"
    assert result.stdout.split() == ["2000", "ZRSIM0000001"]


EXIT_WHILE_STREAMING = textwrap.dedent(
    """
    import sys, threading
    from zarnreader import Reader

    reader = Reader.tcp(sys.argv[1])
    inventory = reader.inventory(antennas=[1, 2])
    next(inventory)
    callbacks = Reader.tcp(sys.argv[2]).inventory(on_tag=lambda tag: None)
    print("leaving")  # neither is stopped nor closed: the exit must do it
    """
)


def test_exit_with_inventories_running_stops_and_closes():
    from zarnreader.testing import Simulator

    with Simulator(rate=0) as first, Simulator(rate=0, verbose=True) as second:
        result = run_python(EXIT_WHILE_STREAMING, first.connection, second.connection, timeout=30)
        log = second.log()
    assert result.returncode == 0, f"exit {result.returncode}\n{result.stderr}"
    assert result.stdout.split() == ["leaving"]
    assert "stop" in log.split(" <- ")[-1].lower(), log[-500:]
