#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora (fuzz/corpus/<target>/) from a day
of the simulated network and a few hand-made shapes of damage. Small on
purpose: a few files of at most a few KiB per target. Run again only to
renew them: python3 fuzz/seeds.py"""
import io
import json
import os
import subprocess
import sys
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tools", "kestrel-sim"))
import server  # noqa: E402  (the simulated network's own line and answer forms)


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def zip_bytes(entries, method=zipfile.ZIP_DEFLATED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as zf:
        for name, data in entries:
            # A fixed stamp, so that the seeds come out the same each time.
            zf.writestr(zipfile.ZipInfo(name, date_time=(2025, 3, 2, 0, 0, 0)), data, compress_type=method)
    return out.getvalue()


class Unseekable(io.RawIOBase):
    """A stream that cannot seek, so the zip writer puts sizes after the data."""

    def __init__(self):
        self.out = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.out += b
        return len(b)


def streamed_zip(name, data):
    """A zip whose entry sizes follow its data in a data descriptor."""
    out = Unseekable()
    with zipfile.ZipFile(out, "w") as zf:
        info = zipfile.ZipInfo(name, date_time=(2025, 3, 2, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        with zf.open(info, "w") as entry:
            entry.write(data)
    return bytes(out.out)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([sys.executable, os.path.join(ROOT, "tools", "kestrel-sim", "kestrel_sim.py"),
                        "generate", "--preset", "small", "--date", "2025-03-01", "--out", tmp],
                       check=True, stdout=subprocess.DEVNULL)
        with zipfile.ZipFile(os.path.join(tmp, "20250301.zip")) as zf:
            csv = zf.read("20250301.csv").decode("utf-8")
        with open(os.path.join(tmp, "nodes.json"), encoding="utf-8") as f:
            nodes = json.load(f)
    lines = csv.splitlines(keepends=True)
    header, rows = lines[0], lines[1:]
    some = "".join(rows[:12])
    noon = [r for r in rows if " 12:" in r][:8]

    # csv: three bytes of chunk share, piece size and filter, then the text.
    write("csv", "day", b"\x05\x07\x00" + (header + some).encode())
    write("csv", "day-cw-bounds", b"\x11\x03\x07" + (header + "".join(noon)).encode())
    write("csv", "quoted", b"\x02\x01\x08" + (header + '"' + rows[0].rstrip("\n") + '",x\n"a\nb",' + rows[1]
                                              + "\r\n\n" + rows[2].replace(",", ',"', 1)).encode())
    write("csv", "reordered", b"\x30\x10\x01" + ("tx_mode,date,freq,callsign,db,speed\n"
                                                 "CW,2025-03-01 12:00:00,14025,k1ab,5,1_0\n"
                                                 "RTTY,2025-03-01T12:00:01.123456789,7025,K2AB, -3 ,\n").encode())
    write("csv", "nul-run", b"\x04\x09\x00" + header.encode() + b"\x00" * 300 + b"\n" + rows[3].encode())

    # zip: deflated, stored, with a data descriptor, without a CSV, cut short, damaged.
    day = (header + some).encode()
    write("zip", "deflated", zip_bytes([("20250301.csv", day)]))
    write("zip", "stored", zip_bytes([("20250301.csv", day)], zipfile.ZIP_STORED))
    write("zip", "descriptor", streamed_zip("20250301.csv", day))
    write("zip", "no-csv", zip_bytes([("readme.txt", b"no spots")]))
    write("zip", "two-entries", zip_bytes([("readme.txt", b"x"), ("20250301.csv", day)]))
    write("zip", "blank-lines", zip_bytes([("20250301.csv", (header + rows[0]).encode() + b"\n" * 3000)]))
    whole = zip_bytes([("20250301.csv", day)])
    write("zip", "cut-short", whole[: len(whole) // 2])
    damaged = bytearray(whole)
    for i in range(60, 90):
        damaged[i] ^= 0x5A
    write("zip", "damaged", bytes(damaged))
    # The directory declares more than one piece: the entry is inflated on
    # the reader's producer thread (a small one is not), and fails at its end.
    large = bytearray(whole)
    at = large.find(b"PK\x01\x02")
    large[at + 24 : at + 28] = (2 << 20).to_bytes(4, "little")
    write("zip", "declared-large", bytes(large))

    # json and feed: node feed entries as the network writes them.
    feed = json.dumps(nodes[:3], ensure_ascii=False)
    write("feed", "nodes", feed)
    write("feed", "object", json.dumps(nodes[0]))
    write("feed", "odd-entries", '[1, "x", null, {"call": 7, "sk_opt": "a<br> b<br>c", '
                                 '"band": {"k": ["CW", "20m", "14000~14070"], "j": ["CW", "40m"]}}]')
    write("json", "nodes", json.dumps(nodes[:2], indent=1))
    write("json", "numbers", '[0, -0, 1.50, 1e2, 2E-7, 12345678901234567890, 1E400, -1.5e-05, true, false, null]')
    write("json", "strings", '{"b": 1, "a": "\\u00e9\\ud83d\\ude00\\"\\\\\\n", "b": [[], {}]}')

    # lookup: answers as the simulated network gives them.
    bands = {"bands": [{"code": c, "meters": m} for c, m in server.BAND_CODES]}
    write("lookup", "bands", json.dumps(bands))
    answer = []
    for line in rows[:6]:
        f = line.rstrip("\n").split(",")
        answer.append([f[0], f[3], f[5], int(f[9]) if f[9] else None, int(f[11]) if f[11] else 0,
                       f[2], f[6], 6, 1, 1, 1740787200 + len(answer)])
    write("lookup", "spots", json.dumps({"spots": answer}))
    write("lookup", "spots-object", json.dumps({"spots": {str(i): r for i, r in enumerate(answer)}}))
    write("lookup", "refused", json.dumps({"error": "client version outdated", "ver_h": "v1234"}))

    # telnet: spot lines in the feed's layout, the login exchange.
    feed_lines = []
    for line in rows[:10]:
        f = line.rstrip("\n").split(",")
        feed_lines.append(server.telnet_line(f[0].removesuffix("-#"), f[3], f[5], f[12], f[9] or "0",
                                             f[11] or "0", f[8], f[10][11:13] + f[10][14:16]))
    for i, line in enumerate(feed_lines[:4]):
        write("telnet_line", "spot-%d" % i, line)
    write("telnet_line", "banner", "Welcome to the Kestrel telnet feed (CW and RTTY)")
    write("telnet_line", "beacon", "DX de K1AB-#:     14100.0  4U1UN        CW    10 dB  22 WPM  NCDXF B  1200Z")
    login = (b"Welcome to the Kestrel telnet feed (CW and RTTY)\r\nPlease enter your call: "
             + "\r\n".join(feed_lines).encode("latin-1") + b"\r\n")
    write("telnet_login", "session", login)
    write("telnet_login", "prompt-split", b"login: CA" + b"LL?\r\n" + feed_lines[0].encode() + b"\r\nDX de \xe9")
    write("telnet_login", "no-prompt", b"Welcome\r\n" * 20)

    # recording: day files as the recorder writes them, one with a row cut off.
    day_file = "".join(l.replace("\n", "\r\n") for l in [header] + rows[:15])
    write("recording", "day", day_file)
    write("recording", "cut-row", day_file[:-20] + "\n" + rows[16].replace("\n", "\r\n"))
    write("recording", "gaps", header + rows[0] + rows[-1])

    # run logs in both forms, and an Aggregator log.
    write("runlog", "posting",
          "12:00:00 KESTREL span: 2025-03-01 12:00:05 14000-14070 7000-7040\n"
          "12:01:00 KESTREL: K1ABC-1,K,NA,14025.0,20m,DL1XYZ,DL,EU,CQ,12,2025-03-01 12:00:59,25,CW\n"
          "12:04:00 KESTREL: K1ABC-1,K,NA,,20m,DL1XYZ,DL,EU,CQ,12,2025-03-01 12:03:59,25,CW\n"
          "12:05:00 KESTREL down: 2025-03-01 12:05:00\n"
          "12:07:00 KESTREL up: 2025-03-01 12:07:00\n"
          "12:09:00 LOCAL SPOT: 14025.0 K1ABC -10 dB 25 WPM\n")
    write("runlog", "decoder",
          "07:00:05 sr=192000 center=14060000 Hz\n"
          "07:01:00 SPOT: 14025.0 W1AW -10 dB 25 WPM\n"
          "23:59:58 sr=192000 center=7030000 Hz\n00:00:03 SPOT: 7025.1 DL1XYZ 3 dB 22 WPM\n")
    agg = ""
    for i, call in enumerate(["DL1XYZ", "W1AW", "k9zz"]):
        agg += ("DX de K1ABC-#:  14025.0  %s  -12 dB  25 WPM  CQ  12%02dZ, %s ,skimmer 1,03/01/2025 07:%02d:12,x\n"
                % (call, i, "+-"[i % 2], i))
    write("aggregator", "log", "03/01/2025 05:10:00 started\n" + agg)

    # request: the page's run requests as it sends them; "@name" is a file of
    # the target's scratch folder (run.log, and folder.log, a folder).
    def request(**fields):
        base = {"test": "quality", "spotter": "K1ABC", "window": "1d", "peers": True, "reference": "",
                "grid": "", "logs": [], "match": False, "excludeExperimental": False}
        base.update(fields)
        return json.dumps(base)
    write("request", "archive", request(reference="w3bb-2", grid="fn42ab", match=True))
    write("request", "hours", request(spotter=" k1abc/5 ", window="6h", peers=False))
    write("request", "local-run", request(window="", logs=["@run.log", "@folder.log"], excludeExperimental=True))
    write("request", "refused", request(spotter="K1", window="1w", grid="FN4", test="speed"))
    write("request", "wrong-types", '{"spotter": 5, "peers": "yes", "logs": "@run.log", "window": null}')


if __name__ == "__main__":
    main()
