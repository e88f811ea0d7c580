"""Named codes of the C header, as Python enums."""

from __future__ import annotations

import enum

MAX_ANTENNA = 24
TCP_CONNECT_TIMEOUT_S = 3.0


class Area(enum.IntEnum):
    """Tag memory area written by ``Reader.write``."""

    EPC = 1
    TID = 2
    USER = 3
    RESERVED = 4


class MatchArea(enum.IntEnum):
    """Memory area a match filter compares."""

    EPC = 1
    TID = 2
    USER = 3


class LockArea(enum.IntEnum):
    """``lockArea`` of ``Reader.lock`` (EPC Gen2 bank numbers; the meaning is the reader's)."""

    RESERVED = 0
    EPC = 1
    TID = 2
    USER = 3


class LockAction(enum.IntEnum):
    """``lockAction`` of ``Reader.lock`` (the meaning is the reader's)."""

    UNLOCK = 0
    LOCK = 1
    PERMANENT = 2
    LOCK_AND_READ_LOCK = 3  # reserved area only


class TagType(enum.IntEnum):
    """``tagType`` of a report."""

    EPC = 0
    ISO6B = 1
    READ_END = -1


class LinkState(enum.IntEnum):
    """Result of ``ZRGetLinkState``."""

    NOT_OPEN = -1
    ENDED = 0
    UP = 1


class LinkEndReason(enum.IntEnum):
    """Why a link ended (the library's reasons, and one this package notices)."""

    NONE = 0
    PEER_CLOSED = 1
    WRITE_TIMEOUT = 2
    DEAD_PEER = 3
    ERROR = 4
    # Noticed by this package, not the library: while an inventory waited,
    # the reader sent nothing for its quiet time-out and did not answer a
    # probe request (a hung reader whose TCP connection stays up).
    NOT_ANSWERING = 100


# readType of ZRReadEPC by the memory areas read besides the EPC.
READ_TYPES = {
    frozenset(): 1,
    frozenset({"tid"}): 2,
    frozenset({"user"}): 3,
    frozenset({"reserved"}): 4,
    frozenset({"tid", "user"}): 5,
    frozenset({"tid", "reserved"}): 6,
    frozenset({"user", "reserved"}): 7,
    frozenset({"tid", "user", "reserved"}): 8,
}
