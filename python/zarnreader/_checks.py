"""Argument checks made in Python before anything reaches the library.

Each check raises ``TypeError`` or ``ValueError`` with a message naming the
argument, what it got and what it accepts.
"""

from __future__ import annotations

import enum
import string
from dataclasses import dataclass
from typing import Iterable, Mapping, Optional, Tuple, Type, TypeVar, Union

from .constants import MAX_ANTENNA

HexLike = Union[str, bytes, bytearray, memoryview]
Antennas = Union[int, Iterable[int]]

_HEX_DIGITS = set(string.hexdigits)


def _is_int(value: object) -> bool:
    return isinstance(value, int) and not isinstance(value, bool)


def integer(value: object, what: str, low: int, high: int) -> int:
    if not _is_int(value):
        raise TypeError(f"{what} must be an integer {low}-{high}, not {value!r}")
    assert isinstance(value, int)
    if not low <= value <= high:
        raise ValueError(f"{what} {value} is out of range ({low}-{high})")
    return int(value)


def antenna(value: object, what: str = "antenna") -> int:
    if not _is_int(value):
        raise TypeError(f"{what} must be an antenna number 1-{MAX_ANTENNA}, not {value!r}")
    assert isinstance(value, int)
    if not 1 <= value <= MAX_ANTENNA:
        raise ValueError(f"{what} {value} is out of range (1-{MAX_ANTENNA})")
    return int(value)


def antenna_mask(antennas: Antennas) -> int:
    """The bit mask of an antenna number or a collection of them (1-24)."""
    if isinstance(antennas, (str, bytes)):
        raise TypeError(f"antennas must be numbers like [1, 2], not {antennas!r}")
    items = [antennas] if _is_int(antennas) else list(antennas)  # type: ignore[arg-type]
    if not items:
        raise ValueError("antennas is empty: name at least one antenna (1-24)")
    mask = 0
    for item in items:
        mask |= 1 << (antenna(item, "antennas: antenna") - 1)
    return mask


def hex_bytes(
    value: HexLike,
    what: str,
    *,
    words: bool = False,
    max_bytes: Optional[int] = None,
    allow_empty: bool = False,
) -> bytes:
    """Bytes given as ``bytes`` or as hex text; ``words`` asks for whole 16-bit words."""
    if isinstance(value, str):
        for position, char in enumerate(value, 1):
            if char not in _HEX_DIGITS:
                raise ValueError(
                    f"{what}: {value!r} is not hexadecimal (character {position} is {char!r})"
                )
        if len(value) % 2:
            raise ValueError(
                f"{what}: {value!r} has an odd number of hex digits ({len(value)}); "
                "give whole bytes"
            )
        data = bytes.fromhex(value)
    elif isinstance(value, (bytes, bytearray, memoryview)):
        data = bytes(value)
    else:
        raise TypeError(f"{what} must be bytes or hex text, not {type(value).__name__}")
    if not data and not allow_empty:
        raise ValueError(f"{what}: no data given")
    if words and len(data) % 2:
        raise ValueError(f"{what}: {len(data)} bytes are not whole 16-bit words (need an even count)")
    if max_bytes is not None and len(data) > max_bytes:
        raise ValueError(f"{what}: {len(data)} bytes, at most {max_bytes} fit")
    return data


def password(value: Optional[HexLike]) -> Optional[str]:
    """The access password as the 8 hex digits the library takes, or None."""
    if value is None:
        return None
    if isinstance(value, str):
        if len(value) != 8 or not set(value) <= _HEX_DIGITS:
            raise ValueError(
                f"password: {value!r} is not an access password of exactly 8 hex digits "
                "(like '00000000')"
            )
        return value.upper()
    if isinstance(value, (bytes, bytearray, memoryview)):
        data = bytes(value)
        if len(data) != 4:
            raise ValueError(f"password: {len(data)} bytes given, an access password is 4 bytes")
        return data.hex().upper()
    raise TypeError(f"password must be 8 hex digits or 4 bytes, not {type(value).__name__}")


E = TypeVar("E", bound=enum.IntEnum)


def named_code(value: Union[str, int], enum_type: Type[E], what: str) -> E:
    """A code given by its name ('epc', 'user') or its number."""
    names = ", ".join(member.name.lower() for member in enum_type)
    if isinstance(value, str):
        try:
            return enum_type[value.strip().upper().replace("-", "_").replace(" ", "_")]
        except KeyError:
            raise ValueError(f"{what}: {value!r} is not one of {names}") from None
    if _is_int(value):
        try:
            return enum_type(value)
        except ValueError:
            numbers = ", ".join(str(int(member)) for member in enum_type)
            raise ValueError(f"{what}: {value} is not one of {numbers} ({names})") from None
    raise TypeError(f"{what} must be one of {names}, not {value!r}")


@dataclass(frozen=True)
class Match:
    """A match filter: only tags whose ``area`` holds ``data`` from bit ``start``.

    ``area`` is 'epc', 'tid' or 'user' (or a MatchArea); for 'epc' the bit
    offset counts from the first EPC bit (the library skips the CRC and PC
    words). ``data`` is bytes or hex text.
    """

    area: Union[str, int]
    start: int
    data: HexLike


MatchLike = Union[Match, Tuple[Union[str, int], int, HexLike]]


def match(value: Optional[MatchLike], *, words: bool) -> Optional[Tuple[int, int, bytes]]:
    """(area code, start bit, data) of a match filter, or None for no filter.

    Inventory filters are bit strings of at most 255 bits (31 whole bytes);
    write and lock filters are whole words (at most 30 bytes).
    """
    from .constants import MatchArea

    if value is None:
        return None
    if isinstance(value, Match):
        area, start, data = value.area, value.start, value.data
    elif isinstance(value, tuple) and len(value) == 3:
        area, start, data = value
    else:
        raise TypeError(f"match must be a Match or a tuple (area, start_bit, data), not {value!r}")
    code = named_code(area, MatchArea, "match area")
    # The library shifts EPC offsets past the 32 bits of CRC and PC.
    highest = 0xFFFF - 32 if code == MatchArea.EPC else 0xFFFF
    start = integer(start, "match start bit", 0, highest)
    payload = hex_bytes(data, "match data", words=words, max_bytes=30 if words else 31)
    return int(code), start, payload


def powers(values: Mapping[int, int]) -> dict:
    """A dict antenna -> power (0-255, the reader's unit; the simulator takes 0-33 dBm)."""
    if not isinstance(values, Mapping):
        raise TypeError(f"powers must be a dict antenna -> power, not {type(values).__name__}")
    if not values:
        raise ValueError("powers is empty: give at least one antenna, like {1: 30}")
    checked = {}
    for key, power in values.items():
        number = antenna(key, "powers: antenna")
        checked[number] = integer(power, f"powers: power of antenna {number}", 0, 255)
    return checked


def start_length(value: object, what: str) -> Tuple[int, int]:
    """(start word, length in words) of a memory read."""
    if not (isinstance(value, tuple) and len(value) == 2):
        raise TypeError(f"{what} must be a tuple (start, length), not {value!r}")
    return (integer(value[0], f"{what} start", 0, 0xFFFF),
            integer(value[1], f"{what} length", 0, 255))  # fmt: skip
