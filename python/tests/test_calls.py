"""Every call of the C interface, end to end against the simulator."""

from __future__ import annotations

import datetime as dt
import textwrap
import threading
import time

import pytest
from conftest import run_python

import zarnreader
from zarnreader import LinkEndReason, LinkState, Match, Reader, ReaderError, TagType

IDENTITY = [
    "--reader-version", "1.2.3.4", "--model", "ZR-PYTEST", "--baseband", "0.0.9.9",
    "--mac", "02-00-00-AB-CD-EF", "--serial", "SN-PY-0042",
]  # fmt: skip
pytestmark = pytest.mark.zarn_simulator(tags=6, tags_6b=3, args=IDENTITY)


@pytest.mark.parametrize(
    "query, expected",
    [
        (lambda r: r.info().version, "1.2.3.4"),
        (lambda r: r.info().model, "ZR-PYTEST"),
        (lambda r: r.baseband_version, "9.9"),  # the library leaves out leading zero parts
        (lambda r: r.mac, "02-00-00-AB-CD-EF"),
        (lambda r: r.serial_number, "SN-PY-0042"),
        (lambda r: r.powers, {1: 30, 2: 30, 3: 30, 4: 30}),
        (lambda r: r.link_state, LinkState.UP),
        (lambda r: r.link_end_reason, LinkEndReason.NONE),
    ],
    ids=["version", "model", "baseband", "mac", "serial", "powers", "link", "link-reason"],
)
def test_queries(reader, query, expected):
    assert query(reader) == expected


def test_info_run_time_counts_seconds(reader):
    assert 0 <= reader.info().run_time < 3600


def test_clock_set_and_read_back(reader):
    when = dt.datetime(2031, 5, 6, 7, 8, 9, 250000, tzinfo=dt.timezone.utc)
    reader.clock = when
    read = reader.clock
    assert read.tzinfo is not None
    assert dt.timedelta(0) <= read - when < dt.timedelta(seconds=30), read


def test_powers_set_changes_only_the_given_antennas(reader):
    reader.powers = {2: 17, 4: 5}
    assert reader.powers == {1: 30, 2: 17, 3: 30, 4: 5}


def test_single_inventory_reports_every_tag_once_per_antenna(reader, zarn_simulator):
    # The simulated tags are seen by every antenna: one report per antenna.
    inventory = reader.inventory(antennas=[1, 2], continuous=False)
    tags = list(inventory)
    assert sorted((t.epc, t.antenna) for t in tags) == sorted(
        (t.epc, antenna) for t in zarn_simulator.tags for antenna in (1, 2)
    )
    assert inventory.ended_by_reader
    by_epc = {t.epc: t for t in zarn_simulator.tags}
    for tag in tags:
        assert tag.type == TagType.EPC and tag.type_name == "epc"
        assert tag.connection == reader.connection
        assert tag.antenna in (1, 2)
        assert tag.pc == by_epc[tag.epc].pc
        assert tag.rssi == by_epc[tag.epc].rssi
        assert tag.epc_hex == tag.epc.hex().upper()
        assert isinstance(tag.time, dt.datetime), tag.time_text


# (inventory arguments, the memory each report must carry, from the SimTag)
READS = [
    (dict(read=["tid"]), lambda t: dict(tid=t.tid)),
    (dict(read=["user"]), lambda t: dict(user=t.user[:12])),  # 6 words by default
    (dict(user=(2, 3)), lambda t: dict(user=t.user[4:10])),
    (dict(read="reserved"), lambda t: dict(reserved=t.kill_password + t.access_password)),
    (dict(read=["tid", "user", "reserved"], user=(0, 1), reserved=(2, 2)),
     lambda t: dict(tid=t.tid, user=t.user[:2], reserved=t.access_password)),
    (dict(tid_length=2), lambda t: dict(tid=t.tid[:4])),
]  # fmt: skip


@pytest.mark.parametrize("arguments, expected", READS)
def test_inventory_memory_reads(reader, zarn_simulator, arguments, expected):
    tags = list(reader.inventory(continuous=False, **arguments))
    assert len(tags) == len(zarn_simulator.tags)
    by_epc = {t.epc: t for t in zarn_simulator.tags}
    for tag in tags:
        for name, value in expected(by_epc[tag.epc]).items():
            assert getattr(tag, name) == value, name


@pytest.mark.parametrize("area", ["epc", "tid", "user"])
def test_inventory_match_selects_one_tag(reader, zarn_simulator, area):
    target = zarn_simulator.tags[3]
    data = {"epc": target.epc, "tid": target.tid, "user": target.user[:8]}[area]
    tags = list(reader.inventory(continuous=False, match=Match(area, 0, data.hex())))
    assert [t.epc for t in tags] == [target.epc]


def test_inventory_6b_reports_uids_and_user_data(reader, zarn_simulator):
    tags = list(reader.inventory_6b(antennas=[3], continuous=False, user=(4, 8)))
    expected = {t.uid: t.user[4:12] for t in zarn_simulator.tags_6b}
    assert {t.uid: t.user for t in tags} == expected
    assert all(t.type == TagType.ISO6B and t.antenna == 3 for t in tags)


