#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into corpus/<target>/.

The seeds are tiny, valid examples of each input; the fuzzer mutates them from there. Run it
again after changing it: it rewrites every seed it knows and leaves other files alone.
"""
import functools
import operator
import os

HERE = os.path.dirname(os.path.abspath(__file__))
ADDRESS = bytes([0xA3, 0xF1])  # serial 0012A3F1
STX, ETX = 0x02, 0x03


def xor(data):
    return functools.reduce(operator.xor, data, 0)


def frame(letter, body):
    """STX, letter, body, check byte over letter and body, ETX."""
    inner = letter.encode() + body
    return bytes([STX]) + inner + bytes([xor(inner), ETX])


def record(head, area):
    content = bytes(head) + area
    assert len(content) == 253
    return content + bytes([xor(content), 0x04])


def line_record(lines, repetition=1):
    area = b""
    for i in range(11):
        text = lines[i] if i < len(lines) else b""
        area += bytes([i % 2, 3]) + text.ljust(20)
    head = [0, 31, 12, 0x58, 0x22, 0x01, (repetition << 4) + len(lines), 1, 0, 0, 30]
    return record(head, area)


def sliding_record(text):
    head = [15, 0, 8, 3, 0x33, 0x00, 0x21, 0, 1, 2, 0]
    return record(head, text.ljust(242, b"\x10"))


G_RECORD = line_record([b"HELLO", b"WORLD  AT 12:31"])
G_HEADER = frame("G", ADDRESS + bytes([5, 2]))
G_PACKET = G_HEADER + G_RECORD
R_ACK = frame("R", bytes([0x01]) + ADDRESS + bytes([0x00, 0x03, 0x0A, 0x1E, 0x00]))
K_END = bytes([STX, ord("K")]) + ADDRESS + bytes([1])
N_NONE = bytes([STX, ord("N")]) + ADDRESS + bytes([ETX])
Q_REQUEST = frame("Q", ADDRESS)
SETTING_BYTES = bytes([25, 3, 0xFF, 7, 2, 0, 0, 25, 10, 0xFF, 7, 3, 0, 0, 2, 0, 1, 0, 1, 0])
S_ANSWER = frame("S", SETTING_BYTES + bytes([0, 0]) + b"slooon")
MAC = bytes([0x00, 0x50, 0xC2, 0x12, 0x34, 0x56])
INFORMATION = (MAC + bytes([0x02, 0x00, 0x12, 0xA3, 0xF1, 0x01, 192, 168, 200, 10, 255, 255, 255, 0,
                             192, 168, 200, 1, 10, 0, 0, 1]) + bytes(8) + b"V1.02\0\0\0"
               + b"NET 2.0 " + b"LED-40x7    " + bytes([0xFF, 0x0E, 0x10]) + SETTING_BYTES)
assert len(INFORMATION) == 87

SEEDS = {
    "display_reply": {
        "g_record": ADDRESS + G_PACKET,
        "r_ack": ADDRESS + R_ACK,
        "k_end": ADDRESS + K_END,
        "n_none": ADDRESS + N_NONE,
        "tcp_readback": ADDRESS + G_PACKET + G_PACKET + K_END,
    },
    "record_codec": {
        "lines": G_RECORD,
        "sliding": sliding_record(b"A LONG SLIDING TEXT " * 3),
        "days": G_RECORD + b"Po\nUt\nSt\n\nPa\nSo\nNe\nXx",
    },
    "board_preview": {
        "lines": G_RECORD + bytes([0x10, 0x27]),
        "sliding": sliding_record(b"A SLIDING TEXT AND ITS SOFT END" + b" " * 20) + bytes([0x88, 0x13]),
    },
    "editor_rows": {
        "rows": b"HELLO\r\nA LINE THAT IS TOO LONG FOR ONE ROW\rTWENTY CHARACTERS OK next\n\nend",
    },
    "settings_answer": {
        "answer": S_ANSWER,
        "next_year": frame("S", bytes([30, 3, 26, 0xFF, 2, 0, 0]) + SETTING_BYTES[7:]
                           + bytes([1, 0]) + b"slooon"),
        "serial": b"0012A3F1",
    },
    "network_reply": {
        "information": INFORMATION,
        "accepted": MAC + bytes([0x03, 0x01]),
        "mac_text": b"00-50-C2-12-34-56",
        "address": b"192.168.200.10",
    },
    "ini_document": {
        "ddata": b"\x00[Global]\r\nRepeat=2\r\nLanguage=default.lng\r\n\r\n[Displays]\r\n"
                 b"Lobby=1\r\n\r\n[Lobby]\r\nSerial=0012A3F1\r\nIP=127.0.0.1\r\n"
                 b"Msg1=\" HELLO \"\r\n",
        "writes": b"\x0e; comment\n[global]\nrepeat = 3\n[Global]\nRepeat=9\n"
                  b"\x00\x00\x03 X\x01\x05\x07\x02abc\x4b\x00",
    },
    "message_store": {
        "slots": b"[Global]\r\nSelectedDisplays=[Lobby,Hall]\r\nRepeat=0x2\r\n[Lobby]\r\n"
                 b"NofMessages=2\r\nMessage1=\xfeHELLO\xffWORLD\r\nLines1=?NBS\r\n"
                 b"Time1=Mon12:31:00\r\nPeriod1=1::02:30\r\nPriority1=2\r\nRepeat1=3\r\n"
                 b"Message2=SLIDING TEXT\r\nSliding2=1\r\nSoft2=1\r\nTime2=xxx08:00\r\n"
                 b"[Hall]\r\nBeep1=-1\r\nTime1=xxx25:00:00\r\n",
    },
    "language_table": {
        "lng": b"[Messages]\r\nmsg20=Text entry not found\r\n[Main]\r\nhour=Hour\r\n"
               b"minute=Minute\r\nsecond=Second\r\nmode1=Static\r\nmode2=Scroll\r\n"
               b"[DaysOfWeek]\r\nMon=\r\nTue=\r\nWed=\r\n[Priority]\r\nLow=\r\nNormal=\r\n",
    },
    "token_file": {
        "two": b"# pannotar API tokens: NAME ROLE CREATED SHA-256-OF-TOKEN\n"
               b"alarm operator 2026-03-01T08:00:00Z " + b"ab" * 32 + b"\n"
               b"monitor viewer 2026-03-02T09:30:00Z " + b"0f" * 32 + b"\n",
    },
    "history_time": {
        "date": b"2026-03-01",
        "offset": b"2026-03-01T08:15:30.250+01:00",
        "utc": b"2026-03-01 08:15Z",
    },
    "frame_reader": {
        "send": bytes([7, 0]) + G_HEADER + G_RECORD + Q_REQUEST,
        "stalled": bytes([3, 200]) + Q_REQUEST[:4] + G_HEADER + Q_REQUEST,
    },
}


def main():
    for target, seeds in SEEDS.items():
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
