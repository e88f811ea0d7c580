"""The package's own argument checks against the case tables of tests/data.

The C++ programs share one set of checks (kit/, tested by tests/kit with the
same files); the package cannot link it, so this runs the same tables
through the package's checks, and the two cannot drift apart unnoticed.
"""

from __future__ import annotations

import csv
from pathlib import Path
from typing import Callable, Dict, List

import pytest

from zarnreader import _checks
from zarnreader.constants import Area, LockAction, LockArea, MatchArea

DATA = Path(__file__).resolve().parents[2] / "tests" / "data"


def cases(name: str) -> List[Dict[str, str]]:
    """The rows of a table: tab-separated, '#' lines are comments, the first other line names the columns."""
    path = DATA / name
    lines = [line for line in path.read_text(encoding="utf-8").splitlines() if not line.startswith("#")]
    reader = csv.reader(lines, delimiter="\t", quoting=csv.QUOTE_NONE)
    header = next(reader)
    rows = []
    for number, cells in enumerate(reader, 2):
        assert len(cells) == len(header), f"{name}: row {number} has {len(cells)} cells, not {len(header)}"
        rows.append(dict(zip(header, cells)))
    assert rows, f"{name} holds no cases"
    return rows


def outcome(check: Callable[[], str]) -> str:
    try:
        return check()
    except ValueError:
        return "refused"


def row_id(row: Dict[str, str]) -> str:
    return "|".join(row.values())


@pytest.mark.parametrize("row", cases("hex.tsv"), ids=row_id)
def test_hex(row: Dict[str, str]) -> None:
    words = row["unit"] == "words"
    got = outcome(lambda: _checks.hex_bytes(row["input"], "data", words=words).hex().upper())
    assert got == row["expected"]


@pytest.mark.parametrize("row", cases("passwords.tsv"), ids=row_id)
def test_password(row: Dict[str, str]) -> None:
    got = outcome(lambda: str(_checks.password(row["input"])))
    assert got == row["expected"]


ENUMS = {"write-area": Area, "match-area": MatchArea, "lock-area": LockArea, "lock-action": LockAction}


# The rows of scope "text" are spellings only the programs that take text
# arguments accept (the package takes the numbers as int).
@pytest.mark.parametrize("row", [r for r in cases("names.tsv") if r["scope"] == "all"], ids=row_id)
def test_names(row: Dict[str, str]) -> None:
    enum_type = ENUMS[row["kind"]]
    got = outcome(lambda: str(int(_checks.named_code(row["input"], enum_type, row["kind"]))))
    assert got == row["expected"]


# The package takes antenna numbers, not the list text: the rows that are one
# decimal number hold it to the same range.
@pytest.mark.parametrize(
    "row", [r for r in cases("antenna-lists.tsv") if r["input"].isdigit()], ids=row_id
)
def test_antenna_numbers(row: Dict[str, str]) -> None:
    got = outcome(lambda: "0x%06X" % _checks.antenna_mask(int(row["input"])))
    assert got == row["expected"]


def test_every_table_row_is_read() -> None:
    # A table that lost its header or its tabs would leave the tests above
    # with nothing to check.
    for name in ("hex.tsv", "passwords.tsv", "names.tsv", "antenna-lists.tsv"):
        assert len(cases(name)) >= 5, name
