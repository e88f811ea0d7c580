"""The bounded queue that carries records from the library's callback thread.

The library calls our callback on its own callback thread; the callback
copies the record's bytes and puts them here, nothing more. The consumer
(an inventory iterator) decodes them on its own thread.

When the queue is full the callback waits, which holds the library's
callback thread, which in turn holds back its extraction thread and the
transport: back-pressure down to the reader, and nothing is lost. That wait
must not block a reply our own requests are waiting for (replies reach the
caller through the same callback thread, behind the reports before them), so
while any request of ours is in flight the queue may run over its capacity,
up to ``overflow`` records; beyond that the callback waits again and such a
request may time out.

Once nobody reads the records (the loop was left, the inventory is being
stopped), the callback keeps only the read-end record and copies nothing
else, so the backlog ahead of the stop reply drains quickly.
"""

from __future__ import annotations

import collections
import threading
from typing import Deque, Optional


class QueueClosed(Exception):
    """The connection was closed; no more records will come."""


IDLE = "idle"  # no inventory: records are dropped
STREAM = "stream"  # an inventory is consumed: bounded, the producer waits
DRAIN = "drain"  # nobody reads the data any more: only the read end is kept
CLOSED = "closed"  # the connection is closing: drop everything, never wait


class RecordQueue:
    def __init__(self, capacity: int, overflow: int) -> None:
        self.capacity = capacity
        self.overflow = max(overflow, capacity)
        self.peak = 0  # the most records held at once
        # Read without the lock by the callback: whether to copy data records
        # at all (only while an inventory is consumed).
        self.keep_all = False
        self._items: Deque[bytes] = collections.deque()
        self._lock = threading.Lock()
        self._not_empty = threading.Condition(self._lock)
        self._not_full = threading.Condition(self._lock)
        self._mode = IDLE
        self._requests = 0

    # -- the library's callback thread --

    def put(self, raw: bytes) -> None:
        with self._lock:
            while self._mode == STREAM and len(self._items) >= (
                self.overflow if self._requests else self.capacity
            ):
                self._not_full.wait()
            if self._mode in (IDLE, CLOSED):
                return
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
            self.keep_all = mode == STREAM
            if clear:
                self._items.clear()
            self._not_full.notify_all()
            self._not_empty.notify_all()

    def reset_after_fork(self) -> None:
        """In a child made by fork(): closed, with locks of its own.

        The parent's callback thread may have held the lock at the fork; that
        thread does not exist in the child, so the lock is made anew.
        """
        self._lock = threading.Lock()
        self._not_empty = threading.Condition(self._lock)
        self._not_full = threading.Condition(self._lock)
        self._items.clear()
        self._requests = 0
        self._mode = CLOSED
        self.keep_all = False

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
