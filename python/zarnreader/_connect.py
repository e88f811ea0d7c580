"""Preparing a connection string for the library, and saying why an open failed.

The library takes "A.B.C.D:PORT" only and answers every failed open with -1.
Before opening, a TCP address is checked and its host name resolved here, so
"reader.local:9090" works and a name that does not resolve says so; after a
failed open, a connect attempt of our own tells a refused connection from
one that timed out.
"""

from __future__ import annotations

import errno
import os
import socket
import stat
from typing import Tuple, Type

from .constants import TCP_CONNECT_TIMEOUT_S
from .errors import (
    ConnectError,
    ConnectRefusedError,
    ConnectTimeoutError,
    HostNotFoundError,
)


def _dotted_quad(host: str) -> str:
    """A dotted IPv4 address with decimal octets (leading zeros are decimal)."""
    parts = host.split(".")
    if len(parts) != 4 or not all(part.isdigit() and len(part) <= 3 for part in parts):
        raise ValueError(
            f"connection: {host!r} is not a dotted IPv4 address (four numbers 0-255) "
            "nor a host name"
        )
    octets = [int(part) for part in parts]
    if any(octet > 255 for octet in octets):
        raise ValueError(f"connection: {host!r} has an octet above 255")
    address = ".".join(str(octet) for octet in octets)
    if address in ("0.0.0.0", "255.255.255.255"):
        raise ValueError(f"connection: {host!r} is not the address of a reader")
    return address


def tcp_connection(text: str) -> Tuple[str, str]:
    """("IP:PORT" for the library, how to name it in messages) of "HOST:PORT".

    HOST is a dotted IPv4 address (octets read as decimal, so a padded
    "192.168.001.010" is 192.168.1.10) or a host name resolved to its first
    IPv4 address. Raises ValueError for a malformed string and
    HostNotFoundError for a name that does not resolve.
    """
    host, colon, port_text = text.rpartition(":")
    if not colon:
        raise ValueError(f"connection: {text!r} has no port: give HOST:PORT ({text}:9090)")
    if not host:
        raise ValueError(f"connection: {text!r} has no host: give HOST:PORT (192.168.1.116:9090)")
    if ":" in host or host.startswith("["):
        raise ValueError(
            f"connection: {text!r} is not HOST:PORT with a host name or IPv4 address "
            "(the library speaks IPv4)"
        )
    if not port_text.isdigit() or not 1 <= int(port_text) <= 65535:
        raise ValueError(f"connection: the port {port_text!r} of {text!r} is not 1-65535")
    port = int(port_text)
    if all(char.isdigit() or char == "." for char in host):
        address = _dotted_quad(host)
    else:
        try:
            found = socket.getaddrinfo(host, None, socket.AF_INET, socket.SOCK_STREAM)
        except (socket.gaierror, UnicodeError) as error:
            raise HostNotFoundError(
                f"could not open {text}: the host name {host!r} does not resolve to an IPv4 "
                f"address ({error})",
                text,
            ) from None
        address = str(found[0][4][0])
    library = f"{address}:{port}"
    return library, text if library == text else f"{text} ({library})"


def explain_tcp_failure(library: str, took_s: float) -> Tuple[Type[ConnectError], str]:
    """(exception class, reason in words) for a failed TCP open that took ``took_s``."""
    ip, _, port = library.rpartition(":")
    where = f"port {port} at {ip}"
    # The library waits its connect time-out for an answer; an open that took
    # about that long timed out.
    if took_s >= TCP_CONNECT_TIMEOUT_S - 0.25:
        return ConnectTimeoutError, (
            f"no answer from {where} within {TCP_CONNECT_TIMEOUT_S:g} s (the attempt timed "
            "out: is the reader on, and the address right?)"
        )
    try:
        with socket.create_connection((ip, int(port)), timeout=1.0):
            pass
    except ConnectionRefusedError:
        return ConnectRefusedError, f"the connection was refused (nothing listens on {where})"
    except socket.timeout:
        return ConnectTimeoutError, f"no answer from {where} (the attempt timed out)"
    except OSError as error:
        if error.errno in (errno.ENETUNREACH, errno.EHOSTUNREACH):
            return ConnectError, f"{ip} is unreachable ({error.strerror})"
        return ConnectError, f"connecting to {where} failed: {error.strerror or error}"
    return ConnectError, (
        f"a TCP connection to {where} succeeds, but the library could not open it (10 "
        "connections open in this process, or the reader closed it at once)"
    )


def explain_serial_failure(connection: str) -> str:
    """Why a serial open of "PORT:BAUD" failed, in words."""
    port = connection.rpartition(":")[0] or connection
    if "/" not in port and os.name != "nt":
        port = "/dev/" + port  # the library looks bare names up there
    try:
        mode = os.stat(port).st_mode
    except OSError:
        return f"there is no device {port}"
    if not os.access(port, os.R_OK | os.W_OK):
        return (
            f"no permission to open {port} (its group, usually dialout, gives it: "
            'usermod -aG dialout "$USER")'
        )
    if os.name != "nt" and not stat.S_ISCHR(mode):
        return f"{port} is not a serial port"
    return f"could not open {port} (another program may hold it: ports are opened exclusively)"
