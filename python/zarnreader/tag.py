"""The tag record as a Python dataclass, decoded from the library's ZR_TAG bytes."""

from __future__ import annotations

import datetime as _dt
import struct
from dataclasses import dataclass, field
from typing import Optional

from ._lib import ZR_TAG
from .constants import TagType

_INT32 = struct.Struct("<i")
_TYPE_NAMES = {TagType.EPC: "epc", TagType.ISO6B: "6b", TagType.READ_END: "end"}


def _text_field(name: str):
    """(offset, capacity, offset of the length) of a text field of ZR_TAG."""
    text = getattr(ZR_TAG, name)
    length = getattr(ZR_TAG, name + "Len")
    return text.offset, text.size, length.offset


_CONNECTION = _text_field("connectString")
_EPC = _text_field("epc")
_TID = _text_field("tid")
_USER = _text_field("userData")
_PC = _text_field("pc")
_RESERVED = _text_field("reservedData")
_TIME = _text_field("time")
_ANTENNA = ZR_TAG.antenna.offset
_PARAM1 = ZR_TAG.param1.offset
_PARAM2 = ZR_TAG.param2.offset


def _text(raw: bytes, where) -> str:
    """A text field bounded by its array, whatever its length field says."""
    offset, capacity, length_at = where
    (length,) = _INT32.unpack_from(raw, length_at)
    length = min(max(length, 0), capacity)
    chunk = raw[offset : offset + length]
    nul = chunk.find(b"\0")
    if nul >= 0:
        chunk = chunk[:nul]
    return chunk.decode("ascii", "replace")


def _hex(raw: bytes, where) -> bytes:
    text = _text(raw, where)
    if len(text) % 2:
        text = text[:-1]  # the library cuts to whole bytes; be safe with any library
    try:
        return bytes.fromhex(text)
    except ValueError:
        return b""


def parse_reader_time(text: str) -> Optional[_dt.datetime]:
    """The record's time stamp as an aware UTC datetime, or None.

    The library writes the reader's time stamp in this host's local time
    zone, "YYYY-MM-DD hh:mm:ss.mmm".
    """
    if not text:
        return None
    for layout in ("%Y-%m-%d %H:%M:%S.%f", "%Y-%m-%d %H:%M:%S"):
        try:
            local = _dt.datetime.strptime(text, layout)
        except ValueError:
            continue
        try:
            return local.astimezone(_dt.timezone.utc)  # naive: taken as local time
        except (OverflowError, OSError, ValueError):
            return None
    return None


def utc_millis(when: _dt.datetime) -> str:
    """An aware datetime as zarnctl writes times, "YYYY-MM-DDThh:mm:ss.mmmZ"."""
    return when.astimezone(_dt.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


@dataclass(frozen=True)
class Tag:
    """One tag report.

    Memory fields are ``bytes`` (empty when the report does not carry them);
    ``epc_hex`` and friends give the upper-case hex text the library
    delivered. ``time`` is the reader's own time stamp, ``received`` when
    this process decoded the record: both aware ``datetime`` in UTC (``time``
    is None when the report has none; ``time_text`` is the text the library
    gave, in this host's local time zone). ``rssi`` is the
    report's parameter 0x01 (a raw byte), ``param2`` its parameter 0x02.
    """

    type: TagType
    connection: str
    epc: bytes
    pc: bytes
    tid: bytes
    user: bytes
    reserved: bytes
    antenna: int
    rssi: int
    param2: int
    time: Optional[_dt.datetime]
    time_text: str
    received: _dt.datetime = field(compare=False, repr=False)

    @property
    def type_name(self) -> str:
        """'epc', '6b' or 'end'."""
        return _TYPE_NAMES.get(self.type, str(int(self.type)))

    @property
    def uid(self) -> bytes:
        """The 8-byte UID of an ISO 18000-6B tag (carried in the TID field)."""
        return self.tid if self.type == TagType.ISO6B else b""

    @property
    def epc_hex(self) -> str:
        return self.epc.hex().upper()

    @property
    def pc_hex(self) -> str:
        return self.pc.hex().upper()

    @property
    def tid_hex(self) -> str:
        return self.tid.hex().upper()

    @property
    def user_hex(self) -> str:
        return self.user.hex().upper()

    @property
    def reserved_hex(self) -> str:
        return self.reserved.hex().upper()

    def to_json(self) -> dict:
        """The record as zarnctl's JSON lines carry it (same keys, same order)."""
        return {
            "connection": self.connection,
            "type": self.type_name,
            "epc": self.epc_hex,
            "pc": self.pc_hex,
            "tid": self.tid_hex,
            "user": self.user_hex,
            "reserved": self.reserved_hex,
            "antenna": self.antenna,
            "rssi": self.rssi,
            "received": utc_millis(self.received),
            "readerTime": self.time_text,
        }

    @classmethod
    def from_record(cls, raw: bytes, received: Optional[_dt.datetime] = None) -> "Tag":
        """Decodes the bytes of one ZR_TAG as copied from the callback."""
        (kind,) = _INT32.unpack_from(raw, 0)
        try:
            tag_type = TagType(kind)
        except ValueError:
            tag_type = kind  # type: ignore[assignment]
        time_text = _text(raw, _TIME)
        return cls(
            type=tag_type,
            connection=_text(raw, _CONNECTION),
            epc=_hex(raw, _EPC),
            pc=_hex(raw, _PC),
            tid=_hex(raw, _TID),
            user=_hex(raw, _USER),
            reserved=_hex(raw, _RESERVED),
            antenna=raw[_ANTENNA],
            rssi=raw[_PARAM1],
            param2=raw[_PARAM2],
            time=parse_reader_time(time_text),
            time_text=time_text,
            received=received or _dt.datetime.now(_dt.timezone.utc),
        )


def record_type(raw: bytes) -> int:
    """The tagType of a copied record, without decoding the rest."""
    return _INT32.unpack_from(raw, 0)[0]
