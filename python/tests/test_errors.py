"""Results become exceptions; bad arguments are refused before anything is sent."""

from __future__ import annotations

import contextlib
import datetime as dt
import socket
import time

import pytest

from zarnreader import (
    AlreadyOpenError,
    ConnectRefusedError,
    ConnectTimeoutError,
    HostNotFoundError,
    LinkEndReason,
    LinkLostError,
    LinkState,
    LockedError,
    NoReplyError,
    NoTagError,
    Reader,
    ReaderError,
    TooManyConnectionsError,
    WrongPasswordError,
)


def _wait_link_ended(reader: Reader) -> None:
    deadline = time.monotonic() + 5
    while reader.link_state == LinkState.UP and time.monotonic() < deadline:
        time.sleep(0.02)
    assert reader.link_state == LinkState.ENDED, "the link did not end within 5 s"


def _set_power_out_of_range(reader, sim):
    reader.powers = {1: 40}  # the simulator takes 0-33


def _write_to_no_tag(reader, sim):
    reader.write("user", "ABCD", match=("epc", 0, "FFFFFFFF"))


def _write_with_a_wrong_password(reader, sim):
    tag = sim.tags[0]
    wrong = bytes(b ^ 0xFF for b in tag.access_password)
    reader.write("user", "ABCD", match=("epc", 0, tag.epc), password=wrong)


def _write_to_the_locked_tid(reader, sim):
    tag = sim.tags[0]  # its TID is locked for good
    reader.write("tid", "ABCD", match=("epc", 0, tag.epc), password=tag.access_password)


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


# (simulator options, action, exception, its result code, words of its message)
RESULTS = [
    ({}, _set_power_out_of_range, ReaderError, 4,
     "setting antenna 1 to 40: refused by the reader, status 4: out of range"),
    ({}, _write_to_no_tag, NoTagError, 1, "write: refused by the reader, status 1: no tag"),
    ({}, _write_with_a_wrong_password, WrongPasswordError, 2, "write: refused by the reader, "
     "status 2: wrong password"),
    ({}, _write_to_the_locked_tid, LockedError, 3, "write: refused by the reader, status 3: locked"),
    ({"faults": {"silent": True}}, _query_silent_reader, NoReplyError, -2,
     "mac: no reply from the reader"),
    ({}, _query_after_link_ended, LinkLostError, None, "serial_number: the link of"),
    ({}, _stream_while_the_reader_goes, LinkLostError, None, "ended (peer closed)"),
]  # fmt: skip


@pytest.mark.parametrize(
    "options, action, exception, result, words",
    RESULTS,
    ids=["reader-status", "no-tag", "wrong-password", "locked", "no-reply", "link-ended",
         "link-lost-streaming"],
)  # fmt: skip
def test_result_classes(options, action, exception, result, words):
    from zarnreader.testing import Simulator

    with Simulator(**options) as sim, Reader.tcp(sim.connection) as reader:
        with pytest.raises(exception) as raised:
            action(reader, sim)
    error = raised.value
    assert type(error) is exception, type(error)
    assert words in str(error)
    assert "ZR" not in str(error), "the message names a C function instead of the method"
    if result is not None:
        assert error.result == result
    if isinstance(error, ReaderError):
        assert error.status == result
    if exception is LinkLostError:
        assert error.reason == LinkEndReason.PEER_CLOSED


def _free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@contextlib.contextmanager
def _unanswered_port():
    """A port whose connects time out: a listener whose queue is full drops new SYNs."""
    listener = socket.socket()
    clients = []
    try:
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        port = listener.getsockname()[1]
        for _ in range(3):  # fill the accept queue; nothing ever accepts
            client = socket.socket()
            client.setblocking(False)
            client.connect_ex(("127.0.0.1", port))
            clients.append(client)
        yield f"127.0.0.1:{port}"
    finally:
        for client in clients:
            client.close()
        listener.close()


def _open_twice(sim):
    with Reader.tcp(sim.connection):
        Reader.tcp(sim.connection)


def _open_twice_by_another_spelling(sim):
    with Reader.tcp(sim.connection):
        Reader.tcp(sim.connection.replace("127.0.0.1", "localhost"))


def _open_eleven(sim):
    from zarnreader.testing import Simulator

    with contextlib.ExitStack() as stack:
        for _ in range(10):
            other = stack.enter_context(Simulator(tags=0))
            stack.enter_context(Reader.tcp(other.connection))
        Reader.tcp(sim.connection)


def _open_nothing_listens(sim):
    Reader.tcp(f"127.0.0.1:{_free_port()}")


def _open_no_answer(sim):
    with _unanswered_port() as address:
        Reader.tcp(address)


def _open_unknown_host(sim):
    Reader.tcp("no-such-reader.invalid:9090")


# (how, exception, words of its message)
CONNECT_FAILURES = [
    (_open_twice, AlreadyOpenError, "already open in this process"),
    (_open_twice_by_another_spelling, AlreadyOpenError, "already open in this process"),
    (_open_eleven, TooManyConnectionsError, "10 connections are open"),
    (_open_nothing_listens, ConnectRefusedError, "the connection was refused (nothing listens"),
    (_open_no_answer, ConnectTimeoutError, "within 3 s (the attempt timed out"),
    (_open_unknown_host, HostNotFoundError, "'no-such-reader.invalid' does not resolve"),
]


@pytest.mark.parametrize("how, exception, words", CONNECT_FAILURES,
                         ids=lambda v: v.__name__.strip("_") if callable(v) else "")  # fmt: skip
def test_connect_errors_say_why(zarn_simulator, how, exception, words):
    with pytest.raises(exception) as raised:
        how(zarn_simulator)
    assert type(raised.value) is exception
    assert words in str(raised.value)
    assert "ZROpen" not in str(raised.value)


@pytest.mark.parametrize("spelling", ["localhost:{port}", "127.000.000.001:{port}"])
def test_host_names_and_padded_addresses_are_accepted(zarn_simulator, spelling):
    with Reader.tcp(spelling.format(port=zarn_simulator.port)) as reader:
        assert reader.connection == zarn_simulator.connection
        assert reader.serial_number == "ZRSIM0000001"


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
    [("", "connection is empty"), ("127.0.0.1:1\0", "contains a NUL"), (5, "must be text"),
     ("127.0.0.1", "has no port"), (":9090", "has no host"), ("[::1]:9090", "speaks IPv4"),
     ("127.0.0.1:0", "is not 1-65535"), ("127.0.0.1:65536", "is not 1-65535"),
     ("1.2.3:9090", "not a dotted IPv4 address"), ("127.0.0.256:9090", "above 255"),
     ("0.0.0.0:9090", "not the address of a reader")],  # fmt: skip
)
def test_bad_connection_strings(connection, words):
    with pytest.raises((ValueError, TypeError), match=words):
        Reader.tcp(connection)
