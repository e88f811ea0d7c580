"""The reader simulator as a test fixture.

::

    from zarnreader import Reader
    from zarnreader.testing import Simulator

    with Simulator(tags=5, seed=7) as sim, Reader.tcp(sim.connection) as reader:
        epcs = {tag.epc for tag in reader.inventory(continuous=False)}
        assert epcs == {tag.epc for tag in sim.tags}

``Simulator`` starts ``zarn-reader-sim`` on a free loopback port with a tag
list of its own making (``sim.tags``: EPC, TID, user memory and passwords of
every tag, so a test knows what the reader will report), and stops it on
``stop()`` or at the end of the ``with`` block. The program is found by
``ZARN_READER_SIM``, then beside the loaded library (the library's folder and
``../bin`` next to it, as in a build tree), then on ``PATH``.

With pytest the fixture ``zarn_simulator`` gives a started ``Simulator``; a
marker sets its arguments::

    @pytest.mark.zarn_simulator(tags=3, rate=0)
    def test_my_app(zarn_simulator):
        run_my_app(zarn_simulator.connection)

The fixture comes with the installed package (its pytest11 entry point) and,
from a source tree, registers itself when a test imports this module.

The running simulator takes commands on its control channel, so a test can
change the field or make the reader misbehave when it chooses::

    sim.remove_tag(sim.tags[0].epc)    # the tag leaves the field
    sim.move_tag(epc, antennas=[3])    # ... or moves to antenna 3
    sim.freeze(2.0)                    # no reading or writing for 2 s
    sim.drop_link()                    # every connection closed at once
    sim.stats()                        # reports sent, requests served

A scenario file (``scenario=PATH``, TOML: ``zarn-reader-sim --help``)
describes the field over time instead.
"""

from __future__ import annotations

import json
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, List, Mapping, Optional, Sequence, Union

ENV_SIMULATOR = "ZARN_READER_SIM"
SIMULATOR_NAME = "zarn-reader-sim" + (".exe" if sys.platform == "win32" else "")

# Fault injection of the simulator: keyword -> (option, type).
FAULTS = {
    "drop_replies": ("--drop-replies", float),  # share of replies not sent (0..1)
    "corrupt_crc": ("--corrupt-crc", float),  # share of frames sent with a broken CRC
    "garbage": ("--garbage", float),  # share of frames preceded by garbage bytes
    "fragment": ("--fragment", bool),  # write frames in small random pieces
    "delay_ms": ("--delay-ms", int),  # delay before each reply
    "silent": ("--silent", bool),  # answer nothing at all
    "drop_connection": ("--drop-connection", float),  # share of requests that end the link
}


class SimulatorError(RuntimeError):
    """The simulator could not be found or did not start."""


