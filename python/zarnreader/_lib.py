"""Loading the ZarnReaderAPI library and declaring its C interface.

The library is looked up once, on first use, in this order:

1. the file named by the environment variable ``ZARN_READER_LIB`` (when it is
   set, nothing else is tried: an explicit choice must not be masked by
   another copy);
2. beside this package (a build can copy the library into the package folder);
3. the system loader (``LD_LIBRARY_PATH``, the linker cache, the DLL search
   path on Windows).

On 32-bit Windows the exports use the stdcall convention (``WinDLL`` and
``WINFUNCTYPE``); everywhere else the C convention (``CDLL`` and
``CFUNCTYPE``).
"""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from pathlib import Path
from typing import Any, Callable, List, Optional

from .errors import LibraryNotFoundError

ENV_LIBRARY = "ZARN_READER_LIB"

_WINDOWS = sys.platform == "win32"
_STDCALL = _WINDOWS and ctypes.sizeof(ctypes.c_void_p) == 4

if _STDCALL:  # pragma: no cover - 32-bit Windows only
    _Loader: Any = ctypes.WinDLL  # type: ignore[attr-defined]
    _FUNCTYPE: Any = ctypes.WINFUNCTYPE  # type: ignore[attr-defined]
else:
    _Loader = ctypes.CDLL
    _FUNCTYPE = ctypes.CFUNCTYPE

if _WINDOWS:  # pragma: no cover
    LIBRARY_NAMES = ["ZarnReaderAPI.dll", "libZarnReaderAPI.dll"]
elif sys.platform == "darwin":  # pragma: no cover
    LIBRARY_NAMES = ["libZarnReaderAPI.dylib"]
else:
    LIBRARY_NAMES = ["libZarnReaderAPI.so", "libZarnReaderAPI.so.0"]

# Names handed to the system loader, most specific first.
_SYSTEM_NAMES = list(reversed(LIBRARY_NAMES)) if not _WINDOWS else LIBRARY_NAMES

PACKAGE_DIR = Path(__file__).resolve().parent


class ZR_TAG(ctypes.Structure):
    """One tag report as the library hands it to the callback (4240 bytes)."""

    _fields_ = [
        ("tagType", ctypes.c_int32),
        ("connectString", ctypes.c_char * 32),
        ("connectStringLen", ctypes.c_int32),
        ("epc", ctypes.c_char * 1024),
        ("epcLen", ctypes.c_int32),
        ("tid", ctypes.c_char * 1024),
        ("tidLen", ctypes.c_int32),
        ("userData", ctypes.c_char * 1024),
        ("userDataLen", ctypes.c_int32),
        ("pc", ctypes.c_char * 12),
        ("pcLen", ctypes.c_int32),
        ("antenna", ctypes.c_uint8),
        ("param1", ctypes.c_uint8),
        ("param2", ctypes.c_uint8),
        ("reservedData", ctypes.c_char * 1025),
        ("reservedDataLen", ctypes.c_int32),
        ("time", ctypes.c_char * 64),
        ("timeLen", ctypes.c_int32),
    ]


# The layout is fixed by the C header; separately built programs read it at
# these offsets, so a mismatch here would misread every report.
_EXPECTED_OFFSETS = {
    "tagType": 0, "connectString": 4, "connectStringLen": 36, "epc": 40, "epcLen": 1064,
    "tid": 1068, "tidLen": 2092, "userData": 2096, "userDataLen": 3120, "pc": 3124,
    "pcLen": 3136, "antenna": 3140, "param1": 3141, "param2": 3142, "reservedData": 3143,
    "reservedDataLen": 4168, "time": 4172, "timeLen": 4236,
}  # fmt: skip
TAG_SIZE = 4240
assert ctypes.sizeof(ZR_TAG) == TAG_SIZE, "ZR_TAG size"
for _name, _offset in _EXPECTED_OFFSETS.items():
    assert getattr(ZR_TAG, _name).offset == _offset, _name

class ZR_LINK_INFO(ctypes.Structure):
    """The receive health of a connection (extension; ``size`` set by the caller)."""

    _fields_ = [
        ("size", ctypes.c_uint32),
        ("state", ctypes.c_int32),
        ("reason", ctypes.c_int32),
        ("msSinceLastByte", ctypes.c_uint32),
        ("bytesReceived", ctypes.c_uint64),
        ("framesReceived", ctypes.c_uint64),
        ("reportsDelivered", ctypes.c_uint64),
        ("reportsQueued", ctypes.c_uint64),
    ]


assert ctypes.sizeof(ZR_LINK_INFO) == 48, "ZR_LINK_INFO size"
assert ZR_LINK_INFO.reportsQueued.offset == 40, "reportsQueued"

# The callback receives the record's address; the Python side copies the
# bytes and nothing more on the library's thread.
TAG_CALLBACK = _FUNCTYPE(ctypes.c_int32, ctypes.c_void_p)

_c_char_p = ctypes.c_char_p
_i32 = ctypes.c_int32
_u32 = ctypes.c_uint32
_u16 = ctypes.c_uint16
_u8 = ctypes.c_uint8
_p_i32 = ctypes.POINTER(ctypes.c_int32)
_p_u32 = ctypes.POINTER(ctypes.c_uint32)

