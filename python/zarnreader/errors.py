"""Exceptions: every failure result of the library becomes one of these.

=====================  ======================================================
exception              when
=====================  ======================================================
``ConnectError``       an open failed; its subclasses say why: HostNotFound,
                       AlreadyOpen, TooManyConnections, ConnectRefused,
                       ConnectTimeout
``LinkLostError``      the link ended (a call after it, or an inventory waiting)
``NotSentError``       result -3 with the link up: the library refused the request
``NoReplyError``       result -2: sent, but no reply within about one second
``ReaderError``        the reader answered with a non-zero status (1..255);
                       NoTagError (1), WrongPasswordError (2), LockedError (3)
``LibraryNotFoundError``  the ZarnReaderAPI library could not be loaded
=====================  ======================================================

Each error names the Reader method that failed (``error.method``).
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
    """An open failed; the subclasses say why when it is known."""

    def __init__(self, message: str, connection: str = "", result: int = ERR_OPEN) -> None:
        super().__init__(message)
        self.connection = connection
        self.result = result


class HostNotFoundError(ConnectError):
    """The host name of a TCP address does not resolve to an IPv4 address."""


class AlreadyOpenError(ConnectError):
    """The connection string is already open in this process."""


class TooManyConnectionsError(ConnectError):
    """The library's limit of open connections (10) is reached."""


class ConnectRefusedError(ConnectError):
    """Nothing listens at the address (the host refused the TCP connection)."""


class ConnectTimeoutError(ConnectError):
    """No answer from the address within the library's connect time-out (3 s)."""


class CallError(ZarnReaderError):
    """A reader command failed.

    ``method`` is the Reader method that failed ("write", "powers"),
    ``call`` the library function behind it, ``result`` its return value.
    """

    def __init__(self, method: str, result: int, message: str, call: str = "") -> None:
        super().__init__(f"{method}: {message}")
        self.method = method
        self.call = call
        self.result = result


class NotSentError(CallError):
    """Result -3 while the link is up: the library refused the request, nothing was sent."""

    def __init__(self, method: str, call: str = "") -> None:
        super().__init__(
            method,
            ERR_NOT_SENT,
            "not sent: the library refused the request (the connection is not open, or "
            "the transport could not write)",
            call,
        )


class NoReplyError(CallError):
    """Result -2: the request was sent but no reply came within about one second."""

    def __init__(self, method: str, call: str = "") -> None:
        super().__init__(method, ERR_NO_REPLY, "no reply from the reader within about 1 s", call)


class ReaderError(CallError):
    """The reader refused the request with a non-zero status byte (``status``).

    The subclasses name the statuses whose meaning is known (the
    simulator's codes, which readers of the same convention share); any
    other status is given by its number.
    """

    def __init__(self, method: str, status: int, call: str = "") -> None:
        self.status = status
        self.meaning: Optional[str] = SIMULATOR_STATUS.get(status)
        hint = f": {self.meaning}" if self.meaning else ""
        super().__init__(method, status, f"refused by the reader, status {status}{hint}", call)


class NoTagError(ReaderError):
    """Status 1: no tag answered (none in the field, or none selected by the match)."""


class WrongPasswordError(ReaderError):
    """Status 2: the access password is wrong."""


class LockedError(ReaderError):
    """Status 3: the memory is locked (writes need the access password, or it is locked for good)."""


_STATUS_CLASSES = {1: NoTagError, 2: WrongPasswordError, 3: LockedError}


def reader_error(method: str, status: int, call: str = "") -> ReaderError:
    """The ReaderError (or its subclass for a known status) for a refusal."""
    return _STATUS_CLASSES.get(status, ReaderError)(method, status, call)


class LinkLostError(ZarnReaderError):
    """The link of the connection ended (``reason`` is a LinkEndReason).

    Raised by a call made after the link ended (``method`` names it), and by
    an inventory whose link ends while it waits. The connection stays open
    until closed; open a new Reader to go on.
    """

    def __init__(
        self,
        connection: str,
        reason: int,
        method: Optional[str] = None,
        detail: Optional[str] = None,
    ) -> None:
        from .constants import LinkEndReason

        try:
            self.reason: object = LinkEndReason(reason)
            why = detail or self.reason.name.lower().replace("_", " ")  # type: ignore[attr-defined]
        except ValueError:
            self.reason = reason
            why = detail or f"reason {reason}"
        prefix = f"{method}: " if method else ""
        super().__init__(f"{prefix}the link of {connection} ended ({why})")
        self.connection = connection
        self.method = method


def check_result(method: str, call: str, result: int) -> None:
    """Raises the exception for a reader command's result; returns on 0."""
    if result == OK:
        return
    if result == ERR_NOT_SENT:
        raise NotSentError(method, call)
    if result == ERR_NO_REPLY:
        raise NoReplyError(method, call)
    if result > 0:
        raise reader_error(method, result, call)
    raise CallError(method, result, f"unexpected result {result}", call)
