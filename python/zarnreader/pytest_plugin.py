"""pytest plugin (registered through the ``pytest11`` entry point): the ``zarn_simulator`` fixture.

::

    def test_my_app(zarn_simulator):
        with Reader.tcp(zarn_simulator.connection) as reader:
            ...

    @pytest.mark.zarn_simulator(tags=3, rate=0, faults={"delay_ms": 50})
    def test_slow_reader(zarn_simulator):
        ...

The marker's keyword arguments are those of ``zarnreader.testing.Simulator``.
Each test gets its own simulator on a free port, stopped after the test.
"""

from __future__ import annotations

from typing import Iterator

import pytest

from .testing import Simulator


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers",
        "zarn_simulator(**options): arguments of the zarn_simulator fixture's "
        "zarnreader.testing.Simulator (tags, seed, rate, faults, ...)",
    )


@pytest.fixture
def zarn_simulator(request: pytest.FixtureRequest) -> Iterator[Simulator]:
    """A started reader simulator (``zarnreader.testing.Simulator``), stopped after the test."""
    marker = request.node.get_closest_marker("zarn_simulator")
    options = dict(marker.kwargs) if marker else {}
    with Simulator(**options) as simulator:
        yield simulator
