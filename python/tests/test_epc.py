"""zarnreader.epc through the library's codec: every row of the shared GS1
tables, the refusals, and Tag.uri from a simulator's inventory."""

from __future__ import annotations

import csv
from pathlib import Path
from typing import Dict, List

import pytest

from zarnreader import Tag, TagType, epc

DATA = Path(__file__).resolve().parents[2] / "tests" / "data"


def _rows(name: str) -> List[Dict[str, str]]:
    with open(DATA / name, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f, delimiter="\t"))


VECTORS = _rows("gs1-tds-vectors.tsv")
NEGATIVES = _rows("gs1-tds-negative.tsv")


def test_tables_are_found():
    assert len(VECTORS) >= 160 and len(NEGATIVES) >= 140


@pytest.mark.parametrize("row", VECTORS, ids=lambda r: r["hex"])
def test_decode_vector(row):
    d = epc.decode(row["hex"])
    assert d.scheme == row["scheme"]
    assert d.tag_uri == (row["tag_uri"] or None)
    assert d.pure_identity_uri == (row["pure_identity_uri"] or None)
    assert d.element_string == (row["gs1_element_string"] or None)
    assert d.filter == (int(row["filter"]) if row["filter"] else None)
    assert d.raw_uri == f"urn:epc:raw:{len(row['hex']) * 4}.x{row['hex']}"
    assert d.reason is None and d.is_gs1
    # The same bytes, as a Tag carries them.
    assert epc.decode(bytes.fromhex(row["hex"])) == d


@pytest.mark.parametrize("row", [r for r in VECTORS if r["tag_uri"]], ids=lambda r: r["tag_uri"])
def test_encode_vector(row):
    e = epc.encode(row["tag_uri"])
    assert (e.hex, e.scheme, e.words) == (row["hex"], row["scheme"], len(row["hex"]) // 4)
    assert epc.encode(
        row["pure_identity_uri"], filter=int(row["filter"] or 0), scheme=row["scheme"]
    ).hex == row["hex"]


@pytest.mark.parametrize("row", NEGATIVES, ids=lambda r: r["input"])
def test_negative_refused(row):
    if row["kind"] == "hex":
        d = epc.decode(row["input"])
        assert d.scheme is None and d.tag_uri is None
        assert d.reason and d.raw_uri.startswith("urn:epc:raw:")
        return
    with pytest.raises(epc.EpcError) as refused:
        epc.encode(row["input"], company_prefix_length=7)
    assert str(refused.value)
    if "check digit" in row["reason"]:
        assert "check digit" in str(refused.value)


def test_element_string_and_plus_schemes():
    e = epc.encode("(01)80614141123458(21)6789", filter=3, company_prefix_length=7)
    assert (e.hex, e.scheme) == ("3074257BF7194E4000001A85", "SGTIN-96")
    plus = epc.encode("(01)79521141123453(21)32a/b", filter=3, scheme="SGTIN+")
    assert plus.hex == "F73795211411234538566CB0AFC4"
    assert epc.decode(plus.hex).element_string == "(01)79521141123453(21)32a/b"
    with pytest.raises(epc.EpcError, match="company prefix length"):
        epc.encode("(01)80614141123458(21)6789")


def test_decode_with_pc_word():
    d = epc.decode("3074257BF7194E4000001A85FFFF", pc="3000")
    assert d.pure_identity_uri == "urn:epc:id:sgtin:0614141.812345.6789"
    assert d.fields == {"companyPrefix": "0614141", "itemReference": "812345", "serial": "6789"}
    with pytest.raises(epc.EpcError):
        epc.decode("30G4")


def _tag(epc_hex: str, pc: str = "3000", kind: TagType = TagType.EPC) -> Tag:
    import datetime as dt

    now = dt.datetime.now(dt.timezone.utc)
    return Tag(kind, "sim", bytes.fromhex(epc_hex), bytes.fromhex(pc), b"", b"", b"", 1, 0, 0,
               None, "", now)  # fmt: skip


def test_tag_uri():
    assert _tag("3074257BF7194E4000001A85").uri == "urn:epc:id:sgtin:0614141.812345.6789"
    assert _tag("E2003412012345678900ABCD").uri is None
    assert _tag("3074257BF7194E4000001A85", kind=TagType.ISO6B).uri is None
    # A PC word claiming more than was read: the EPC is taken whole.
    assert _tag("3074257BF7194E4000001A85", pc="3800").uri == "urn:epc:id:sgtin:0614141.812345.6789"


def test_tag_uri_after_writing_a_gs1_epc(reader):
    tags = list(reader.inventory(continuous=False))
    assert tags and all(tag.uri is None for tag in tags)  # the simulator's own EPCs
    new = epc.encode("urn:epc:id:sscc:0614141.1234567890", filter=2)
    reader.write("epc", new.hex, match=("epc", 0, tags[0].epc))
    uris = {tag.uri for tag in reader.inventory(continuous=False)}
    assert "urn:epc:id:sscc:0614141.1234567890" in uris