@dataclass
class SimTag:
    """An EPC Gen2 tag in the simulator's field.

    ``pc`` defaults to the EPC length in its top five bits; ``locks`` are the
    lock codes of the reserved, EPC, TID and user banks (0 open, 1 locked:
    writes need the access password, 2 permanently locked).
    """

    epc: bytes
    tid: bytes = b""
    user: bytes = b""
    access_password: bytes = b"\0\0\0\0"
    kill_password: bytes = b"\0\0\0\0"
    rssi: int = 200
    antennas: Optional[Sequence[int]] = None  # None: every connected antenna
    locks: Sequence[int] = (0, 0, 2, 0)

    @property
    def pc(self) -> bytes:
        """The PC word the reader reports (EPC length in words, top five bits)."""
        return ((len(self.epc) // 2) << 11).to_bytes(2, "big")

    def line(self) -> str:
        """The tag as a line of the simulator's tag file."""
        parts = ["gen2", f"epc={self.epc.hex()}"]
        if self.tid:
            parts.append(f"tid={self.tid.hex()}")
        if self.user:
            parts.append(f"user={self.user.hex()}")
        parts.append(f"access={self.access_password.hex()}")
        parts.append(f"kill={self.kill_password.hex()}")
        parts.append(f"rssi={self.rssi}")
        parts.append("lock=" + ",".join(str(code) for code in self.locks))
        if self.antennas is not None:
            parts.append("antennas=" + ",".join(str(a) for a in self.antennas))
        return " ".join(parts)


@dataclass
class Sim6BTag:
    """An ISO 18000-6B tag in the simulator's field."""

    uid: bytes
    user: bytes = b""
    antennas: Optional[Sequence[int]] = None

    def line(self) -> str:
        parts = ["6b", f"uid={self.uid.hex()}"]
        if self.user:
            parts.append(f"user={self.user.hex()}")
        if self.antennas is not None:
            parts.append("antennas=" + ",".join(str(a) for a in self.antennas))
        return " ".join(parts)


def generate_tags(count: int, seed: int = 1) -> List[SimTag]:
    """``count`` distinct Gen2 tags, the same for the same seed.

    12-byte EPCs whose last 4 bytes are the tag's index, 12-byte TIDs, 32
    user words, a random non-zero access password.
    """
    rng = random.Random(f"gen2-{seed}")
    tags = []
    for index in range(count):
        epc = b"\xe2" + rng.randbytes(7) + index.to_bytes(4, "big")
        tid = b"\xe2\x80\x11\x30" + rng.randbytes(8)
        access = rng.randbytes(3) + bytes([rng.randrange(1, 256)])
        tags.append(
            SimTag(
                epc=epc,
                tid=tid,
                user=rng.randbytes(64),
                access_password=access,
                kill_password=rng.randbytes(4),
                rssi=rng.randrange(170, 230),
            )
        )
    return tags


def generate_6b_tags(count: int, seed: int = 1) -> List[Sim6BTag]:
    """``count`` distinct 6B tags: 8-byte UIDs ending in the index, 64 user bytes."""
    rng = random.Random(f"6b-{seed}")
    return [
        Sim6BTag(uid=b"\xe0\x04" + rng.randbytes(4) + index.to_bytes(2, "big"),
                 user=rng.randbytes(64))
        for index in range(count)
    ]  # fmt: skip


def find_simulator() -> str:
    """The path of zarn-reader-sim; raises SimulatorError naming what was tried."""
    tried = []
    explicit = os.environ.get(ENV_SIMULATOR)
    if explicit:
        if os.path.isfile(explicit) and os.access(explicit, os.X_OK):
            return explicit
        raise SimulatorError(f"{ENV_SIMULATOR}={explicit}: not an executable file")
    tried.append(f"{ENV_SIMULATOR}: not set")
    try:
        from . import _lib

        library_dir = Path(_lib.load().path).resolve().parent
        for candidate in (library_dir / SIMULATOR_NAME, library_dir.parent / "bin" / SIMULATOR_NAME):
            if candidate.is_file() and os.access(candidate, os.X_OK):
                return str(candidate)
            tried.append(f"{candidate}: no such executable")
    except OSError:  # the library itself is missing
        tried.append("beside the library: the library itself was not found")
    on_path = shutil.which(SIMULATOR_NAME)
    if on_path:
        return on_path
    tried.append(f"PATH: no {SIMULATOR_NAME}")
    raise SimulatorError(
        "cannot find the simulator. Tried:\n  " + "\n  ".join(tried) + f"\nSet {ENV_SIMULATOR} "
        "to the program (for a build of this repository: build/bin/zarn-reader-sim)."
    )


def _fault_arguments(faults: Optional[Mapping[str, Any]]) -> List[str]:
    arguments: List[str] = []
    for name, value in (faults or {}).items():
        if name not in FAULTS:
            raise ValueError(f"faults: unknown fault {name!r} (one of {', '.join(FAULTS)})")
        option, kind = FAULTS[name]
        if kind is bool:
            if not isinstance(value, bool):
                raise TypeError(f"faults: {name} takes True or False, not {value!r}")
            if value:
                arguments.append(option)
        elif kind is float:
            if isinstance(value, bool) or not isinstance(value, (int, float)) or not 0 <= value <= 1:
                raise ValueError(f"faults: {name} is a share 0..1, not {value!r}")
            arguments += [option, repr(float(value))]
        else:
            if isinstance(value, bool) or not isinstance(value, int) or value < 0:
                raise ValueError(f"faults: {name} is a whole number of ms >= 0, not {value!r}")
            arguments += [option, str(value)]
    return arguments


@dataclass
class _Files:
    directory: tempfile.TemporaryDirectory
    stdout: Path = field(init=False)
    stderr: Path = field(init=False)
    tag_file: Path = field(init=False)

    def __post_init__(self) -> None:
        root = Path(self.directory.name)
        self.stdout = root / "stdout.txt"
        self.stderr = root / "stderr.txt"
        self.tag_file = root / "tags.txt"


class Simulator:
    """A running zarn-reader-sim on 127.0.0.1 and a free port.

    tags         number of generated Gen2 tags, or a list of SimTag (and
                 Sim6BTag) to put in the field.
    seed         seed of the generated tags and of the faults.
    rate         continuous inventory reports per second; 0 = as fast as the
                 link takes them.
    faults       fault injection, e.g. {"drop_replies": 0.5, "delay_ms": 20,
                 "silent": True}; see FAULTS.
    tags_6b      number of generated 6B tags (when ``tags`` is a number).
    number_reports  put a sequence number (big-endian, from 0 per connection)
                 in the last 4 EPC bytes of every report.
    keepalive    seconds between keep-alive frames (None: the simulator's
                 default; 0: off).
    verbose      log every request and reply (see ``log()``).
    scenario     a scenario file (TOML): the field over time. Tags it lists
                 or generates replace ``tags`` (``sim.tags`` then lists only
                 those given here).
    scenario_start  "process" (default) or "first-inventory": scenario time 0.
    args         further command-line arguments (``zarn-reader-sim --help``).

    ``start()`` (or ``with``) runs it; ``connection`` is then the string to
    open (``Reader.tcp(sim.connection)``).
    """

    def __init__(
        self,
        tags: Union[int, Sequence[Union[SimTag, Sim6BTag]]] = 20,
        seed: int = 1,
        rate: float = 1000,
        faults: Optional[Mapping[str, Any]] = None,
        *,
        tags_6b: int = 2,
        number_reports: bool = False,
        keepalive: Optional[int] = None,
        verbose: bool = False,
        scenario: Optional[Union[str, "os.PathLike[str]"]] = None,
        scenario_start: str = "process",
        args: Sequence[str] = (),
        executable: Optional[str] = None,
        start_timeout: float = 10.0,
    ) -> None:
        if isinstance(tags, bool):
            raise TypeError("tags must be a count or a list of SimTag")
        if isinstance(tags, int):
            if tags < 0:
                raise ValueError(f"tags {tags} must be 0 or more")
            if not isinstance(tags_6b, int) or tags_6b < 0:
                raise ValueError(f"tags_6b {tags_6b!r} must be 0 or more")
            field_tags: List[Union[SimTag, Sim6BTag]] = [
                *generate_tags(tags, seed),
                *generate_6b_tags(tags_6b, seed),
            ]
        else:
            field_tags = list(tags)
            for tag in field_tags:
                if not isinstance(tag, (SimTag, Sim6BTag)):
                    raise TypeError(f"tags: {tag!r} is not a SimTag or Sim6BTag")
        if isinstance(rate, bool) or not isinstance(rate, (int, float)) or rate < 0:
            raise ValueError(f"rate {rate!r} must be reports per second >= 0")
        self.tags: List[SimTag] = [t for t in field_tags if isinstance(t, SimTag)]
        self.tags_6b: List[Sim6BTag] = [t for t in field_tags if isinstance(t, Sim6BTag)]
        self.seed = seed
        self.rate = rate
        self._arguments = ["--seed", str(seed), "--rate", repr(float(rate))]
        self._arguments += _fault_arguments(faults)
        if number_reports:
            self._arguments.append("--number-reports")
        if keepalive is not None:
            self._arguments += ["--keepalive", str(int(keepalive))]
        if verbose:
            self._arguments.append("--verbose")
        if scenario_start not in ("process", "first-inventory"):
            raise ValueError(f"scenario_start {scenario_start!r}: 'process' or 'first-inventory'")
        if scenario is not None:
            self._arguments += ["--scenario", os.fspath(scenario), "--scenario-start", scenario_start]
        self._arguments += [str(a) for a in args]
        self._executable = executable
        self._start_timeout = start_timeout
        self._process: Optional[subprocess.Popen] = None
        self._files: Optional[_Files] = None
        self.host = "127.0.0.1"
        self.port = 0
        self.control_port = 0
        self._control: Optional[socket.socket] = None
        self._control_input = b""
        self._control_lock = threading.Lock()

    @property
    def connection(self) -> str:
        """The connection string of the running simulator, "127.0.0.1:PORT"."""
        if not self.running:
            raise SimulatorError("the simulator is not running")
        return f"{self.host}:{self.port}"

    @property
    def running(self) -> bool:
        return self._process is not None and self._process.poll() is None

    @property
    def pid(self) -> Optional[int]:
        return self._process.pid if self._process else None

    def start(self) -> "Simulator":
        """Starts the simulator and waits until it listens; returns self."""
        if self._process is not None:
            raise SimulatorError("the simulator was already started")
        executable = self._executable or find_simulator()
        files = _Files(tempfile.TemporaryDirectory(prefix="zarn-sim-"))
        lines = [tag.line() for tag in [*self.tags, *self.tags_6b]]
        files.tag_file.write_text("\n".join(lines) + "\n", encoding="ascii")
        command = [executable, "--listen", f"{self.host}:0", "--tag-file", str(files.tag_file)]
        command += ["--control", f"{self.host}:0"]
        command += self._arguments
        with open(files.stdout, "wb") as out, open(files.stderr, "wb") as err:
            process = subprocess.Popen(command, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        self._process, self._files = process, files
        deadline = time.monotonic() + self._start_timeout
        listening = re.compile(r"listening on (\S+):(\d+)")
        control = re.compile(r"control on (\S+):(\d+)")
        while True:
            printed = files.stdout.read_text(errors="replace")
            found, found_control = listening.search(printed), control.search(printed)
            if found and found_control:
                self.port = int(found.group(2))
                self.control_port = int(found_control.group(2))
                return self
            if process.poll() is not None or time.monotonic() > deadline:
                why = (
                    f"exited with {process.returncode}"
                    if process.poll() is not None
                    else f"did not listen within {self._start_timeout} s"
                )
                log = self.log()
                self.stop()
                raise SimulatorError(f"{' '.join(command)} {why}:\n{log}")
            time.sleep(0.01)

    def stop(self) -> None:
        """Stops the simulator (SIGTERM, then kill after 5 s). Safe to call twice."""
        with self._control_lock:
            if self._control is not None:
                self._control.close()
                self._control, self._control_input = None, b""
        process, self._process = self._process, None
        if process is not None:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        files, self._files = self._files, None
        if files is not None:
            self._last_log = files.stderr.read_text(errors="replace") if files.stderr.exists() else ""
            files.directory.cleanup()

    def log(self) -> str:
        """What the simulator wrote on standard error so far (its requests with verbose=True)."""
        if self._files is not None and self._files.stderr.exists():
            return self._files.stderr.read_text(errors="replace")
        return getattr(self, "_last_log", "")

    def requests(self) -> int:
        """How many requests the simulator has logged (needs verbose=True)."""
        return sum(1 for line in self.log().splitlines() if " <- " in line)

    # --- the control channel ----------------------------------------------

    def command(self, line: str, timeout: float = 10.0) -> str:
        """Sends one control command; returns the answer after "ok ".

        Raises SimulatorError with the simulator's reason when it answers
        "error", or when it does not answer within ``timeout`` seconds.
        """
        if "\n" in line or "\r" in line:
            raise ValueError("one command, without line breaks")
        with self._control_lock:
            if not self.running:
                raise SimulatorError("the simulator is not running")
            if self._control is None:
                self._control = socket.create_connection((self.host, self.control_port), timeout)
            self._control.settimeout(timeout)
            try:
                self._control.sendall(line.encode("utf-8") + b"\n")
                while b"\n" not in self._control_input:
                    chunk = self._control.recv(65536)
                    if not chunk:
                        raise SimulatorError(f"{line}: the control channel closed")
                    self._control_input += chunk
            except OSError as error:
                self._control.close()
                self._control, self._control_input = None, b""
                raise SimulatorError(f"{line}: no answer on the control channel ({error})") from error
            answer, _, self._control_input = self._control_input.partition(b"\n")
        text = answer.decode("utf-8", errors="replace")
        if text == "ok" or text.startswith("ok "):
            return text[3:]
        raise SimulatorError(f"{line}: {text[6:] if text.startswith('error ') else text}")

    def add_tag(
        self,
        epc: Union[bytes, str],
        antennas: Optional[Sequence[int]] = None,
        rssi: Optional[int] = None,
    ) -> None:
        """Puts a tag in the field (on ``antennas``, default the connected ones)."""
        self.command(f"add-tag {_epc_text(epc)}" + _placement(antennas, rssi))

    def remove_tag(self, epc: Union[bytes, str]) -> None:
        """Takes the tag with this EPC out of the field."""
        self.command(f"remove-tag {_epc_text(epc)}")

    def move_tag(
        self, epc: Union[bytes, str], antennas: Sequence[int], rssi: Optional[int] = None
    ) -> None:
        """Makes the tag seen by ``antennas`` only (and at ``rssi``, when given)."""
        if not antennas:
            raise ValueError("move_tag needs at least one antenna")
        self.command(f"move-tag {_epc_text(epc)}" + _placement(antennas, rssi))

    def freeze(self, seconds: float) -> None:
        """The reader stops reading and writing for ``seconds``; the link stays open."""
        self.command(f"freeze {_seconds(seconds)}")

    def silence(self, seconds: float) -> None:
        """The reader takes requests but sends nothing for ``seconds``."""
        self.command(f"silence {_seconds(seconds)}")

    def drop_link(self) -> None:
        """Closes every connection to the reader at once (the listener stays)."""
        self.command("drop-link")

    def hang_up(self) -> None:
        """Resets every connection (TCP RST), as a reader that lost power."""
        self.command("hang-up")

    def stray_bytes(self, count: int) -> None:
        """Sends ``count`` stray bytes led by a frame header on every connection."""
        self.command(f"stray-bytes {int(count)}")

    def set_rate(self, rate: float) -> None:
        """Continuous inventory reports per second from now; 0 = as fast as the link takes them."""
        if isinstance(rate, bool) or not isinstance(rate, (int, float)) or rate < 0:
            raise ValueError(f"rate {rate!r} must be reports per second >= 0")
        self.command(f"rate {float(rate)!r}")
        self.rate = rate

    def stats(self) -> dict:
        """Reports sent and requests served, per connection and in all.

        ``{"connections": [{"id", "kind", "open", "reports", "requests"}, ...],
        "reports": N, "requests": N, "rate": R}``
        """
        return json.loads(self.command("stats"))

    def reader(self, **options: Any):
        """Opens a Reader on this simulator (``Reader.tcp(self.connection)``)."""
        from .reader import Reader

        return Reader.tcp(self.connection, **options)

    def __enter__(self) -> "Simulator":
        return self.start()

    def __exit__(self, *exc_info: object) -> None:
        self.stop()

    def __repr__(self) -> str:
        where = f"{self.host}:{self.port}" if self.running else "stopped"
        return f"<Simulator {where} tags={len(self.tags)} rate={self.rate}>"


def _epc_text(epc: Union[bytes, str]) -> str:
    text = epc.hex() if isinstance(epc, (bytes, bytearray)) else str(epc)
    if not re.fullmatch(r"(?:[0-9A-Fa-f]{4})+", text):
        raise ValueError(f"epc {epc!r}: hexadecimal, whole 16-bit words")
    return text.upper()


def _placement(antennas: Optional[Sequence[int]], rssi: Optional[int]) -> str:
    text = ""
    if antennas is not None:
        if isinstance(antennas, int) or not all(
            isinstance(a, int) and not isinstance(a, bool) and 1 <= a <= 24 for a in antennas
        ):
            raise ValueError(f"antennas {antennas!r}: a list of antennas 1-24")
        text += " antennas=" + ",".join(str(a) for a in antennas)
    if rssi is not None:
        if isinstance(rssi, bool) or not isinstance(rssi, int) or not 0 <= rssi <= 255:
            raise ValueError(f"rssi {rssi!r}: 0-255")
        text += f" rssi={rssi}"
    return text


def _seconds(seconds: float) -> str:
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)) or not 0 <= seconds <= 3600:
        raise ValueError(f"seconds {seconds!r}: 0 to 3600")
    return repr(float(seconds))


def _register_with_pytest() -> None:
    """Registers the zarn_simulator fixture with a pytest run that imports
    this module from a source tree.

    Installed, the package's pytest11 entry point has registered the plugin
    before any test is collected. From a source tree nothing has: the run
    is found as the pytest configuration of a caller on the stack (pytest
    collecting a test module or loading a conftest), and the plugin is
    registered there; fixtures registered while a module is collected serve
    that module's tests.
    """
    pytest = sys.modules.get("pytest")
    # Imported by the plugin module itself: whoever imports that registers it.
    if pytest is None or f"{__package__}.pytest_plugin" in sys.modules:
        return
    config = None
    frame = sys._getframe(1)
    while frame is not None and config is None:
        for name in ("self", "config", "early_config"):
            value = frame.f_locals.get(name)
            if isinstance(value, pytest.Config):
                config = value
                break
            try:
                owner = getattr(value, "config", None) if name == "self" else None
            except Exception:  # a property of some caller's object that fails
                owner = None
            if isinstance(owner, pytest.Config):
                config = owner
                break
        frame = frame.f_back
    if config is None:
        return
    manager = config.pluginmanager
    if manager.has_plugin("zarnreader") or manager.has_plugin("zarnreader.pytest_plugin"):
        return
    from . import pytest_plugin

    if not manager.is_registered(pytest_plugin):
        manager.register(pytest_plugin, "zarnreader")


__all__ = [
    "FAULTS",
    "Sim6BTag",
    "SimTag",
    "Simulator",
    "SimulatorError",
    "find_simulator",
    "generate_6b_tags",
    "generate_tags",
]

_register_with_pytest()
