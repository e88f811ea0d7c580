"""Exceptions: every failure result of the library becomes one of these.

=====================  ======================================================
exception              when
=====================  ======================================================
``ConnectError``       an open call failed (result -1)
``NotSentError``       result -3: nothing was sent (argument refused by the
                       library, connection not open, link down, write failed)
``NoReplyError``       result -2: sent, but no reply within about one second
``ReaderError``        the reader answered with a non-zero status (1..255)
``LinkLostError``      the link ended while an inventory was streaming
``LibraryNotFoundError``  the ZarnReaderAPI library could not be loaded
=====================  ======================================================

Arguments are checked in Python before anything is sent; a bad one raises
``ValueError`` or ``TypeError`` and leaves the reader untouched.
"""

from __future__ import annotations

from typing import Dict, List, Optional

OK = 0
ERR_OPEN = -1
ERR_NO_REPLY = -2
ERR_NOT_SENT = -3

# The library passes the reader's status bytes on unchanged; their meaning is
# the reader's. These are the codes of zarn-reader-sim (and of readers that
# follow the same convention).
SIMULATOR_STATUS: Dict[int, str] = {
    1: "no tag (none seen or selected by the match)",
    2: "wrong password",
    3: "locked",
    4: "out of range (address, length, antenna, power or lock code)",
    5: "bad request",
    6: "busy (a continuous inventory runs on this connection)",
}


class ZarnReaderError(Exception):
    """Base class of every error this package raises about the reader or library."""


class LibraryNotFoundError(ZarnReaderError, OSError):
    """The ZarnReaderAPI library could not be loaded; ``tried`` lists where it was looked for."""

    def __init__(self, tried: List[str]) -> None:
        self.tried = list(tried)
        lines = "\n  ".join(self.tried)
        super().__init__(
            "cannot load the ZarnReaderAPI library. Tried:\n  "
            f"{lines}\n"
            "Set ZARN_READER_LIB to the library file "
            "(for a build of this repository: build/lib/libZarnReaderAPI.so)."
        )


class ConnectError(ZarnReaderError):
    """An open call failed: already open, 10 connections open, or the reader unreachable."""

    def __init__(self, message: str, connection: str = "", result: int = ERR_OPEN) -> None:
        super().__init__(message)
        self.connection = connection
        self.result = result


class CallError(ZarnReaderError):
    """A reader command failed; ``call`` is the C function, ``result`` its return value."""

    def __init__(self, call: str, result: int, message: str) -> None:
        super().__init__(f"{call} returned {result}: {message}")
        self.call = call
        self.result = result


class NotSentError(CallError):
    """Result -3: nothing was sent (refused argument, connection not open or link down)."""

    def __init__(self, call: str) -> None:
        super().__init__(
            call,
            ERR_NOT_SENT,
            "not sent: the connection is not open, its link is down, the transport could "
            "not write, or the library refused the arguments",
        )


class NoReplyError(CallError):
    """Result -2: the request was sent but no reply came within about one second."""

    def __init__(self, call: str) -> None:
        super().__init__(call, ERR_NO_REPLY, "no reply from the reader within about 1 s")


class ReaderError(CallError):
    """The reader refused the request with a non-zero status byte (``status``)."""

    def __init__(self, call: str, status: int) -> None:
        self.status = status
        self.meaning: Optional[str] = SIMULATOR_STATUS.get(status)
        hint = f" (simulator code: {self.meaning})" if self.meaning else ""
        super().__init__(call, status, f"the reader refused with status {status}{hint}")


class LinkLostError(ZarnReaderError):
    """The link of the connection ended (``reason`` is a LinkEndReason)."""

    def __init__(self, connection: str, reason: int) -> None:
        from .constants import LinkEndReason

        try:
            self.reason: object = LinkEndReason(reason)
            why = self.reason.name.lower().replace("_", " ")  # type: ignore[attr-defined]
        except ValueError:
            self.reason = reason
            why = f"reason {reason}"
        super().__init__(f"the link of {connection} ended ({why})")
        self.connection = connection


def check_result(call: str, result: int) -> None:
    """Raises the exception for a reader command's result; returns on 0."""
    if result == OK:
        return
    if result == ERR_NOT_SENT:
        raise NotSentError(call)
    if result == ERR_NO_REPLY:
        raise NoReplyError(call)
    if result > 0:
        raise ReaderError(call, result)
    raise CallError(call, result, "unexpected result")
