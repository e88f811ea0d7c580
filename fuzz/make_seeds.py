#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/) from
the protocol's test vectors. Run it again after changing a target's input
layout; the files it writes are checked in."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def crc16(data):
    reg = 0
    for b in data:
        reg ^= b << 8
        for _ in range(8):
            reg = ((reg << 1) ^ 0x8005) if reg & 0x8000 else (reg << 1)
            reg &= 0xFFFF
    return reg


def frame(control, mid, data):
    f = bytes([0xAA, control, mid]) + struct.pack(">H", len(data)) + bytes(data)
    return f + struct.pack(">H", crc16(f[1:]))


def h(text):
    return bytes.fromhex(text)


EPC12 = h("E2 00 34 12 01 23 45 67 89 AB CD EF")


def epc_data(epc, pc, antenna, params=b""):
    return struct.pack(">H", len(epc)) + epc + struct.pack(">HB", pc, antenna) + params


ALL_PARAMS = (h("01 3C 02 11") + b"\x03" + struct.pack(">H", 6) + h("E2 80 11 05 20 00")
              + b"\x04" + struct.pack(">H", 4) + h("DE AD BE EF") + b"\x05"
              + struct.pack(">H", 8) + bytes(range(8)) + h("06 01") + b"\x07"
              + struct.pack(">II", 1700000000, 1500000) + h("08 00 00 00 01 09 00 00 00 02 0A 05"))

EPC_REPORTS = {
    "plain": epc_data(EPC12, 0x3000, 1),
    "time": epc_data(EPC12, 0x3000, 1, b"\x07" + struct.pack(">II", 0, 1500000)),
    "unknown_id": epc_data(EPC12, 0x3000, 2, h("01 3C 0B 02 77 03 00 02 AA BB")),
    "all_params": epc_data(EPC12, 0x3400, 4, ALL_PARAMS),
    "empty_epc": epc_data(b"", 0, 1),
    "long_claim": h("FF FF 01 02"),
}

SIXB_REPORTS = {
    "uid": h("01 02 03 04 05 06 07 08 01"),
    "params": h("01 02 03 04 05 06 07 08 02 01 40 02 41 03 00 04 11 22 33 44"),
    "user_only": h("01 02 03 04 05 06 07 08 02 03 00 02 AB CD"),
    "short": h("01 02 03"),
}

KEEP_ALIVE = frame(0x11, 0x12, h("00 00 00 01"))
READ_END = frame(0x12, 0x01, h("00"))


def write(target, name, content):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(content)


def extract():
    reports = b"".join(frame(0x12, 0x00, d) for d in EPC_REPORTS.values())
    sixb = b"".join(frame(0x12, 0x20, d) for d in SIXB_REPORTS.values())
    reply = frame(0x01, 0x00, h("00 01 02 03 00 03 41 42 43 00 00 00 10"))
    bad_crc = bytearray(frame(0x12, 0x00, EPC_REPORTS["plain"]))
    bad_crc[-1] ^= 0xFF
    streams = {
        "reports": reports + READ_END,
        "sixb": sixb,
        "keep_alive": KEEP_ALIVE + reply,
        "noise": h("00 AA 04 01 AA 55") + reports + h("AA AA"),
        "bad_crc": bytes(bad_crc) + frame(0x12, 0x00, EPC_REPORTS["plain"]),
        "long_frame": frame(0x12, 0x00, epc_data(bytes(range(256)) * 3, 0x3000, 1)),
        "max_data": frame(0x01, 0x33, bytes(1024)),
        "short_frame": frame(0x12, 0x01, b"") + frame(0x11, 0x12, h("00 01")),
    }
    for name, stream in streams.items():
        # The first byte picks the read size: 0 -> 1 byte, 4 -> 7, 14 -> 1024.
        for selector in (0, 4, 14):
            write("fuzz_extract", f"{name}_{selector}", bytes([selector]) + stream)


