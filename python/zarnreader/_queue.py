"""The bounded queue that carries records from the library's callback thread.

The library calls our callback on its own callback thread; the callback
copies the record's bytes and puts them here, nothing more. The consumer
(an inventory iterator) decodes them on its own thread.

When the queue is full the callback waits, which holds the library's
callback thread, which in turn holds back its extraction thread and the
transport: back-pressure down to the reader, and nothing is lost. That wait
must never block a reply our own requests are waiting for (replies reach the
caller through the same callback thread), so while any request of ours is in
flight the callback never waits and the queue may run over its capacity by
what arrives meanwhile.
"""

from __future__ import annotations

import collections
import threading
from typing import Deque, Optional


class QueueClosed(Exception):
    """The connection was closed; no more records will come."""


IDLE = "idle"  # no inventory: records are dropped
STREAM = "stream"  # an inventory is consumed: bounded, the producer waits
DRAIN = "drain"  # nobody reads the data any more: keep the newest, never wait
CLOSED = "closed"  # the connection is closing: drop everything, never wait


class RecordQueue:
    def __init__(self, capacity: int) -> None:
        self.capacity = capacity
        self.peak = 0  # the most records held at once, for the curious
        self._items: Deque[bytes] = collections.deque()
        self._lock = threading.Lock()
        self._not_empty = threading.Condition(self._lock)
        self._not_full = threading.Condition(self._lock)
        self._mode = IDLE
        self._requests = 0

    # -- the library's callback thread --

    def put(self, raw: bytes) -> None:
        with self._lock:
            while (
                self._mode == STREAM
                and self._requests == 0
                and len(self._items) >= self.capacity
            ):
                self._not_full.wait()
            if self._mode in (IDLE, CLOSED):
                return
            if self._mode == DRAIN and len(self._items) >= self.capacity:
                self._items.popleft()
            self._items.append(raw)
            if len(self._items) > self.peak:
                self.peak = len(self._items)
            self._not_empty.notify()

    # -- the consumer and the requesting threads --

    def get(self, timeout: Optional[float]) -> Optional[bytes]:
        """The oldest record, or None after `timeout` seconds without one."""
        with self._lock:
            if not self._items and self._mode != CLOSED:
                self._not_empty.wait(timeout)
            if self._mode == CLOSED:
                raise QueueClosed()
            if not self._items:
                return None
            raw = self._items.popleft()
            self._not_full.notify()
            return raw

    def set_mode(self, mode: str, *, clear: bool = False) -> None:
        with self._lock:
            self._mode = mode
            if clear:
                self._items.clear()
            self._not_full.notify_all()
            self._not_empty.notify_all()

    @property
    def mode(self) -> str:
        return self._mode

    def __len__(self) -> int:
        return len(self._items)

    def request_started(self) -> None:
        with self._lock:
            self._requests += 1
            self._not_full.notify_all()

    def request_ended(self) -> None:
        with self._lock:
            self._requests -= 1
