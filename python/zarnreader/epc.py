"""What an EPC is, by the GS1 EPC Tag Data Standard: decode and encode
through the library's own codec (the same C code as zarnctl and the
gateway).

::

    from zarnreader import epc

    d = epc.decode("3074257BF7194E4000001A85")
    d.scheme, d.pure_identity_uri, d.element_string
    # ('SGTIN-96', 'urn:epc:id:sgtin:0614141.812345.6789', '(01)80614141123458(21)6789')
    epc.encode("urn:epc:id:sgtin:0614141.812345.6789", filter=3).hex
    # '3074257BF7194E4000001A85'

A tag that is not a GS1 EPC decodes too: ``scheme`` is None, ``reason``
says why, and ``raw_uri`` is set as for every tag. Input the standard
refuses raises :class:`EpcError` with the rule broken.
"""

from __future__ import annotations

import ctypes
import json
from dataclasses import dataclass, field
from typing import Dict, Optional, Union

from ._lib import load
from .errors import ZarnReaderError

# Sizes that always suffice, and the results (ZarnReaderAPI.h).
_JSON_SIZE = 2048
_HEX_SIZE = 132
_MESSAGE_SIZE = 512
_OK = 0
_ERR_INPUT = -10
_ERR_REFUSED = -12


class EpcError(ZarnReaderError, ValueError):
    """The input breaks a rule of the standard (encode), or is not hex (decode)."""


@dataclass(frozen=True)
class Decoded:
    """One EPC by its names; None where the scheme has no such form."""

    scheme: Optional[str]
    filter: Optional[int]
    tag_uri: Optional[str]
    pure_identity_uri: Optional[str]
    element_string: Optional[str]
    raw_uri: str
    bits: int
    fields: Dict[str, str] = field(default_factory=dict)
    reason: Optional[str] = None

    @property
    def is_gs1(self) -> bool:
        return self.scheme is not None


@dataclass(frozen=True)
class Encoded:
    """An EPC as the tag's EPC bank holds it."""

    hex: str  # upper case, zero-padded to whole 16-bit words
    scheme: str
    pc_length_bits: int  # the PC word's length field in place (words << 11)

    @property
    def words(self) -> int:
        return self.pc_length_bits >> 11


def _function(name: str):
    function = getattr(load(), name)
    if function is None:
        raise EpcError(f"{load().path} has no {name} (an older library?)")
    return function


def decode(epc: Union[str, bytes], pc: Union[None, int, str, bytes] = None) -> Decoded:
    """Decodes the EPC bank words after the PC word (hex text or bytes).

    ``pc``, the tag's PC word (an int, 4 hex digits or 2 bytes), gives the
    identifier's length and marks a non-GS1 numbering by its toggle bit.
    """
    text = epc.hex() if isinstance(epc, (bytes, bytearray)) else str(epc)
    if isinstance(pc, (bytes, bytearray)):
        pc = int.from_bytes(pc, "big") if len(pc) == 2 else None
    elif isinstance(pc, str):
        pc = int(pc, 16) if pc else None
    out = ctypes.create_string_buffer(_JSON_SIZE)
    result = _function("ZRDecodeEPCJson")(
        text.encode("ascii", "replace"), -1 if pc is None else int(pc), out, _JSON_SIZE
    )
    if result == _ERR_INPUT:
        raise EpcError(f"{text!r} is not an EPC bank in hex (of the PC word's length)")
    if result != _OK:
        raise EpcError(f"ZRDecodeEPCJson returned {result}")
    j = json.loads(out.value.decode("ascii"))
    return Decoded(
        scheme=j["scheme"],
        filter=j["filter"],
        tag_uri=j["tagUri"],
        pure_identity_uri=j["pureIdentityUri"],
        element_string=j["elementString"],
        raw_uri=j["rawUri"],
        bits=j["bits"],
        fields=dict(j["fields"]),
        reason=j["reason"],
    )


def encode(
    text: str,
    filter: Optional[int] = None,
    scheme: Optional[str] = None,
    company_prefix_length: Optional[int] = None,
) -> Encoded:
    """Encodes a tag URI, a pure-identity URI or a GS1 element string.

    ``filter`` defaults to the tag URI's, else 0; ``scheme`` (such as
    "SGTIN-198" or "SGTIN+") to the smallest that holds the values. An
    element string needs ``company_prefix_length`` or a "+" scheme.
    """
    hex_out = ctypes.create_string_buffer(_HEX_SIZE)
    message = ctypes.create_string_buffer(_MESSAGE_SIZE)
    pc_bits = ctypes.c_uint16(0)
    result = _function("ZREncodeEPC")(
        text.encode("utf-8"),
        -1 if filter is None else int(filter),
        (scheme or "").encode("ascii"),
        -1 if company_prefix_length is None else int(company_prefix_length),
        hex_out,
        _HEX_SIZE,
        ctypes.byref(pc_bits),
        message,
        _MESSAGE_SIZE,
    )
    if result == _ERR_REFUSED:
        raise EpcError(message.value.decode("ascii", "replace"))
    if result != _OK:
        raise EpcError(f"{text!r} could not be encoded (ZREncodeEPC returned {result})")
    return Encoded(
        hex=hex_out.value.decode("ascii"),
        scheme=message.value.decode("ascii"),
        pc_length_bits=pc_bits.value,
    )
