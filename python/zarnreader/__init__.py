"""zarnreader: UHF RFID readers from Python, over the ZarnReaderAPI C library.

::

    from zarnreader import Reader

    with Reader.tcp("192.168.1.116:9090") as reader:
        print(reader.info(), reader.serial_number)
        reader.powers = {1: 30}
        for tag in reader.inventory(antennas=[1, 2], read=["tid"], duration=5):
            print(tag.epc_hex, tag.tid_hex, tag.antenna, tag.time)

The library is found by ``ZARN_READER_LIB``, then beside this package, then
by the system loader. ``zarnreader.testing.Simulator`` runs the reader
simulator for tests; the pytest fixture ``zarn_simulator`` wraps it.
"""

from ._checks import Match
from .constants import (
    Area,
    LinkEndReason,
    LinkState,
    LockAction,
    LockArea,
    MatchArea,
    TagType,
)
from .errors import (
    AlreadyOpenError,
    CallError,
    ConnectError,
    ConnectRefusedError,
    ConnectTimeoutError,
    HostNotFoundError,
    LibraryNotFoundError,
    LinkLostError,
    LockedError,
    NoReplyError,
    NoTagError,
    NotSentError,
    ReaderError,
    TooManyConnectionsError,
    WrongPasswordError,
    ZarnReaderError,
)
from .reader import Inventory, Reader, ReaderInfo, close_all, library_path, self_test
from .tag import Tag

__version__ = "0.1.0"

__all__ = [
    "AlreadyOpenError",
    "Area",
    "CallError",
    "ConnectError",
    "ConnectRefusedError",
    "ConnectTimeoutError",
    "HostNotFoundError",
    "Inventory",
    "LibraryNotFoundError",
    "LinkEndReason",
    "LinkLostError",
    "LinkState",
    "LockAction",
    "LockedError",
    "LockArea",
    "Match",
    "MatchArea",
    "NoReplyError",
    "NoTagError",
    "NotSentError",
    "Reader",
    "ReaderError",
    "ReaderInfo",
    "Tag",
    "TagType",
    "TooManyConnectionsError",
    "WrongPasswordError",
    "ZarnReaderError",
    "close_all",
    "library_path",
    "self_test",
]
