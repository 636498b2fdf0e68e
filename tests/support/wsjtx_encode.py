#!/usr/bin/env python3
"""WSJT-X / JTDX UDP messages as QDataStream writes them (big-endian; utf8
as a QByteArray: quint32 length then the bytes, 0xffffffff for a null one;
bool as one byte; QTime as quint32 ms since midnight; QDateTime as qint64
Julian day, QTime, quint8 timespec). Written from the format's description,
independently of Virelo's decoder, and checked against WSJT-X's own
udp_daemon by the tests.

Reads one JSON object per line on standard input and writes each message as
one line of hex:
  {"type": "status", "id": "WSJT-X", "dial": 14074000, "mode": "FT8",
   "dx_call": "JA1ABC", "dx_grid": "PM95", "tx_enabled": true, ...}
  {"type": "heartbeat" | "decode" | "reply" | "qso_logged" | "close" | "clear", ...}
"schema" (3), "magic" and "truncate" (drop that many bytes off the end) are
accepted for every type."""
import json
import struct
import sys

MAGIC = 0xADBCCBDA
TYPES = {"heartbeat": 0, "status": 1, "decode": 2, "clear": 3, "reply": 4,
         "qso_logged": 5, "close": 6, "replay": 7}


def u8(v): return struct.pack(">B", v)
def u32(v): return struct.pack(">I", v)
def i32(v): return struct.pack(">i", v)
def u64(v): return struct.pack(">Q", v)
def i64(v): return struct.pack(">q", v)
def f64(v): return struct.pack(">d", v)
def boolean(v): return u8(1 if v else 0)


def utf8(v):
    if v is None:
        return u32(0xFFFFFFFF)
    b = v.encode("utf-8")
    return u32(len(b)) + b


def qtime(ms): return u32(ms)


def qdatetime(julian_day, ms):
    return i64(julian_day) + qtime(ms) + u8(1)  # UTC


def encode(m):
    kind = m["type"]
    out = u32(m.get("magic", MAGIC)) + u32(m.get("schema", 3)) + u32(TYPES.get(kind, m.get("number", 99)))
    out += utf8(m.get("id", "WSJT-X"))
    g = m.get
    if kind == "heartbeat":
        out += u32(g("max_schema", 3)) + utf8(g("version", "2.6.1")) + utf8(g("revision", ""))
    elif kind == "status":
        out += (u64(g("dial", 14074000)) + utf8(g("mode", "FT8")) + utf8(g("dx_call", "")) +
                utf8(g("report", "-10")) + utf8(g("tx_mode", "FT8")) + boolean(g("tx_enabled", False)) +
                boolean(g("transmitting", False)) + boolean(g("decoding", False)) + u32(g("rx_df", 1500)) +
                u32(g("tx_df", 1500)) + utf8(g("de_call", "R1ABC")) + utf8(g("de_grid", "KO85")) +
                utf8(g("dx_grid", "")) + boolean(False) + utf8(None) + boolean(False) + u8(0) +
                u32(0xFFFFFFFF) + u32(15) + utf8(g("config", "Default")) + utf8(g("tx_message", "")))
    elif kind == "decode":
        out += (boolean(g("new", True)) + qtime(g("time_ms", 3600000)) + i32(g("snr", -12)) +
                f64(g("dt", 0.1)) + u32(g("df", 1234)) + utf8(g("mode", "~")) +
                utf8(g("message", "CQ JA1ABC PM95")) + boolean(False) + boolean(g("off_air", False)))
    elif kind == "reply":
        out += (qtime(g("time_ms", 3600000)) + i32(g("snr", -12)) + f64(g("dt", 0.1)) + u32(g("df", 1234)) +
                utf8(g("mode", "~")) + utf8(g("message", "CQ JA1ABC PM95")) + boolean(False) + u8(0))
    elif kind == "qso_logged":
        out += (qdatetime(2460000, 3600000) + utf8(g("dx_call", "JA1ABC")) + utf8(g("dx_grid", "PM95")) +
                u64(g("dial", 14074000)) + utf8(g("mode", "FT8")) + utf8("-10") + utf8("-12") + utf8("100") +
                utf8("") + utf8("") + qdatetime(2460000, 3500000) + utf8("") + utf8("R1ABC") + utf8("KO85") +
                utf8("") + utf8("") + utf8(g("prop_mode", "")))
    elif kind == "clear":
        out += u8(0)
    out += bytes.fromhex(g("tail", ""))
    cut = g("truncate", 0)
    return out[:len(out) - cut] if cut else out


def main():
    for line in sys.stdin:
        line = line.strip()
        if line:
            print(encode(json.loads(line)).hex())


if __name__ == "__main__":
    main()
