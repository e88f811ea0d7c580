"""The Python guide's and the package README's examples run as written (against a simulator)."""

from __future__ import annotations

import importlib.metadata
import re
from pathlib import Path

import pytest
from conftest import run_python

import zarnreader

REPOSITORY = Path(__file__).resolve().parents[2]
EXAMPLE_ADDRESS = "127.0.0.1:8160"


def _python_blocks(readme: Path, heading: str):
    if not readme.is_file():
        pytest.skip(f"{readme} is not here (tests run outside the repository)")
    text = readme.read_text()
    start = text.index(heading)
    end = text.find("\n## ", start + len(heading))
    return re.findall(r"```python\n(.*?)```", text[start : end if end > 0 else None], re.S)


GUIDE = REPOSITORY / "docs" / "python.md"
SOURCES = [(GUIDE, "## Quick start"), (REPOSITORY / "python" / "README.md", "## Use")]


@pytest.mark.parametrize("readme, heading", SOURCES, ids=["guide", "python-README"])
def test_example(readme, heading, zarn_simulator):
    example = _python_blocks(readme, heading)[0]
    assert EXAMPLE_ADDRESS in example
    result = run_python(example.replace(EXAMPLE_ADDRESS, zarn_simulator.connection))
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0].startswith("ZR-SIM-4 ")
    tids = {t.tid.hex().upper() for t in zarn_simulator.tags}
    assert len(lines) > 1 and all(line.split()[1] in tids for line in lines[1:])


def test_fixture_example(pytester, monkeypatch):
    if not any(ep.name == "zarnreader" for ep in importlib.metadata.entry_points(group="pytest11")):
        pytest.skip("zarnreader is not installed: the example relies on its pytest plugin")
    monkeypatch.setenv("PYTHONPATH", str(Path(zarnreader.__file__).parent.parent))
    pytester.makepyfile(_python_blocks(GUIDE, "## The simulator in your tests")[0])
    pytester.runpytest_subprocess("-p", "no:cacheprovider").assert_outcomes(passed=1)


def test_the_readme_example(zarn_simulator):
    example = _python_blocks(REPOSITORY / "README.md", "## Python")[0]
    assert EXAMPLE_ADDRESS in example
    result = run_python(example.replace(EXAMPLE_ADDRESS, zarn_simulator.connection))
    assert result.returncode == 0, result.stderr
    epcs = {t.epc.hex().upper() for t in zarn_simulator.tags}
    lines = result.stdout.splitlines()
    assert lines and all(line.split()[0] in epcs for line in lines), result.stdout[:500]
