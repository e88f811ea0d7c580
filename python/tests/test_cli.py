"""python -m zarnreader: zarnctl's JSON lines and exit codes."""

from __future__ import annotations

import json
import subprocess
import sys

import pytest

KEYS = ["connection", "type", "epc", "pc", "tid", "user", "reserved", "antenna", "rssi", "received",
        "readerTime"]


def _run(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run(
        [sys.executable, "-m", "zarnreader", *args], capture_output=True, text=True, timeout=60
    )


@pytest.mark.zarn_simulator(tags=4)
def test_info_is_one_json_object(zarn_simulator):
    result = _run("-c", zarn_simulator.connection, "info")
    assert result.returncode == 0, result.stderr
    info = json.loads(result.stdout)
    assert list(info) == ["connection", "version", "model", "runTime", "baseband", "mac",
                          "serial"]  # fmt: skip
    assert info["connection"] == zarn_simulator.connection and info["serial"] == "ZRSIM0000001"


@pytest.mark.zarn_simulator(tags=4)
def test_inventory_writes_a_json_line_per_report(zarn_simulator):
    result = _run("-c", zarn_simulator.connection, "inventory", "--antennas", "1-2", "--read",
                  "tid")  # fmt: skip
    assert result.returncode == 0, result.stderr
    lines = [json.loads(line) for line in result.stdout.splitlines()]
    # One report per tag and antenna.
    assert [list(line) for line in lines] == [KEYS] * (2 * len(zarn_simulator.tags))
    assert sorted((line["tid"], line["antenna"]) for line in lines) == sorted(
        (t.tid.hex().upper(), antenna) for t in zarn_simulator.tags for antenna in (1, 2)
    )
    assert {line["type"] for line in lines} == {"epc"}


@pytest.mark.parametrize(
    "args, code",
    [
        (["inventory", "--antennas", "30"], 2),  # bad argument
        (["inventory", "--password", "XYZ"], 2),  # refused before sending
        (["info"], 4),  # nothing listens there
    ],
)
def test_exit_codes(args, code):
    import socket

    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    result = _run("-c", f"127.0.0.1:{port}", *args)
    assert result.returncode == code, result.stderr
