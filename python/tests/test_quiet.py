"""A reader that hangs with its connection up is noticed: quiet, then a probe without reply."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import threading
import time

import pytest

from zarnreader import LinkEndReason, LinkLostError, Reader
from zarnreader.testing import Simulator

pytestmark = pytest.mark.skipif(
    sys.platform == "win32", reason="stops the simulator with SIGSTOP"
)

# Generous: quiet 1 s, a probe of about 1 s, then the poll; under load more.
NOTICED_WITHIN_S = 60


def _consume_in_a_loop(reader):
    inventory = reader.inventory(antennas=[1, 2], quiet_timeout=1)
    next(inventory)
    outcome = {}

    def loop():
        try:
            for _ in inventory:
                pass
            outcome["ended"] = "without an error"
        except BaseException as error:  # handed to the test
            outcome["error"] = error

    thread = threading.Thread(target=loop, daemon=True)
    thread.start()
    return lambda: (thread.join(NOTICED_WITHIN_S), outcome.get("error") or outcome.get("ended"))[1]


def _consume_with_on_tag(reader):
    seen = threading.Event()
    inventory = reader.inventory(antennas=[1, 2], on_tag=lambda tag: seen.set(), quiet_timeout=1)
    assert seen.wait(30), "no tag within 30 s"

    def outcome():
        try:
            return "without an error" if inventory.wait(NOTICED_WITHIN_S) else None
        except BaseException as error:  # handed to the test
            return error

    return outcome


@pytest.mark.parametrize("consume", [_consume_in_a_loop, _consume_with_on_tag],
                         ids=["loop", "on_tag"])  # fmt: skip
def test_a_hung_reader_raises_link_lost(consume):
    with Simulator(tags=3, rate=50) as sim, Reader.tcp(sim.connection) as reader:
        outcome = consume(reader)
        os.kill(sim.pid, signal.SIGSTOP)  # the process hangs; its socket stays up
        try:
            started = time.monotonic()
            result = outcome()
            took = time.monotonic() - started
        finally:
            os.kill(sim.pid, signal.SIGCONT)
    assert result is not None, f"nothing noticed within {NOTICED_WITHIN_S} s of the reader hanging"
    assert isinstance(result, LinkLostError), f"the inventory ended {result!r}"
    assert result.reason == LinkEndReason.NOT_ANSWERING
    assert "the reader stopped answering" in str(result), str(result)
    print(f"noticed after {took:.1f} s")


def test_the_command_line_exits_5_for_a_hung_reader():
    with Simulator(tags=3, rate=50) as sim:
        command = [sys.executable, "-m", "zarnreader", "-c", sim.connection, "inventory",
                   "--mode", "continuous", "--quiet-timeout", "1"]  # fmt: skip
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True)  # fmt: skip
        try:
            first = process.stdout.readline()  # a report: the inventory streams
            assert first.startswith("{"), first + process.stderr.read()
            os.kill(sim.pid, signal.SIGSTOP)
            try:
                _, errors = process.communicate(timeout=NOTICED_WITHIN_S)
            finally:
                os.kill(sim.pid, signal.SIGCONT)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
    assert process.returncode == 5, errors
    assert "the reader stopped answering" in errors, errors


def test_a_quiet_reader_that_answers_is_left_streaming():
    # No tags: the reader sends no reports, but answers the probes.
    with Simulator(tags=0, tags_6b=0, verbose=True) as sim, Reader.tcp(sim.connection) as reader:
        inventory = reader.inventory(quiet_timeout=0.5, duration=3)
        assert list(inventory) == []
        assert inventory.finished and not inventory.ended_by_reader
        log = sim.log()
    # The library and the reader exchange nothing else here: the probes
    # were made (and answered) while the inventory waited.
    assert sum(" <- " in line and "query clock" in line for line in log.splitlines()) >= 1, log


def test_quiet_timeout_is_checked(reader):
    with pytest.raises(ValueError, match="quiet_timeout 0 is out of range"):
        reader.inventory(quiet_timeout=0)
    with pytest.raises(TypeError, match="quiet_timeout must be seconds"):
        reader.inventory(quiet_timeout="10")
