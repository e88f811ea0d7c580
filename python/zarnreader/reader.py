"""The Reader class: one open connection and every call of the C interface."""

from __future__ import annotations

import contextlib
import ctypes
import datetime as _dt
import os
import threading
import time
import weakref
from dataclasses import dataclass
from typing import Callable, Dict, Generator, Iterable, Iterator, Optional, Set, Tuple, Type, Union

from . import _checks, _connect, _lib
from ._checks import Antennas, HexLike, MatchLike
from ._queue import CLOSED, DRAIN, IDLE, STREAM, QueueClosed, RecordQueue
from .constants import (
    READ_TYPES,
    Area,
    LinkEndReason,
    LinkState,
    LockAction,
    LockArea,
    MatchArea,
    TagType,
)
from .errors import (
    ERR_NOT_SENT,
    AlreadyOpenError,
    ConnectError,
    LinkLostError,
    NoReplyError,
    TooManyConnectionsError,
    ZarnReaderError,
    check_result,
)
from .tag import Tag, record_type

DEFAULT_QUEUE_SIZE = 1000
# Connections the library holds open at once.
MAX_CONNECTIONS = 10
# Output buffers: generous beyond the header's minimum sizes, so a reader
# with long texts cannot make the library write past them.
_TEXT_BUFFER = 1100
_POWER_SLOTS = 255
# How often a waiting inventory looks at the link when no record comes.
_LINK_POLL_S = 0.1
# The Reader method behind each library call, as errors name it.
_METHODS = {
    "ZRGetReaderInfo": "info", "ZRGetBaseBandInfo": "baseband_version", "ZRGetReaderMAC": "mac",
    "ZRGetReaderSN": "serial_number", "ZRGetReaderTime": "clock", "ZRSetReaderTime": "clock =",
    "ZRGetReaderPower": "powers", "ZRSetReaderPower": "powers =", "ZRReadEPC": "inventory",
    "ZRRead6B": "inventory_6b", "ZRStopRead": "stop", "ZRWriteEPC": "write", "ZRLockTag": "lock",
}  # fmt: skip
# How long after a stop request the read-end record is awaited.
_END_WAIT_S = 2.0
# How long the read end is awaited when the stop request got no reply in time.
_LATE_END_WAIT_S = 5.0

_READ_END = int(TagType.READ_END)


def _encode(text: str, what: str) -> bytes:
    if not isinstance(text, str):
        raise TypeError(f"{what} must be text, not {type(text).__name__}")
    if not text:
        raise ValueError(f"{what} is empty")
    if "\0" in text:
        raise ValueError(f"{what} {text!r} contains a NUL character")
    return text.encode("utf-8")


_pythonapi = getattr(ctypes, "pythonapi", None)
_gil_state_ensure = getattr(_pythonapi, "PyGILState_Ensure", None)
_gil_state_release = getattr(_pythonapi, "PyGILState_Release", None)
if _gil_state_release is not None:
    _gil_state_release.argtypes = [ctypes.c_int]
    _gil_state_release.restype = None

# Modes in which records flow quickly enough for a kept thread state to pay.
_STREAMING_MODES = (STREAM, DRAIN)
# Thread states left behind by library threads that ended while holding one
# (the link was lost mid-stream, or the other worker delivered the last
# record). They cannot be freed from another thread; past this many, no
# thread keeps one any more, so a process that reconnects for months stays
# bounded (its streams then cost the per-record state again).
_MAX_ORPHANED_STATES = 8
_orphaned_states = 0


class _ThreadStatePin:
    """Keeps one library thread's Python thread state while records stream.

    ctypes makes a thread state for each call of a callback on a thread that
    Python did not start, and destroys it afterwards: about 15 us per tag
    record, enough that the backlog ahead of a stop reply cannot drain in
    time under load. One unmatched PyGILState_Ensure keeps the state alive
    between calls, so a record costs only taking the GIL.

    A state can only be given back on its own thread, from a callback, and a
    library thread ends without telling us. So a state is kept only while
    an inventory streams or drains, on one thread per connection (the one
    delivering when the stream started), and given back by the callback
    that brings the read end or first finds the connection idle. A state
    still kept when the connection closes (its threads have ended) is lost
    for good and counted; past ``_MAX_ORPHANED_STATES`` none is kept again.
    """

    __slots__ = ("thread", "state")

    def __init__(self) -> None:
        self.thread = 0  # ident of the thread keeping its state, 0: none
        self.state = 0

    def update(self, ident: int, streaming: bool) -> None:
        """Called at the end of each callback, on the library's thread."""
        if self.thread == ident:
            if not streaming:
                self.thread = 0
                _gil_state_release(self.state)  # type: ignore[misc]
        elif (
            streaming
            and not self.thread
            and _gil_state_ensure is not None
            and _gil_state_release is not None
            and _orphaned_states < _MAX_ORPHANED_STATES
        ):
            self.state = _gil_state_ensure()
            self.thread = ident

    def abandon(self) -> None:
        """The connection's threads have ended: a state still kept is lost."""
        global _orphaned_states
        if self.thread:
            self.thread = 0
            _orphaned_states += 1


