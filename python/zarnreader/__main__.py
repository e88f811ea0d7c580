"""python -m zarnreader: a small command line in the manner of zarnctl.

::

    python -m zarnreader -c 192.168.1.116:9090 info
    python -m zarnreader -c 192.168.1.116:9090 inventory --antennas 1,2 --read tid --duration 5
    python -m zarnreader --sim inventory

``info`` prints one JSON object, ``inventory`` one JSON line per report with
zarnctl's keys (connection, type, epc, pc, tid, user, reserved, antenna,
rssi, received, readerTime). Exit codes as zarnctl's: 0 success, 1 the reader refused,
2 bad arguments or not sent, 3 no reply (or a single inventory that did not
end within --timeout), 4 could not connect.
"""

from __future__ import annotations

import argparse
import contextlib
import json
import os
import sys
from typing import List, Optional

from . import _checks, errors
from .reader import Inventory, Reader

# One compact line per record, as zarnctl writes them.
_JSON: dict = {"separators": (",", ":"), "ensure_ascii": False}

EXIT_OK, EXIT_REFUSED, EXIT_NOT_SENT, EXIT_NO_REPLY, EXIT_NO_CONNECT = 0, 1, 2, 3, 4


def _antennas(text: str) -> List[int]:
    numbers: List[int] = []
    for item in text.split(","):
        low, _, high = item.partition("-")
        try:
            first, last = int(low), int(high or low)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text!r} is not an antenna list like 1,2,5-8")
        if not 1 <= first <= last <= 24:
            raise argparse.ArgumentTypeError(f"{item!r}: antennas are 1-24, ranges run upwards")
        numbers.extend(range(first, last + 1))
    return numbers


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python -m zarnreader",
        description="Drive a UHF RFID reader through the ZarnReaderAPI library.",
        epilog="Exit codes: 0 success, 1 the reader refused, 2 bad arguments or not sent, "
        "3 no reply, 4 could not connect.",
    )
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("-c", "--connect", metavar="CONNECTION",
                       help="TCP address A.B.C.D:PORT (or PORT:BAUD with --serial)")
    where.add_argument("--usb", action="store_true", help="the first USB HID reader")
    where.add_argument("--sim", action="store_true", help="start zarn-reader-sim and use it")
    parser.add_argument("--serial", action="store_true", help="-c names a serial line")
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("info", help="version, model, run time, baseband, MAC, serial (JSON)")
    inventory = commands.add_parser("inventory", help="read tags: one JSON line per report")
    inventory.add_argument("--antennas", type=_antennas, default=[1], help="1,2,5-8 (default 1)")
    inventory.add_argument("--read", default="", help="also read tid,user,reserved")
    inventory.add_argument("--mode", choices=["single", "continuous"],
                           help="default single, continuous when --duration is given")
    inventory.add_argument("--duration", type=float,
                           help="continuous: stop after SECONDS (0 = until Ctrl-C)")
    inventory.add_argument("--timeout", type=float, default=10.0,
                           help="single: give up after SECONDS (default 10)")
    inventory.add_argument("--password", help="access password, 8 hex digits")
    inventory.add_argument("--6b", dest="iso6b", action="store_true", help="ISO 18000-6B tags")
    return parser  # fmt: skip


def _print(line: str) -> None:
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def _info(reader: Reader) -> int:
    info = reader.info()
    _print(json.dumps({
        "connection": reader.connection,
        "version": info.version,
        "model": info.model,
        "runTime": info.run_time,
        "baseband": reader.baseband_version,
        "mac": reader.mac,
        "serial": reader.serial_number,
    }, **_JSON))  # fmt: skip
    return EXIT_OK


def _inventory(reader: Reader, options: argparse.Namespace) -> int:
    continuous = (
        options.mode == "continuous" if options.mode else options.duration is not None
    )
    if continuous:
        limit = options.duration or None  # 0: until Ctrl-C
    else:
        limit = options.timeout
    read = [name for name in options.read.split(",") if name]
    tags: Inventory
    if options.iso6b:
        tags = reader.inventory_6b(options.antennas, continuous, limit)
    else:
        tags = reader.inventory(options.antennas, read, continuous, limit, None, options.password)
    with tags:
        for tag in tags:
            _print(json.dumps(tag.to_json(), **_JSON))
        if not continuous and not tags.ended_by_reader:
            sys.stderr.write(
                f"zarnreader: the single inventory did not end within {options.timeout} s; "
                "stopped it\n"
            )
            return EXIT_NO_REPLY
    return EXIT_OK


def _exit_for(error: BaseException) -> int:
    if isinstance(error, errors.ReaderError):
        return EXIT_REFUSED
    if isinstance(error, errors.NoReplyError):
        return EXIT_NO_REPLY
    if isinstance(error, (errors.ConnectError, errors.LinkLostError)):
        return EXIT_NO_CONNECT
    return EXIT_NOT_SENT


def _check_before_connecting(options: argparse.Namespace) -> None:
    """The checks the Reader would make, made before a connection is opened."""
    if options.command != "inventory":
        return
    _checks.password(options.password)
    unknown = {name for name in options.read.split(",") if name} - {"epc", "tid", "user",
                                                                    "reserved"}  # fmt: skip
    if unknown:
        raise ValueError(f"--read: {sorted(unknown)} not memory areas (tid, user, reserved)")
    for name, value in (("--duration", options.duration), ("--timeout", options.timeout)):
        if value is not None and value < 0:
            raise ValueError(f"{name} {value} must not be negative")


def main(argv: Optional[List[str]] = None) -> int:
    options = _parser().parse_args(argv)
    if options.serial and not options.connect:
        _parser().error("--serial needs -c PORT:BAUD")
    try:
        _check_before_connecting(options)
    except ValueError as error:
        sys.stderr.write(f"zarnreader: bad argument: {error}\n")
        return EXIT_NOT_SENT
    with contextlib.ExitStack() as stack:
        try:
            if options.sim:
                from .testing import Simulator, SimulatorError

                try:
                    connection = stack.enter_context(Simulator()).connection
                except SimulatorError as error:
                    sys.stderr.write(f"zarnreader: {error}\n")
                    return EXIT_NO_CONNECT
                reader = Reader.tcp(connection)
            elif options.usb:
                reader = Reader.usb()
            elif options.serial:
                reader = Reader.serial(options.connect)
            else:
                reader = Reader.tcp(options.connect)
            stack.enter_context(reader)
            if options.command == "info":
                return _info(reader)
            return _inventory(reader, options)
        except (ValueError, TypeError) as error:
            sys.stderr.write(f"zarnreader: bad argument: {error}\n")
            return EXIT_NOT_SENT
        except errors.ZarnReaderError as error:
            sys.stderr.write(f"zarnreader: {error}\n")
            return _exit_for(error)
        except KeyboardInterrupt:
            return EXIT_OK  # the with blocks stop the inventory and close
        except BrokenPipeError:
            # Python flushes stdout at exit: point it where a write cannot fail.
            with contextlib.suppress(OSError):
                sys.stdout = open(os.devnull, "w")
            return EXIT_OK
    return EXIT_OK


if __name__ == "__main__":
    sys.exit(main())