def test_on_tag_callback_runs_on_a_package_thread(reader, zarn_simulator):
    seen = []
    inventory = reader.inventory(
        continuous=False, on_tag=lambda tag: seen.append((tag.epc, threading.current_thread()))
    )
    assert inventory.wait(10), "the single inventory did not end within 10 s"
    assert sorted(epc for epc, _ in seen) == sorted(t.epc for t in zarn_simulator.tags)
    assert {thread.name for _, thread in seen} == {"zarnreader-on-tag"}


def test_on_tag_error_stops_the_inventory_and_is_raised_by_wait(reader):
    def fail(tag):
        raise RuntimeError("from on_tag")

    inventory = reader.inventory(on_tag=fail)  # continuous
    with pytest.raises(RuntimeError, match="from on_tag"):
        inventory.wait(10)
    assert inventory.finished
    assert len(list(reader.inventory(continuous=False))) == 6  # the reader is free again


def test_stop_from_another_thread_ends_the_iteration_and_frees_the_reader(reader):
    inventory = reader.inventory(antennas=[1, 2, 3, 4])
    first = next(inventory)
    stopper = threading.Timer(0.2, reader.stop)
    stopper.start()
    for _ in inventory:  # ends after the stop, with no error
        pass
    stopper.join()
    assert first.type == TagType.EPC and inventory.finished and not inventory.ended_by_reader
    assert len(list(reader.inventory(continuous=False))) == 6  # not busy any more
    reader.stop()  # nothing running: the reader still answers


def test_write_then_read_back(reader, zarn_simulator):
    target = zarn_simulator.tags[1]
    only = ("epc", 0, target.epc)
    reader.write("user", "CAFEF00D", start=2, match=only)
    (tag,) = reader.inventory(continuous=False, match=only, user=(0, 4))
    assert tag.user == target.user[:4] + bytes.fromhex("CAFEF00D")
    others = [t for t in reader.inventory(continuous=False, user=(2, 2)) if t.epc != target.epc]
    assert all(t.user != bytes.fromhex("CAFEF00D") for t in others)


def test_write_epc_changes_the_reported_epc(reader, zarn_simulator):
    target = zarn_simulator.tags[2]
    new_epc = bytes.fromhex("300833B2DDD9014000000001")
    reader.write(zarnreader.Area.EPC, new_epc, match=("tid", 0, target.tid))
    epcs = {t.epc for t in reader.inventory(continuous=False)}
    assert new_epc in epcs and target.epc not in epcs


def test_lock_makes_writes_need_the_password(reader, zarn_simulator):
    target = zarn_simulator.tags[0]
    only = ("epc", 0, target.epc)
    reader.lock("user", "lock", match=only, password=target.access_password)
    with pytest.raises(ReaderError) as locked:
        reader.write("user", "AAAA", match=only)
    assert locked.value.status == 3
    with pytest.raises(ReaderError) as wrong:
        reader.write("user", "AAAA", match=only, password="00000001")
    assert wrong.value.status == 2
    reader.write("user", "AAAA", match=only, password=target.access_password.hex())
    reader.lock(zarnreader.LockArea.USER, zarnreader.LockAction.UNLOCK, match=only,
                password=target.access_password)  # fmt: skip
    reader.write("user", "BBBB", match=only)


def test_link_state_follows_the_simulator_and_close(zarn_simulator):
    reader = Reader.tcp(zarn_simulator.connection)
    assert reader.link_state == LinkState.UP
    zarn_simulator.stop()
    deadline = time.monotonic() + 5
    while reader.link_state == LinkState.UP and time.monotonic() < deadline:
        time.sleep(0.02)
    assert reader.link_state == LinkState.ENDED, "the link did not end within 5 s"
    assert reader.link_end_reason == LinkEndReason.PEER_CLOSED
    reader.close()
    assert reader.closed
    assert reader.link_state == LinkState.NOT_OPEN


def test_self_test_calls_and_close_all(zarn_simulator):
    assert zarnreader.self_test() == "ZarnReaderAPI Test String."
    reader = Reader.tcp(zarn_simulator.connection)
    zarnreader.close_all()
    assert reader.closed
    with Reader.tcp(zarn_simulator.connection) as again:  # the string is free again
        assert again.mac == "02-00-00-AB-CD-EF"


TIMES = textwrap.dedent(
    """
    import datetime as dt, sys, time
    time.tzset()
    from zarnreader import Reader

    with Reader.tcp(sys.argv[1]) as reader:
        tag = next(iter(reader.inventory(continuous=False)))
        clock = reader.clock
    now = dt.datetime.now(dt.timezone.utc)
    for when in (tag.time, tag.received, clock):
        assert when.utcoffset() == dt.timedelta(0), when
        # Generous: the three were taken within this one second or so.
        assert abs((when - now).total_seconds()) < 120, (when, now, tag.time_text)
    print("ok", tag.time_text)
    """
)


@pytest.mark.parametrize("zone", ["UTC0", "XYZ-5:30"])  # POSIX zones: no zone files needed
def test_tag_times_are_aware_utc_whatever_the_local_zone(zarn_simulator, zone, monkeypatch):
    monkeypatch.setenv("TZ", zone)
    result = run_python(TIMES, zarn_simulator.connection)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("ok ")