class _Connection:
    """What must live as long as the library's connection: the callback object.

    The library keeps the callback's address until the connection is closed;
    a collected ctypes callback would leave it calling freed memory. This
    object, not the Reader, holds it, and it is released only after
    ZRCloseConnect has returned.
    """

    def __init__(self, connection: str, queue: RecordQueue) -> None:
        self.connection = connection
        self.encoded = connection.encode("utf-8")
        self.queue = queue
        self.pin = pin = _ThreadStatePin()
        self.threads: Set[int] = set()  # idents of the threads that called back
        threads = self.threads
        copy = ctypes.string_at
        size = _lib.TAG_SIZE
        put = queue.put
        tag_type = ctypes.c_int32.from_address
        get_ident = threading.get_ident

        def on_record(address: Optional[int]) -> int:
            # Runs on the library's callback thread: copy and hand over.
            ident = get_ident()
            threads.add(ident)
            end = False
            if address:
                end = tag_type(address).value == _READ_END
                if end or queue.keep_all:
                    put(copy(address, size))
            pin.update(ident, not end and queue.mode in _STREAMING_MODES)
            return 0

        self.callback = _lib.TAG_CALLBACK(on_record)
        self.open = False
        self.streaming = False  # an inventory of ours runs on the reader
        self.forked_from = 0  # the parent's pid in a child made by fork()


def _on_library_thread() -> bool:
    """Whether this thread is one of the library's (in a callback of ours)."""
    ident = threading.get_ident()
    return any(ident in conn.threads for conn in list(_connections.values()))


def _off_library_thread(work: Callable[[], None]) -> None:
    """Runs ``work`` here, or on a thread of ours when this is a library thread.

    A finalizer may run wherever the garbage collector does, including in a
    callback on the library's thread; a stop or close made there would wait
    for that very thread.
    """
    if _on_library_thread():
        threading.Thread(target=work, name="zarnreader-finalize", daemon=True).start()
    else:
        work()


# Connections opened by this process, by connection string.
_connections: Dict[str, _Connection] = {}
_connections_lock = threading.Lock()


def _close_connection(conn: _Connection) -> None:
    """Closes the library's connection, then lets go of its callback."""
    conn.queue.set_mode(CLOSED, clear=True)
    if conn.open:
        library = _lib.load()
        if conn.streaming:
            # Dropped or left open at exit: don't leave the reader reading.
            library.ZRStopRead(conn.encoded)
            conn.streaming = False
        library.ZRCloseConnect(conn.encoded)
        conn.open = False
        if not _on_library_thread():
            conn.pin.abandon()  # the connection's threads have been joined
    with _connections_lock:
        if _connections.get(conn.connection) is conn:
            del _connections[conn.connection]


def _finalize_connection(conn: _Connection) -> None:
    _off_library_thread(lambda: _close_connection(conn))


def _forget_parent_connections() -> None:
    """In a child made by fork(): none of the parent's connections is open here.

    The library gives a child none of its parent's connections (their
    threads did not come along), so neither does this package: the child
    starts with an empty table and may open the same strings again. Readers
    inherited from the parent are closed in the child without a word to the
    library; the parent's connections stay untouched.
    """
    global _connections_lock
    # Another thread may have held the lock at the fork; it does not exist here.
    _connections_lock = threading.Lock()
    parent = os.getppid()
    for conn in _connections.values():
        conn.open = False
        conn.streaming = False
        conn.forked_from = parent
        conn.threads.clear()
        conn.queue.reset_after_fork()
    _connections.clear()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_parent_connections)


@dataclass(frozen=True)
class ReaderInfo:
    """What ``Reader.info()`` returns."""

    version: str
    model: str
    run_time: int  # seconds since the reader started


