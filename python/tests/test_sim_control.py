"""The simulator's control channel through the fixture: a test makes a tag
leave, the reader freeze or the link drop at the moment it chooses."""

from __future__ import annotations

import time

import pytest

from zarnreader import LinkEndReason, LinkState
from zarnreader.testing import Simulator, SimulatorError


def _wait_for(condition, what: str, timeout: float = 20.0) -> None:
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {timeout} s for {what}")
        time.sleep(0.02)


def test_a_freeze_leaves_a_gap_in_the_stream():
    # 2 tags on antenna 1 at 100 reports/s: a report every 10 ms until frozen.
    with Simulator(tags=2, tags_6b=0, rate=100, keepalive=0) as sim, sim.reader() as reader:
        arrivals = []
        frozen_at = None
        for _ in reader.inventory(antennas=[1], duration=60):
            arrivals.append(time.monotonic())
            if len(arrivals) == 20:
                sim.freeze(3.0)
                frozen_at = len(arrivals)
            if frozen_at is not None and len(arrivals) >= frozen_at + 20:
                break
    gaps = [later - earlier for earlier, later in zip(arrivals, arrivals[1:])]
    # A gap is never shorter than the freeze (load only makes it longer);
    # what was already on its way may arrive just after the command.
    assert max(gaps) >= 2.9, f"the longest gap was {max(gaps):.2f} s"
    assert len(arrivals) == frozen_at + 20, "the stream resumed after the freeze"


def test_drop_link_ends_the_link_with_peer_closed():
    with Simulator(tags=2, keepalive=0) as sim, sim.reader() as reader:
        assert reader.serial_number
        sim.drop_link()
        _wait_for(lambda: reader.link_state != LinkState.UP, "the link to end")
        assert reader.link_end_reason == LinkEndReason.PEER_CLOSED
        reader.close()
        # The simulator listens on: the reader opened again is served.
        with sim.reader() as again:
            assert again.serial_number


def test_a_tag_removed_or_moved_leaves_the_inventory():
    # Generated tags are seen by every connected antenna (1-4).
    with Simulator(tags=3, tags_6b=0, keepalive=0) as sim, sim.reader() as reader:
        first, second, third = (tag.epc for tag in sim.tags)

        def seen(antenna):
            return {
                (t.epc, t.rssi)
                for t in reader.inventory(antennas=[antenna], continuous=False)
            }

        assert {epc for epc, _ in seen(1)} == {first, second, third}
        sim.remove_tag(second)
        sim.move_tag(third, antennas=[3], rssi=99)
        assert {epc for epc, _ in seen(1)} == {first}
        on3 = seen(3)
        assert {epc for epc, _ in on3} == {first, third}
        assert (third, 99) in on3
        added = bytes.fromhex("AAAA00000001")
        sim.add_tag(added, antennas=[2])
        assert {epc for epc, _ in seen(2)} == {first, added}


def test_stats_count_reports_and_requests_per_connection():
    with Simulator(tags=4, tags_6b=0, keepalive=0) as sim, sim.reader() as reader:
        reader.serial_number
        tags = list(reader.inventory(antennas=[1, 2], continuous=False))
        stats = sim.stats()
    assert len(tags) == 8
    mine = [c for c in stats["connections"] if c["requests"] > 0]
    assert len(mine) == 1 and mine[0]["kind"] == "tcp"
    assert mine[0]["reports"] == 8 and mine[0]["requests"] >= 2
    assert stats["reports"] >= 8


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda sim: sim.remove_tag(b"\x01\x02"), "no tag with this EPC"),
        (lambda sim: sim.add_tag(sim.tags[0].epc), "there already"),
        (lambda sim: sim.command("launch"), "unknown command 'launch'"),
    ],
)
def test_a_refused_command_raises_with_the_reason(call, error):
    with Simulator(tags=1) as sim:
        with pytest.raises(SimulatorError, match=error):
            call(sim)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda sim: sim.freeze(-1), "0 to 3600"),
        (lambda sim: sim.move_tag("AAAA", antennas=[]), "at least one antenna"),
        (lambda sim: sim.add_tag("AAA"), "whole 16-bit words"),
        (lambda sim: sim.add_tag("AAAA", antennas=[25]), "antennas 1-24"),
        (lambda sim: sim.add_tag("AAAA", rssi=256), "0-255"),
        (lambda sim: sim.set_rate(-5), "reports per second"),
        (lambda sim: sim.command("stats\nfreeze 9"), "without line breaks"),
    ],
)
def test_bad_arguments_are_refused_before_sending(call, error):
    sim = Simulator(tags=1)
    with pytest.raises(ValueError, match=error):
        call(sim)


def test_set_rate_paces_the_stream():
    with Simulator(tags=1, tags_6b=0, rate=0, keepalive=0) as sim, sim.reader() as reader:
        sim.set_rate(50)
        start = None
        count = 0
        for _ in reader.inventory(antennas=[1], duration=60):
            count += 1
            if count == 10:
                start = time.monotonic()
            if count == 60:
                break
        elapsed = time.monotonic() - start
    # 50 reports at 50/s take about a second; never much less.
    assert elapsed >= 0.8, f"50 reports in {elapsed:.2f} s"
    assert sim.rate == 50


def test_the_fixture_registers_itself_from_a_source_tree(pytester, monkeypatch):
    # The inner run imports the package from this source tree, without the
    # plugin option and without an installed entry point doing it.
    import importlib.metadata
    from pathlib import Path

    import zarnreader

    if any(ep.name == "zarnreader" for ep in importlib.metadata.entry_points(group="pytest11")):
        pytest.skip("installed: the entry point registers the plugin")
    monkeypatch.setenv("PYTHONPATH", str(Path(zarnreader.__file__).parent.parent))
    pytester.makepyfile(
        """
        from zarnreader.testing import Simulator

        def test_fixture(zarn_simulator):
            assert isinstance(zarn_simulator, Simulator)
            zarn_simulator.remove_tag(zarn_simulator.tags[0].epc)
            assert zarn_simulator.stats()["connections"] == []
        """
    )
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider")
    result.assert_outcomes(passed=1)
