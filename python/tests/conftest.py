"""Shared fixtures: a Reader on the zarn_simulator fixture of the package's own plugin."""

from __future__ import annotations

import os
import subprocess
import sys
from typing import Iterator, List

import pytest

from zarnreader import Reader

pytest_plugins = ["pytester"]


def pytest_configure(config: pytest.Config) -> None:
    # Installed, the package registers its plugin through the pytest11 entry
    # point; from a source tree it is registered here.
    if not config.pluginmanager.has_plugin("zarnreader"):
        config.pluginmanager.import_plugin("zarnreader.pytest_plugin")


@pytest.fixture
def reader(zarn_simulator) -> Iterator[Reader]:
    with zarn_simulator.reader() as opened:
        yield opened


def run_python(code: str, *args: str, timeout: float = 60) -> subprocess.CompletedProcess:
    """Runs `code` in a fresh interpreter (the same one, the same environment)."""
    return subprocess.run(
        [sys.executable, "-c", code, *args],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=dict(os.environ),
    )


def sequence(tag) -> int:
    """The number the simulator's --number-reports puts in the last 4 EPC bytes."""
    return int.from_bytes(tag.epc[-4:], "big")


def epcs(tags) -> List[bytes]:
    return sorted(tag.epc for tag in tags)