class Reader:
    """One connection to a reader; a context manager that closes it.

    Open one with ``Reader.tcp("192.168.1.116:9090")``,
    ``Reader.serial("/dev/ttyUSB0:115200")`` or ``Reader.usb()``. Every
    method may be called from any thread; requests on one connection are
    serialized by the library. Failures raise the exceptions of
    ``zarnreader.errors``; bad arguments raise ``ValueError`` or
    ``TypeError`` before anything is sent.

    ``queue_size`` bounds the tag records held between the library and the
    consumer of an inventory (each takes about 4 KiB); when it is full the
    library holds further reports back rather than dropping them. While a
    request made during an inventory waits for its reply, up to four times
    as many may be held, so that the reply can pass the reports ahead of it.
    """

    def __init__(
        self,
        connection: str,
        transport: str = "tcp",
        *,
        queue_size: int = DEFAULT_QUEUE_SIZE,
    ) -> None:
        opens = {
            "tcp": "ZROpenTcpConnect",
            "serial": "ZROpenSerialConnect",
            "usb": "ZROpenUsbConnect",
        }
        if transport not in opens:
            raise ValueError(f"transport {transport!r} is not one of tcp, serial, usb")
        _encode(connection, "connection")
        shown = connection
        if transport == "tcp":
            connection, shown = _connect.tcp_connection(connection)
        encoded = connection.encode("utf-8")
        if len(encoded) > 1023:
            raise ValueError("connection: longer than 1023 bytes")
        queue_size = _checks.integer(queue_size, "queue_size", 1, 10_000_000)
        library = _lib.load()
        conn = _Connection(connection, RecordQueue(queue_size, 4 * queue_size))
        with _connections_lock:
            if connection in _connections:
                raise AlreadyOpenError(
                    f"could not open {shown}: it is already open in this process (close "
                    "that Reader first, or use it)",
                    connection,
                )
            if len(_connections) >= MAX_CONNECTIONS:
                raise TooManyConnectionsError(
                    f"could not open {shown}: {MAX_CONNECTIONS} connections are open in this "
                    "process, the library's limit (close one first)",
                    connection,
                )
            _connections[connection] = conn
        call = opens[transport]
        began = time.monotonic()
        try:
            result = getattr(library, call)(encoded, conn.callback)
        except BaseException:
            with _connections_lock:
                del _connections[connection]
            raise
        if result != 0:
            with _connections_lock:
                del _connections[connection]
            kind: Type[ConnectError] = ConnectError
            if transport == "tcp":
                kind, why = _connect.explain_tcp_failure(connection, time.monotonic() - began)
            elif transport == "serial":
                why = _connect.explain_serial_failure(connection)
            else:
                why = (
                    "no recognised USB reader found, or no permission to open it (see the "
                    "udev rule in the README)"
                )
            raise kind(f"could not open {shown}: {why}", connection, result)
        conn.open = True
        self._conn = conn
        self._library = library
        self._transport = transport
        self._lock = threading.Lock()
        # Weak: the caller's loop owns the inventory, and dropping it (leaving
        # the loop) is what stops the reader.
        self._inventory_ref: Callable[[], Optional[Inventory]] = lambda: None
        # Closes the connection if the Reader is dropped without close(), and
        # at interpreter exit; it holds the connection, never the Reader.
        self._finalizer = weakref.finalize(self, _finalize_connection, conn)

    # -- opening and closing --

    @classmethod
    def tcp(cls, address: str, **options) -> "Reader":
        """Opens a TCP connection, ``address`` like "192.168.1.116:9090" or "reader.local:9090".

        The host is a dotted IPv4 address (octets decimal, leading zeros
        included) or a host name, resolved here to its first IPv4 address;
        ``connection`` is then "IP:PORT". A failed open raises the
        ConnectError subclass that says why (HostNotFoundError,
        AlreadyOpenError, TooManyConnectionsError, ConnectRefusedError,
        ConnectTimeoutError).
        """
        return cls(address, "tcp", **options)

    @classmethod
    def serial(cls, port: str, **options) -> "Reader":
        """Opens a serial line, ``port`` like "/dev/ttyUSB0:115200" (device and baud rate)."""
        return cls(port, "serial", **options)

    @classmethod
    def usb(cls, name: str = "UHF READER", **options) -> "Reader":
        """Opens the first recognised USB HID reader; ``name`` only names the connection."""
        return cls(name, "usb", **options)

    @property
    def connection(self) -> str:
        """The connection string the reader was opened with."""
        return self._conn.connection

    @property
    def transport(self) -> str:
        """'tcp', 'serial' or 'usb'."""
        return self._transport

    @property
    def closed(self) -> bool:
        return not self._conn.open

    def close(self) -> None:
        """Stops a running inventory and closes the connection. Safe to call twice."""
        inventory = self._inventory_ref()
        if inventory is not None and self._conn.open:
            with contextlib.suppress(ZarnReaderError):
                inventory._finish(stop=True)
        self._finalizer()

    def __enter__(self) -> "Reader":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<Reader {self._transport} {self.connection!r} {state}>"

    # -- plumbing --

    def _check_open(self) -> None:
        conn = self._conn
        if conn.forked_from:
            raise ZarnReaderError(
                f"{self.connection} was opened by the parent process ({conn.forked_from}) "
                "before fork(); open it again in this process"
            )
        if not conn.open:
            raise ZarnReaderError(f"{self.connection} is closed")

    def _call(self, name: str, *args) -> int:
        self._check_open()
        function = getattr(self._library, name)
        queue = self._conn.queue
        # Our reply comes through the callback thread: it must not wait on a
        # full queue meanwhile.
        queue.request_started()
        try:
            return int(function(self._conn.encoded, *args))
        finally:
            queue.request_ended()

    def _command(self, call: str, *args, method: Optional[str] = None) -> None:
        """Makes a request; a failure raises naming ``method`` (default: the Reader method)."""
        method = method or _METHODS.get(call, call)
        result = self._call(call, *args)
        if result == ERR_NOT_SENT:
            self._raise_if_link_lost(method)
        check_result(method, call, result)

    def _raise_if_link_lost(self, method: Optional[str]) -> None:
        """Raises LinkLostError, with the library's reason, when the link has ended."""
        if self._library.ZRGetLinkState is None:
            return
        state, reason = self._link()
        if state == LinkState.ENDED:
            raise LinkLostError(self.connection, int(reason), method)

    # -- reader queries and settings --

    def info(self) -> ReaderInfo:
        """Version, model and run time (seconds) of the reader."""
        version = ctypes.create_string_buffer(_TEXT_BUFFER)
        model = ctypes.create_string_buffer(_TEXT_BUFFER)
        run_time = ctypes.c_uint32()
        self._command("ZRGetReaderInfo", version, model, ctypes.byref(run_time))
        return ReaderInfo(_decode(version), _decode(model), run_time.value)

    @property
    def baseband_version(self) -> str:
        """The baseband version text."""
        buffer = ctypes.create_string_buffer(_TEXT_BUFFER)
        self._command("ZRGetBaseBandInfo", buffer)
        return _decode(buffer)

    @property
    def mac(self) -> str:
        """The MAC address as "00-0C-29-AB-CD-EF"."""
        buffer = ctypes.create_string_buffer(_TEXT_BUFFER)
        self._command("ZRGetReaderMAC", buffer)
        return _decode(buffer)

    @property
    def serial_number(self) -> str:
        """The serial number text."""
        buffer = ctypes.create_string_buffer(_TEXT_BUFFER)
        self._command("ZRGetReaderSN", buffer)
        return _decode(buffer)

    @property
    def clock(self) -> _dt.datetime:
        """The reader clock as an aware UTC datetime.

        Set it with an aware datetime, or a naive one taken as this
        machine's local time (as ``datetime.timestamp()`` does).
        """
        seconds = ctypes.c_uint32()
        micros = ctypes.c_uint32()
        self._command("ZRGetReaderTime", ctypes.byref(seconds), ctypes.byref(micros))
        when = _dt.datetime.fromtimestamp(seconds.value, _dt.timezone.utc)
        return when + _dt.timedelta(microseconds=micros.value % 1_000_000)

    @clock.setter
    def clock(self, when: _dt.datetime) -> None:
        if not isinstance(when, _dt.datetime):
            raise TypeError(f"clock must be a datetime, not {type(when).__name__}")
        stamp = when.timestamp()
        seconds = int(stamp // 1)
        if not 0 <= seconds <= 0xFFFFFFFF:
            raise ValueError(f"clock {when} is outside the reader clock's range (1970-2106 UTC)")
        self._command(
            "ZRSetReaderTime", seconds, when.microsecond, method=f"setting the clock to {when}"
        )

    @property
    def powers(self) -> Dict[int, int]:
        """The power of each antenna the reader reports, {antenna: power}.

        Setting it sends the given antennas only; others keep their power.
        Powers are 0-255 in the reader's unit (the simulator: 0-33 dBm).
        """
        values = (ctypes.c_int32 * _POWER_SLOTS)()
        self._command("ZRGetReaderPower", values, _POWER_SLOTS)
        return {index + 1: value for index, value in enumerate(values) if value >= 0}

    @powers.setter
    def powers(self, powers: Dict[int, int]) -> None:
        checked = _checks.powers(powers)
        count = max(checked)
        values = (ctypes.c_int32 * count)(*([-1] * count))
        for number, power in checked.items():
            values[number - 1] = power
        settings = ", ".join(f"antenna {a} to {p}" for a, p in sorted(checked.items()))
        self._command("ZRSetReaderPower", values, count, method=f"setting {settings}")

    # -- the link --

    @property
    def link_state(self) -> LinkState:
        """UP, ENDED (the connection stays open until closed) or NOT_OPEN."""
        return self._link()[0]

    @property
    def link_end_reason(self) -> LinkEndReason:
        """Why the link ended; NONE while it is up."""
        return self._link()[1]

    def _link(self) -> Tuple[LinkState, LinkEndReason]:
        function = self._library.ZRGetLinkState
        if function is None:
            raise ZarnReaderError(f"{self._library.path} has no ZRGetLinkState")
        reason = ctypes.c_int32()
        state = int(function(self._conn.encoded, ctypes.byref(reason)))
        try:
            return LinkState(state), LinkEndReason(reason.value)
        except ValueError:
            return LinkState(state), LinkEndReason.ERROR

    # -- tag operations --

    def inventory(
        self,
        antennas: Antennas = (1,),
        read: Iterable[str] = (),
        continuous: bool = True,
        duration: Optional[float] = None,
        match: Optional[MatchLike] = None,
        password: Optional[HexLike] = None,
        *,
        tid_length: Optional[int] = None,
        user: Optional[Tuple[int, int]] = None,
        reserved: Optional[Tuple[int, int]] = None,
        on_tag: Optional[Callable[[Tag], object]] = None,
    ) -> "Inventory":
        """Starts an EPC Gen2 inventory and returns its iterator of ``Tag``.

        antennas    antenna number or numbers, 1-24.
        read        memory read besides the EPC: any of "tid", "user", "reserved".
        continuous  True: run until stopped (or ``duration``); False: one
                    round, ended by the reader.
        duration    seconds after which the inventory is stopped and the
                    iterator ends; None: no limit.
        match       only tags matching ``Match(area, start_bit, data)`` or a
                    tuple of the same (area "epc", "tid" or "user"; for "epc"
                    bits count from the first EPC bit).
        password    access password, 8 hex digits or 4 bytes.
        tid_length  TID words to read (implies "tid"; default: the reader's).
        user, reserved  (start word, words) to read (imply their area).
        on_tag      instead of iterating, have each Tag passed to this
                    function on a thread of this package (never the
                    library's); the inventory then runs in the background
                    until stopped, see ``Inventory.wait``.

        Leaving the loop, ``Inventory.close()`` or closing the reader stops
        the reader. Only one inventory runs on a reader at a time.
        """
        names = {read} if isinstance(read, str) else set(read)
        unknown = names - {"epc", "tid", "user", "reserved"}
        if unknown:
            raise ValueError(
                f"read: {sorted(unknown)} not memory areas to read (tid, user, reserved)"
            )
        names.discard("epc")
        starts = [-1, -1, -1, -1]
        lengths = [-1, -1, -1, -1]
        if tid_length is not None:
            lengths[1] = _checks.integer(tid_length, "tid_length", 0, 255)
            names.add("tid")
        if user is not None:
            starts[2], lengths[2] = _checks.start_length(user, "user")
            names.add("user")
        if reserved is not None:
            starts[3], lengths[3] = _checks.start_length(reserved, "reserved")
            names.add("reserved")
        read_type = READ_TYPES[frozenset(names)]
        mask = _checks.antenna_mask(antennas)
        duration = _duration(duration)
        filter_ = _checks.match(match, words=False)
        match_text = None
        if filter_ is not None:
            area, start, data = filter_
            match_text = f"{area},{start},{len(data) * 8},{data.hex().upper()}".encode()
        pwd = _checks.password(password)
        _check_callable(on_tag)
        start_array = (ctypes.c_int32 * 4)(*starts)
        length_array = (ctypes.c_int32 * 4)(*lengths)
        return self._start(
            "ZRReadEPC",
            (mask, 1 if continuous else 0, read_type,
             pwd.encode() if pwd else None, match_text, start_array, 4, length_array, 4),
            duration,
            on_tag,
        )  # fmt: skip

    def inventory_6b(
        self,
        antennas: Antennas = (1,),
        continuous: bool = True,
        duration: Optional[float] = None,
        *,
        user: Optional[Tuple[int, int]] = None,
        extra: Optional[HexLike] = None,
        on_tag: Optional[Callable[[Tag], object]] = None,
    ) -> "Inventory":
        """Starts an ISO 18000-6B inventory; tags carry their UID in ``Tag.uid``.

        user   (start byte, bytes) of user memory to read, each 0-255.
        extra  bytes appended to the request unchanged (reader-specific).
        Other arguments as ``inventory``.
        """
        mask = _checks.antenna_mask(antennas)
        duration = _duration(duration)
        starts = [-1, -1, -1, -1]
        lengths = [-1, -1, -1, -1]
        read_type = 1
        if user is not None:
            starts[2], lengths[2] = _checks.start_length(user, "user")
            _checks.integer(starts[2], "user start", 0, 255)
            read_type = 3
        extra_hex = None
        if extra is not None:
            extra_hex = _checks.hex_bytes(extra, "extra", max_bytes=1000).hex().upper().encode()
        _check_callable(on_tag)
        start_array = (ctypes.c_int32 * 4)(*starts)
        length_array = (ctypes.c_int32 * 4)(*lengths)
        return self._start(
            "ZRRead6B",
            (mask, 1 if continuous else 0, read_type, None, extra_hex, start_array, 4,
             length_array, 4),
            duration,
            on_tag,
        )  # fmt: skip

    def _start(self, call: str, args: tuple, duration: Optional[float], on_tag) -> "Inventory":
        with self._lock:
            self._check_open()
            self._stop_abandoned()
            queue = self._conn.queue
            self._check_open()
            queue.set_mode(STREAM, clear=True)
            try:
                self._command(call, *args)
            except BaseException:
                queue.set_mode(IDLE, clear=True)
                raise
            inventory = Inventory(self, call, duration, on_tag)
            self._inventory_ref = weakref.ref(inventory)
            self._conn.streaming = True
        inventory._begin()
        return inventory

    def _stop_abandoned(self) -> None:
        """Stops a running inventory that nobody consumes; refuses one that somebody does.

        Consumed means: a ``for`` loop over it is running, it is inside its
        ``with`` block, or it delivers to ``on_tag``. An inventory only ever
        advanced with ``next()`` and then left is stopped here, as a new one
        replaces it.
        """
        running = self._inventory_ref()
        if running is None or running.finished:
            return
        if running._consumed():
            raise ZarnReaderError(
                "an inventory is already running on this reader (its loop, with-block or "
                "on_tag is still active); stop or close it first"
            )
        running._finish(stop=True)

    def stop(self) -> None:
        """Stops an inventory on the reader (up to three attempts until it answers 0).

        A running ``Inventory`` of this reader is stopped as by its ``stop()``.
        """
        inventory = self._inventory_ref()
        if inventory is not None and not inventory.finished:
            inventory.stop()
        else:
            self._command("ZRStopRead")

    def write(
        self,
        area: Union[str, int],
        data: HexLike,
        *,
        antennas: Antennas = (1,),
        start: int = 0,
        match: Optional[MatchLike] = None,
        password: Optional[HexLike] = None,
        option: int = 0,
    ) -> None:
        """Writes ``data`` (whole 16-bit words) into ``area`` from word ``start``.

        area      "epc", "tid", "user", "reserved" (or an Area); for "epc"
                  word 0 is the first EPC word and a fresh PC word is written
                  before the data.
        match     only the tags matching (area, start_bit, data), whole words.
        password  access password, 8 hex digits or 4 bytes.
        option    the reader's write option byte, sent when not 0.
        """
        code = _checks.named_code(area, Area, "area")
        payload = _checks.hex_bytes(data, "data", words=True, max_bytes=1000)
        mask = _checks.antenna_mask(antennas)
        start = _checks.integer(start, "start", 0, 0xFFFF)
        option = _checks.integer(option, "option", 0, 255)
        match_area, match_start, match_hex = self._match_args(match)
        pwd = _checks.password(password)
        self._command(
            "ZRWriteEPC", mask, int(code), payload.hex().upper().encode(), match_area,
            match_hex, pwd.encode() if pwd else None, start, match_start, option,
        )  # fmt: skip

    def lock(
        self,
        area: Union[str, int],
        action: Union[str, int],
        *,
        antennas: Antennas = (1,),
        match: Optional[MatchLike] = None,
        password: Optional[HexLike] = None,
    ) -> None:
        """Locks a memory area of the tags the antennas see (and ``match`` selects).

        area    "reserved", "epc", "tid", "user" (LockArea) or a number 0-255.
        action  "unlock", "lock", "permanent", "lock_and_read_lock"
                (LockAction) or a number 0-255. The codes are sent unchanged;
                their meaning is the reader's.
        """
        area_code = _lock_code(area, LockArea, "area")
        action_code = _lock_code(action, LockAction, "action")
        mask = _checks.antenna_mask(antennas)
        match_area, match_start, match_hex = self._match_args(match)
        pwd = _checks.password(password)
        self._command(
            "ZRLockTag", mask, area_code, action_code, match_area, match_hex,
            pwd.encode() if pwd else None, match_start,
        )  # fmt: skip

    @staticmethod
    def _match_args(match: Optional[MatchLike]) -> Tuple[int, int, Optional[bytes]]:
        """(matchArea, matchStartAddr, matchHex) of a write or lock."""
        checked = _checks.match(match, words=True)
        if checked is None:
            return int(MatchArea.EPC), 0, None
        area, start, data = checked
        return area, start, data.hex().upper().encode()


def _decode(buffer) -> str:
    return buffer.value.decode("utf-8", "replace")


def _duration(duration: Optional[float]) -> Optional[float]:
    if duration is None:
        return None
    if isinstance(duration, bool) or not isinstance(duration, (int, float)):
        raise TypeError(f"duration must be seconds (a number) or None, not {duration!r}")
    if not duration > 0:
        raise ValueError(f"duration {duration} must be more than 0 seconds")
    return float(duration)


def _check_callable(on_tag) -> None:
    if on_tag is not None and not callable(on_tag):
        raise TypeError(f"on_tag must be callable, not {type(on_tag).__name__}")


def _lock_code(value: Union[str, int], enum_type, what: str) -> int:
    if isinstance(value, int) and not isinstance(value, bool):
        return _checks.integer(value, what, 0, 255)
    return int(_checks.named_code(value, enum_type, what))


class Inventory(Iterator[Tag]):
    """A running inventory: iterate it for ``Tag`` records.

    The iterator ends when the reader ends the inventory (single mode),
    after ``duration`` (stopping the reader), or after ``stop()``. If the
    link ends while it waits, ``LinkLostError`` is raised.

    The reader is stopped when the inventory is abandoned:

    - a ``for`` loop over it is left early (``break``, ``return``, an
      exception), even while a variable still holds the inventory: each
      loop gets an iterator of its own, and leaving the loop drops it;
    - ``close()`` or ``stop()``, or the end of its ``with`` block;
    - the inventory is garbage-collected;
    - the Reader starts another inventory while no loop, ``with`` block or
      ``on_tag`` consumes this one (one only advanced with ``next()``).

    Use it as a context manager to stop it at a known point::

        with reader.inventory(antennas=[1, 2]) as tags:
            for tag in tags:
                ...
    """

    def __init__(self, reader: Reader, call: str, duration: Optional[float], on_tag) -> None:
        self._reader = reader
        self._queue = reader._conn.queue
        self.call = call
        self.count = 0  # tags delivered so far
        self._deadline = None if duration is None else time.monotonic() + duration
        self._finished = False
        self.ended_by_reader = False  # the reader ended it by itself (not a stop)
        self._lock = threading.RLock()
        self._on_tag = on_tag
        self._thread: Optional[threading.Thread] = None
        self._error: Optional[BaseException] = None
        self._loops = 0  # for loops running over it
        self._in_with = False

    def _begin(self) -> None:
        if self._on_tag is not None:
            self._thread = threading.Thread(
                target=self._deliver, name="zarnreader-on-tag", daemon=True
            )
            self._thread.start()

    @property
    def finished(self) -> bool:
        """True once the inventory has ended and the iterator is exhausted."""
        return self._finished

    @property
    def queue_peak(self) -> int:
        """The most records that waited in the queue at once."""
        return self._queue.peak

    # -- iteration --

    def __iter__(self) -> Iterator[Tag]:  # type: ignore[override]
        if self._on_tag is not None and threading.current_thread() is not self._thread:
            raise TypeError("this inventory delivers its tags to on_tag; use wait() or stop()")
        return self._loop()

    def _loop(self) -> Generator[Tag, None, None]:
        """The iterator of one loop: leaving the loop early drops it, which stops the reader."""
        self._loops += 1
        try:
            while True:
                try:
                    tag = self.__next__()
                except StopIteration:
                    return
                yield tag
        finally:
            self._loops -= 1
            if not self._finished:
                self._abandoned()

    def _consumed(self) -> bool:
        return self._loops > 0 or self._in_with or self._on_tag is not None

    def _abandoned(self) -> None:
        def stop() -> None:
            if not self._finished and self._reader._conn.open:
                with contextlib.suppress(ZarnReaderError):
                    self._finish(stop=True)

        _off_library_thread(stop)

    def __next__(self) -> Tag:
        while True:
            with self._lock:
                if self._finished:
                    raise StopIteration
                raw = self._take()
                if raw is None:
                    continue
                if record_type(raw) == _READ_END:
                    self.ended_by_reader = True
                    self._ended()
                    raise StopIteration
                if self._deadline is not None and time.monotonic() >= self._deadline:
                    self._finish(stop=True)
                    raise StopIteration
                self.count += 1
            return Tag.from_record(raw)

    def _take(self) -> Optional[bytes]:
        """The next record, or None after a short wait; ends the inventory when due."""
        wait = _LINK_POLL_S
        if self._deadline is not None:
            wait = min(wait, self._deadline - time.monotonic())
        try:
            raw = self._queue.get(max(0.0, wait))
        except QueueClosed:
            self._ended()
            raise StopIteration from None
        if raw is not None:
            return raw
        if self._deadline is not None and time.monotonic() >= self._deadline:
            self._finish(stop=True)
            raise StopIteration
        self._check_link()
        return None

    def _check_link(self) -> None:
        if self._reader._library.ZRGetLinkState is None:
            return
        state, reason = self._reader._link()
        if state != LinkState.UP:
            self._ended()
            raise LinkLostError(self._reader.connection, int(reason))

    def _ended(self) -> None:
        self._finished = True
        self._reader._conn.streaming = False
        if self._queue.mode != CLOSED:
            self._queue.set_mode(IDLE, clear=True)

    # -- ending it --

    def stop(self) -> None:
        """Stops the reader now; records not yet taken are dropped and the iterator ends.

        Safe from any thread and more than once. With ``on_tag`` it waits
        until the delivering thread has ended and raises what ``on_tag``
        raised.
        """
        self.close()

    def close(self) -> None:
        """The same as ``stop()``; ``with`` calls it at the end of the block."""
        try:
            self._finish(stop=True)
        finally:
            thread = self._thread
            if thread is not None and thread is not threading.current_thread():
                thread.join()
        self._raise_error()

    def _finish(self, *, stop: bool) -> None:
        """Stops the reader (when asked) and discards records up to the read end."""
        with self._lock:
            if self._finished:
                return
            # Nobody reads the data any more: the callback keeps only the
            # read end, so the backlog before the stop reply drains fast.
            self._queue.set_mode(DRAIN, clear=True)
            unanswered: Optional[NoReplyError] = None
            try:
                if stop:
                    self._reader._command("ZRStopRead")
            except NoReplyError as error:
                # The reply may have waited behind a long backlog of reports
                # on a loaded machine. The reader's read-end notice follows
                # its stop reply: if it comes, the stop took effect.
                unanswered = error
            except BaseException:
                self._ended()
                raise
            ended = self._await_read_end(_END_WAIT_S if unanswered is None else _LATE_END_WAIT_S)
            self._ended()
            if unanswered is not None and not ended:
                raise unanswered

    def _await_read_end(self, seconds: float) -> bool:
        """Discards records until the read end (True) or ``seconds`` have passed."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                raw = self._queue.get(deadline - time.monotonic())
            except QueueClosed:
                return False
            if raw is not None and record_type(raw) == _READ_END:
                return True
        return False

    def wait(self, timeout: Optional[float] = None) -> bool:
        """With ``on_tag``: waits until the inventory has ended (True) or ``timeout`` passed.

        Raises what ``on_tag`` raised, or LinkLostError.
        """
        if self._thread is None:
            raise TypeError("wait() is for inventories started with on_tag; iterate this one")
        self._thread.join(timeout)
        if self._thread.is_alive():
            return False
        self._raise_error()
        return True

    def _raise_error(self) -> None:
        error, self._error = self._error, None
        if error is not None:
            raise error

    def _deliver(self) -> None:
        try:
            for tag in self:
                self._on_tag(tag)
        except BaseException as error:  # handed to wait() / close()
            self._error = error
            with contextlib.suppress(BaseException):
                self._finish(stop=True)

    def __enter__(self) -> "Inventory":
        self._in_with = True
        return self

    def __exit__(self, *exc_info: object) -> None:
        self._in_with = False
        self.close()

    def __del__(self) -> None:
        # Nobody holds it any more: stop the reader.
        if not getattr(self, "_finished", True):
            with contextlib.suppress(Exception):  # at interpreter exit, say
                self._abandoned()


def self_test() -> str:
    """Checks the library's two self-test calls; returns ZRTest's text.

    ZRTestCallBack calls a callback once on this thread: a wrong calling
    convention or record layout shows up here rather than mid-inventory.
    """
    library = _lib.load()
    text = library.ZRTest()
    received = []

    def on_record(address: Optional[int]) -> int:
        if address:
            received.append(ctypes.string_at(address, _lib.TAG_SIZE))
        return 1234

    callback = _lib.TAG_CALLBACK(on_record)
    result = library.ZRTestCallBack(callback)
    if result != 1234 or len(received) != 1:
        raise ZarnReaderError(
            f"ZRTestCallBack returned {result} after {len(received)} calls (expected 1234, 1)"
        )
    tag = Tag.from_record(received[0])
    if tag.connection != "ZarnReaderAPI TestCallBack.":
        raise ZarnReaderError(f"ZRTestCallBack delivered {tag.connection!r}")
    return (text or b"").decode("ascii", "replace")


def close_all() -> None:
    """Closes every connection of this process, then calls ZRCloseAllConnect."""
    with _connections_lock:
        open_now = list(_connections.values())
    for conn in open_now:
        _close_connection(conn)
    _lib.load().ZRCloseAllConnect()


def library_path() -> str:
    """The file of the loaded ZarnReaderAPI library (loading it if needed)."""
    return _lib.load().path