_PROTOTYPES = {
    "ZRTest": (_c_char_p, []),
    "ZRTestCallBack": (_i32, [TAG_CALLBACK]),
    "ZROpenTcpConnect": (_i32, [_c_char_p, TAG_CALLBACK]),
    "ZROpenSerialConnect": (_i32, [_c_char_p, TAG_CALLBACK]),
    "ZROpenUsbConnect": (_i32, [_c_char_p, TAG_CALLBACK]),
    "ZRCloseConnect": (_i32, [_c_char_p]),
    "ZRCloseAllConnect": (_i32, []),
    "ZRGetReaderInfo": (_i32, [_c_char_p, ctypes.c_char_p, ctypes.c_char_p, _p_u32]),
    "ZRGetBaseBandInfo": (_i32, [_c_char_p, ctypes.c_char_p]),
    "ZRGetReaderMAC": (_i32, [_c_char_p, ctypes.c_char_p]),
    "ZRGetReaderSN": (_i32, [_c_char_p, ctypes.c_char_p]),
    "ZRGetReaderTime": (_i32, [_c_char_p, _p_u32, _p_u32]),
    "ZRSetReaderTime": (_i32, [_c_char_p, _u32, _u32]),
    "ZRGetReaderPower": (_i32, [_c_char_p, _p_i32, _i32]),
    "ZRSetReaderPower": (_i32, [_c_char_p, _p_i32, _i32]),
    "ZRReadEPC": (_i32, [_c_char_p, _u32, _i32, _i32, _c_char_p, _c_char_p,
                         _p_i32, _u32, _p_i32, _u32]),
    "ZRRead6B": (_i32, [_c_char_p, _u32, _i32, _i32, _c_char_p, _c_char_p,
                        _p_i32, _u32, _p_i32, _u32]),
    "ZRStopRead": (_i32, [_c_char_p]),
    "ZRWriteEPC": (_i32, [_c_char_p, _u32, _i32, _c_char_p, _i32, _c_char_p, _c_char_p,
                          _u16, _u16, _u8]),
    "ZRLockTag": (_i32, [_c_char_p, _u32, _i32, _i32, _i32, _c_char_p, _c_char_p, _u16]),
}  # fmt: skip

# Extensions: present in this project's library, possibly absent elsewhere.
_OPTIONAL_PROTOTYPES = {
    "ZRGetLinkState": (_i32, [_c_char_p, _p_i32]),
    "ZRDecodeEPCJson": (_i32, [_c_char_p, _i32, ctypes.c_char_p, _i32]),
    "ZREncodeEPC": (_i32, [_c_char_p, _i32, _c_char_p, _i32, ctypes.c_char_p, _i32,
                           ctypes.POINTER(ctypes.c_uint16), ctypes.c_char_p, _i32]),
    "ZRGetLinkInfo": (_i32, [_c_char_p, ctypes.POINTER(ZR_LINK_INFO)]),
}


class Library:
    """The loaded library with every export declared."""

    def __init__(self, handle: Any, path: str) -> None:
        self.handle = handle
        self.path = path
        for name, (restype, argtypes) in _PROTOTYPES.items():
            function = getattr(handle, name)
            function.restype = restype
            function.argtypes = argtypes
            setattr(self, name, function)
        for name, (restype, argtypes) in _OPTIONAL_PROTOTYPES.items():
            function = getattr(handle, name, None)
            if function is not None:
                function.restype = restype
                function.argtypes = argtypes
            setattr(self, name, function)

    def __getattr__(self, name: str) -> Callable[..., Any]:  # for type checkers
        raise AttributeError(name)


_library: Optional[Library] = None
_lock = threading.Lock()


def _open(path: str) -> Any:
    if _WINDOWS:  # pragma: no cover
        directory = os.path.dirname(os.path.abspath(path))
        if os.path.isdir(directory):
            # Dependencies (hidapi, the C++ runtime) sit beside the DLL.
            os.add_dll_directory(directory)  # type: ignore[attr-defined]
    return _Loader(path)


def _candidates_beside_package() -> List[Path]:
    return [PACKAGE_DIR / name for name in LIBRARY_NAMES]


def load() -> Library:
    """Returns the library, loading it on first use.

    Raises LibraryNotFoundError naming every place that was tried.
    """
    global _library
    with _lock:
        if _library is not None:
            return _library
        tried: List[str] = []
        explicit = os.environ.get(ENV_LIBRARY)
        if explicit:
            try:
                _library = Library(_open(explicit), explicit)
                return _library
            except OSError as error:
                tried.append(f"{ENV_LIBRARY}={explicit}: {error}")
                raise LibraryNotFoundError(tried) from None
        tried.append(f"{ENV_LIBRARY}: not set")
        for path in _candidates_beside_package():
            if not path.exists():
                tried.append(f"{path}: no such file")
                continue
            try:
                _library = Library(_open(str(path)), str(path))
                return _library
            except OSError as error:
                tried.append(f"{path}: {error}")
        for name in _SYSTEM_NAMES:
            try:
                handle = _open(name)
            except OSError as error:
                tried.append(f"system loader, {name}: {error}")
                continue
            _library = Library(handle, _loaded_path(handle, name))
            return _library
        raise LibraryNotFoundError(tried)


def _loaded_path(handle: Any, fallback: str) -> str:
    """The file the system loader chose, where the platform tells it."""
    if _WINDOWS:  # pragma: no cover
        buffer = ctypes.create_unicode_buffer(1024)
        kernel32 = ctypes.WinDLL("kernel32")  # type: ignore[attr-defined]
        if kernel32.GetModuleFileNameW(ctypes.c_void_p(handle._handle), buffer, 1024):
            return buffer.value
        return fallback
    try:
        libdl = ctypes.CDLL(None)
        dladdr = libdl.dladdr
    except (OSError, AttributeError):  # pragma: no cover
        return fallback

    class DlInfo(ctypes.Structure):
        _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                    ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]  # fmt: skip

    info = DlInfo()
    address = ctypes.cast(handle.ZRTest, ctypes.c_void_p)
    dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(DlInfo)]
    if dladdr(address, ctypes.byref(info)) and info.dli_fname:
        return os.fsdecode(info.dli_fname)
    return fallback  # pragma: no cover
