"""The simulator fixture, the pytest plugin, and finding the library and the simulator."""

from __future__ import annotations

import importlib.metadata
import socket
import textwrap
from pathlib import Path

import pytest
from conftest import run_python

import zarnreader
from zarnreader import Reader
from zarnreader.testing import SimTag, Simulator, SimulatorError, generate_tags


def _listening(port: int) -> bool:
    with socket.socket() as probe:
        probe.settimeout(2)
        return probe.connect_ex(("127.0.0.1", port)) == 0


def test_simulator_starts_on_a_free_port_and_stops():
    with Simulator(tags=3) as first, Simulator(tags=3) as second:
        assert first.port != second.port
        assert first.connection == f"127.0.0.1:{first.port}"
        assert _listening(first.port) and _listening(second.port)
    assert not first.running and not _listening(first.port)
    with pytest.raises(SimulatorError, match="not running"):
        first.connection


def test_generated_tags_are_distinct_and_repeatable():
    tags = generate_tags(50, seed=3)
    assert len({t.epc for t in tags}) == 50 and len({t.tid for t in tags}) == 50
    assert [t.epc for t in generate_tags(50, seed=3)] == [t.epc for t in tags]
    assert [t.epc for t in generate_tags(50, seed=4)] != [t.epc for t in tags]
    assert all(t.access_password != bytes(4) for t in tags)


def test_simulator_serves_a_given_tag_list():
    mine = [SimTag(epc=bytes.fromhex("AAAA0001")), SimTag(epc=bytes.fromhex("BBBB00020003"))]
    with Simulator(tags=mine) as sim, Reader.tcp(sim.connection) as reader:
        seen = sorted(t.epc for t in reader.inventory(continuous=False))
    assert seen == sorted(t.epc for t in mine) and sim.tags_6b == []


@pytest.mark.parametrize(
    "options, error, words",
    [
        ({"faults": {"shake": 1}}, ValueError, "unknown fault 'shake'"),
        ({"faults": {"drop_replies": 2}}, ValueError, "a share 0..1"),
        ({"faults": {"silent": 1}}, TypeError, "takes True or False"),
        ({"tags": -1}, ValueError, "0 or more"),
        ({"rate": -5}, ValueError, "reports per second"),
        ({"tags": ["E200"]}, TypeError, "not a SimTag"),
    ],
)
def test_simulator_refuses_bad_options(options, error, words):
    with pytest.raises(error, match=words):
        Simulator(**options)


def test_a_simulator_that_does_not_start_says_why():
    with pytest.raises(SimulatorError, match="exited with"):
        Simulator(args=["--antennas", "0"]).start()


def test_missing_simulator_names_what_was_tried(monkeypatch, tmp_path):
    monkeypatch.setenv("ZARN_READER_SIM", str(tmp_path / "nothing"))
    with pytest.raises(SimulatorError, match="ZARN_READER_SIM=.*nothing: not an executable"):
        Simulator().start()


def test_missing_library_names_what_was_tried(tmp_path):
    code = textwrap.dedent(
        """
        import os, sys
        os.environ["ZARN_READER_LIB"] = sys.argv[1]
        import zarnreader
        try:
            zarnreader.library_path()
        except zarnreader.LibraryNotFoundError as error:
            print(error.tried)
        """
    )
    missing = str(tmp_path / "libZarnReaderAPI.so")
    result = run_python(code, missing)
    assert result.returncode == 0, result.stderr
    assert f"ZARN_READER_LIB={missing}" in result.stdout


def test_the_fixture_through_the_plugin_entry_point(pytester, monkeypatch):
    if not any(
        ep.name == "zarnreader" for ep in importlib.metadata.entry_points(group="pytest11")
    ):
        pytest.skip("zarnreader is not installed: its pytest11 entry point is what is tested")
    # The inner run imports the same package as this one.
    monkeypatch.setenv("PYTHONPATH", str(Path(zarnreader.__file__).parent.parent))
    pytester.makepyfile(
        """
        import pytest
        from zarnreader import Reader

        def test_default(zarn_simulator):
            assert len(zarn_simulator.tags) == 20
            with Reader.tcp(zarn_simulator.connection) as reader:
                assert len(list(reader.inventory(continuous=False))) == 20

        @pytest.mark.zarn_simulator(tags=3, seed=9)
        def test_marker(zarn_simulator):
            assert len(zarn_simulator.tags) == 3
            with zarn_simulator.reader() as reader:
                epcs = {t.epc for t in reader.inventory(continuous=False)}
            assert epcs == {t.epc for t in zarn_simulator.tags}
        """
    )
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider")
    result.assert_outcomes(passed=2)
