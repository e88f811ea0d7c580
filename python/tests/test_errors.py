"""Results become exceptions; bad arguments are refused before anything is sent."""

from __future__ import annotations

import datetime as dt
import socket
import time

import pytest

from zarnreader import (
    ConnectError,
    LinkEndReason,
    LinkLostError,
    LinkState,
    NoReplyError,
    NotSentError,
    Reader,
    ReaderError,
)


def _wait_link_ended(reader: Reader) -> None:
    deadline = time.monotonic() + 5
    while reader.link_state == LinkState.UP and time.monotonic() < deadline:
        time.sleep(0.02)
    assert reader.link_state == LinkState.ENDED, "the link did not end within 5 s"


def _set_power_out_of_range(reader, sim):
    reader.powers = {1: 40}  # the simulator takes 0-33


def _query_silent_reader(reader, sim):
    return reader.mac


def _query_after_link_ended(reader, sim):
    sim.stop()
    _wait_link_ended(reader)
    return reader.serial_number


def _stream_while_the_reader_goes(reader, sim):
    inventory = reader.inventory()
    next(inventory)
    sim.stop()
    for _ in inventory:
        pass


# (simulator options, action, exception, its result code)
RESULTS = [
    ({}, _set_power_out_of_range, ReaderError, 4),
    ({"faults": {"silent": True}}, _query_silent_reader, NoReplyError, -2),
    ({}, _query_after_link_ended, NotSentError, -3),
    ({}, _stream_while_the_reader_goes, LinkLostError, None),
]


@pytest.mark.parametrize(
    "options, action, exception, result",
    RESULTS,
    ids=["reader-status", "no-reply", "not-sent", "link-lost"],
)
def test_result_classes(options, action, exception, result):
    from zarnreader.testing import Simulator

    with Simulator(**options) as sim, Reader.tcp(sim.connection) as reader:
        with pytest.raises(exception) as raised:
            action(reader, sim)
    if result is not None:
        assert raised.value.result == result
    if exception is ReaderError:
        assert raised.value.status == 4 and "out of range" in str(raised.value)
    if exception is LinkLostError:
        assert raised.value.reason == LinkEndReason.PEER_CLOSED


def _free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def test_connect_errors(zarn_simulator):
    with pytest.raises(ConnectError, match="ZROpenTcpConnect returned -1"):
        Reader.tcp(f"127.0.0.1:{_free_port()}")  # nothing listens there
    with Reader.tcp(zarn_simulator.connection):
        with pytest.raises(ConnectError, match="already open"):
            Reader.tcp(zarn_simulator.connection)


# (call, exception, words of its message)
BAD_ARGUMENTS = [
    (lambda r: r.inventory(antennas=[0]), ValueError, "antenna 0 is out of range (1-24)"),
    (lambda r: r.inventory(antennas=[25]), ValueError, "antenna 25 is out of range"),
    (lambda r: r.inventory(antennas=[]), ValueError, "antennas is empty"),
    (lambda r: r.inventory(antennas="1,2"), TypeError, "antennas must be numbers"),
    (lambda r: r.inventory(read=["tid", "kill"]), ValueError, "not memory areas"),
    (lambda r: r.inventory(password="1234567"), ValueError, "exactly 8 hex digits"),
    (lambda r: r.inventory(password="1234567G"), ValueError, "exactly 8 hex digits"),
    (lambda r: r.inventory(password=b"\x01\x02"), ValueError, "an access password is 4 bytes"),
    (lambda r: r.inventory(match=("kill", 0, "E2")), ValueError, "not one of epc, tid, user"),
    (lambda r: r.inventory(match=("epc", 0, "E2X0")), ValueError, "is not hexadecimal"),
    (lambda r: r.inventory(match=("epc", 0, "E20")), ValueError, "odd number of hex digits"),
    (lambda r: r.inventory(match=("epc", 0, bytes(32))), ValueError, "at most 31 fit"),
    (lambda r: r.inventory(match="epc:0:E2"), TypeError, "match must be a Match"),
    (lambda r: r.inventory(user=(0, 256)), ValueError, "user length 256 is out of range"),
    (lambda r: r.inventory(duration=0), ValueError, "must be more than 0"),
    (lambda r: r.inventory(on_tag=5), TypeError, "on_tag must be callable"),
    (lambda r: r.inventory_6b(user=(256, 1)), ValueError, "user start 256 is out of range"),
    (lambda r: r.write("user", "ABC"), ValueError, "odd number of hex digits"),
    (lambda r: r.write("user", "ABCDEF"), ValueError, "not whole 16-bit words"),
    (lambda r: r.write("user", ""), ValueError, "no data given"),
    (lambda r: r.write("kill", "ABCD"), ValueError, "not one of epc, tid, user, reserved"),
    (lambda r: r.write("user", "ABCD", match=("epc", 0, "E2")), ValueError,
     "not whole 16-bit words"),
    (lambda r: r.write("user", "ABCD", start=70000), ValueError, "start 70000 is out of range"),
    (lambda r: r.write("user", "ABCD", option=256), ValueError, "option 256 is out of range"),
    (lambda r: r.lock("user", "seal"), ValueError, "not one of unlock, lock, permanent"),
    (lambda r: r.lock(256, 1), ValueError, "area 256 is out of range"),
    (lambda r: setattr(r, "powers", {25: 30}), ValueError, "antenna 25 is out of range"),
    (lambda r: setattr(r, "powers", {1: 256}), ValueError, "power of antenna 1 256 is out"),
    (lambda r: setattr(r, "powers", {1: 30.5}), TypeError, "must be an integer 0-255"),
    (lambda r: setattr(r, "powers", {}), ValueError, "powers is empty"),
    (lambda r: setattr(r, "clock", "2024-01-01"), TypeError, "clock must be a datetime"),
    (lambda r: setattr(r, "clock", dt.datetime(1960, 1, 1, tzinfo=dt.timezone.utc)),
     ValueError, "outside the reader clock's range"),
]  # fmt: skip


@pytest.mark.zarn_simulator(verbose=True, tags=2)
@pytest.mark.parametrize("call, exception, words", BAD_ARGUMENTS)
def test_bad_arguments_are_refused_before_anything_is_sent(
    reader, zarn_simulator, call, exception, words
):
    reader.mac  # one request, so the log is known to work
    before = zarn_simulator.requests()
    assert before == 1
    with pytest.raises(exception) as raised:
        call(reader)
    assert words in str(raised.value)
    reader.serial_number  # a request after: its log line shows the log is current
    assert zarn_simulator.requests() == before + 1


@pytest.mark.parametrize(
    "connection, words",
    [("", "connection is empty"), ("127.0.0.1:1\0", "contains a NUL"), (5, "must be text")],
)
def test_bad_connection_strings(connection, words):
    with pytest.raises((ValueError, TypeError), match=words):
        Reader.tcp(connection)
