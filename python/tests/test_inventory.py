"""The inventory iterator: completeness, ending it, and a bounded queue under full load."""

from __future__ import annotations

import sys
import time

import pytest
from conftest import sequence

from zarnreader import Reader

FAST = pytest.mark.zarn_simulator(tags=20, rate=0, number_reports=True)


@FAST
def test_every_report_once_and_in_order(reader):
    count = 0
    for tag in reader.inventory(antennas=[1, 2, 3, 4]):
        assert sequence(tag) == count, f"report {count} came as {sequence(tag)}"
        count += 1
        if count == 20000:
            break
    assert count == 20000


@FAST
def test_leaving_the_loop_stops_the_reader(reader):
    for count, _ in enumerate(reader.inventory(), 1):
        if count == 100:
            break
    # Were the continuous inventory still running, the reader would answer
    # the next read request with "busy".
    assert len(list(reader.inventory(continuous=False))) == 20


@FAST
def test_closing_the_reader_stops_the_inventory(zarn_simulator):
    reader = Reader.tcp(zarn_simulator.connection)
    inventory = reader.inventory()
    next(inventory)
    reader.close()
    assert list(inventory) == [] and inventory.finished
    with Reader.tcp(zarn_simulator.connection) as again:
        assert len(list(again.inventory(continuous=False))) == 20


@FAST
def test_a_second_inventory_is_refused_while_one_runs(reader):
    with reader.inventory() as running:
        next(running)
        with pytest.raises(Exception, match="already running"):
            reader.inventory()
    assert running.finished


@pytest.mark.zarn_simulator(tags=5)
def test_duration_ends_a_continuous_inventory(reader):
    started = time.monotonic()
    tags = list(reader.inventory(duration=0.5))
    assert tags, "no report within 0.5 s at 1000 reports/s"
    assert time.monotonic() - started < 5, "the inventory did not end within 5 s"


def _rss_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4096


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/statm")
@FAST
def test_ten_seconds_at_full_rate_lose_nothing_and_keep_memory_flat(reader):
    """At the simulator's full rate the producer outruns the Python consumer: the
    queue must hold it back (bounded memory) without losing a report."""
    capacity = 1000
    count = 0
    baseline = peak = None
    started = time.monotonic()
    inventory = reader.inventory(antennas=[1, 2, 3, 4], duration=10)
    for tag in inventory:
        assert sequence(tag) == count, f"report {count} came as {sequence(tag)}"
        count += 1
        if count % 5000 == 0:
            rss = _rss_bytes()
            if baseline is None and time.monotonic() - started > 1:
                baseline = rss  # the queue has filled by now
            if baseline is not None:
                peak = max(peak or rss, rss)
    assert count > 0
    # The queue holds `capacity` records, and up to four times that while a
    # request of ours (the stop at the end) waits for its reply behind them.
    assert inventory.queue_peak <= 4 * capacity, inventory.queue_peak
    assert baseline is not None and peak is not None, f"only {count} reports"
    growth = peak - baseline
    print(f"{count} reports in 10 s ({count / 10:.0f}/s); RSS {baseline >> 20} MiB, "
          f"grew {growth / 2**20:.1f} MiB; queue peak {inventory.queue_peak}")  # fmt: skip
    assert growth < 32 * 2**20, f"RSS grew by {growth / 2**20:.1f} MiB"