def decoders():
    conn = b"192.168.1.116:9090"
    for name, data in EPC_REPORTS.items():
        write("fuzz_epc_report", name, bytes([0, len(conn)]) + conn + data)
    write("fuzz_epc_report", "raw_mismatch",
          bytes([1, 4]) + b"COM1" + frame(0x12, 0x00, EPC_REPORTS["plain"])[:-1])
    write("fuzz_epc_report", "long_conn", bytes([0, 40]) + b"x" * 40 + EPC_REPORTS["plain"])
    for name, data in SIXB_REPORTS.items():
        write("fuzz_6b_report", name, bytes([0, 11]) + b"COM3:115200" + data)
    write("fuzz_6b_report", "raw_mismatch",
          bytes([1, 0]) + frame(0x12, 0x20, SIXB_REPORTS["uid"])[:-2])
    info = h("00 01 02 03") + struct.pack(">H", 8) + b"ZR-SIM-4" + struct.pack(">I", 3600)
    replies = {
        "info": b"\x00\x00" + info,
        "info_short_name": b"\x00\x00" + info[:12],
        "clock": b"\x01\x00" + struct.pack(">II", 1700000000, 250000),
        "clock_short": b"\x01\x00" + h("00 01"),
        "powers": b"\x02\x04" + h("01 1E 02 1F 03 20 04 21"),
        "powers_odd": b"\x02\x02" + h("01 1E 05 10 02"),
        "version": b"\x03\x00" + h("00 00 02 05"),
        "version_full": b"\x03\x00" + h("FF FF FF FF"),
    }
    for name, data in replies.items():
        write("fuzz_replies", name, data)


def texts():
    for name, limit, text in [("odd", 4, b"ABC"), ("bad_pair", 4, b"ZZ12"), ("empty", 0, b""),
                              ("lower", 255, b"e2003412abcdef"), ("cut", 3, b"0102030405")]:
        write("fuzz_hex", name, bytes([limit]) + text)
    for name, text in [("epc", b"1,0,32,E2003412"), ("tid", b"2,0,16,E200"),
                       ("bad_area", b"4,0,8,AA"), ("three_fields", b"1,0,8"),
                       ("signs", b" -1,+65535,300,ab"), ("empty_fields", b"3,,,"),
                       ("long", b"1,0,255," + b"AB" * 1024)]:
        write("fuzz_match_text", name, bytes([1, 9, 3]) + text)
    for name, text in [("plain", "192.168.1.116:9090"), ("no_colon", "192.168.1.116"),
                       ("two_colons", "192.168.1.116:9090:1"), ("empty_port", "192.168.1.116:"),
                       ("word_port", "192.168.1.116:abc"), ("any", "0.0.0.0:9090"),
                       ("broadcast", "255.255.255.255:9090"), ("name", "localhost:9090"),
                       ("big_port", "127.0.0.1:70000"), ("negative", "127.0.0.1:-5"),
                       ("trailing", "127.0.0.1:9090x"), ("octal", "010.0.0.1:80")]:
        write("fuzz_tcp_string", name, text.encode())
    for name, text in [("com", "COM1:115200"), ("path", "/dev/ttyUSB0:115200"),
                       ("name", "ttyS0:9600x"), ("no_colon", "COM1"), ("two_colons", "a:b:c"),
                       ("no_port", ":9600"), ("no_baud", "COM1:"), ("word_baud", "COM1:fast")]:
        write("fuzz_serial_string", name, text.encode())


def epc():
    """fuzz_epc_decode: the shared GS1 tables' EPCs to decode (mode 0, with
    their PC length) and their URIs and element strings to encode (mode 1,
    selector 0: the smallest scheme; 2: SGTIN+)."""
    import csv
    data = os.path.join(HERE, "..", "tests", "data")
    with open(os.path.join(data, "gs1-tds-vectors.tsv"), newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    seen = set()
    for i, row in enumerate(rows):
        raw = bytes.fromhex(row["hex"])
        write("fuzz_epc_decode", "vector_%03d" % i, bytes([0, (len(raw) // 2) << 3]) + raw)
        # The texts to encode: one row of each scheme.
        if row["scheme"] in seen:
            continue
        seen.add(row["scheme"])
        if row["tag_uri"]:
            write("fuzz_epc_decode", "tag_uri_%03d" % i, bytes([1, 0]) + row["tag_uri"].encode())
        if row["gs1_element_string"]:
            write("fuzz_epc_decode", "element_%03d" % i,
                  bytes([1, 2 + 6 * 4 + 54]) + row["gs1_element_string"].encode())
    with open(os.path.join(data, "gs1-tds-negative.tsv"), newline="") as f:
        for i, row in enumerate(csv.DictReader(f, delimiter="\t")):
            if row["kind"] == "hex":
                text = row["input"] + ("0" if len(row["input"]) % 2 else "")
                write("fuzz_epc_decode", "refused_%03d" % i, bytes([0, 0]) + bytes.fromhex(text))
            elif i % 4 == 0:
                write("fuzz_epc_decode", "refused_%03d" % i, bytes([1, 54]) + row["input"].encode())


if __name__ == "__main__":
    extract()
    decoders()
    texts()
    epc()
