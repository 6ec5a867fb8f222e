"""The simulated network's services: the archive and the web site over HTTP,
and the telnet feed, all on one host with chosen ports.

Every request is appended to a JSON-lines log so tests can check what the
program asked for.
"""

import csv
import io
import json
import operator
import os
import re
import secrets
import signal
import socket
import socketserver
import sys
import threading
import time
import zipfile
from datetime import date, datetime, timedelta, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

# The lookup's band codes (code, meters), in the order the band list gives them.
BAND_CODES = ((1, 160), (2, 80), (3, 60), (4, 40), (5, 30), (6, 20), (7, 17),
              (8, 15), (9, 12), (10, 10), (11, 6))
CODE_OF_BAND = {"%dm" % m: c for c, m in BAND_CODES}
KIND_CODES = {"CQ": 1, "DX": 2, "BEACON": 3, "NCDXF B": 5}
MODE_CODES = {"CW": 1, "RTTY": 11}
LOOKUP_CAP = 100

DAY_FILE = re.compile(r"^([0-9]{8})\.zip$")
NODE_SUFFIX = re.compile(r"-[0-9]{1,2}$")
CALL_SHAPE = re.compile(r"^[A-Z0-9]{1,3}[0-9][A-Z0-9]{0,4}[A-Z]$")


def base_call(call):
    """The station a call or spotter ID belongs to: K1ABC-2, DL/K1ABC/P and
    K1ABC/5 all give K1ABC."""
    c = NODE_SUFFIX.sub("", call.strip().upper())
    pieces = [p for p in c.split("/") if p]
    if not pieces:
        return c
    shaped = [p for p in pieces if CALL_SHAPE.match(p)]
    return max(shaped or pieces, key=len)


def day_start(stamp):
    d = datetime.strptime(stamp, "%Y%m%d").replace(tzinfo=timezone.utc)
    return d.timestamp()


def day_spots(zpath, names):
    """(epoch seconds, the named fields) of each row of a day zip's first CSV
    entry; rows without a readable date are skipped."""
    midnights = {}
    with zipfile.ZipFile(zpath) as zf:
        name = next(n for n in zf.namelist() if n.endswith(".csv"))
        with zf.open(name) as raw:
            reader = csv.reader(io.TextIOWrapper(raw, encoding="utf-8", newline=""))
            header = next(reader, [])
            col = {}
            for i, n in enumerate(header):
                col.setdefault(n, i)
            date_at = col["date"]
            pick = operator.itemgetter(*(col[n] for n in names))
            for row in reader:
                if len(row) != len(header):
                    continue
                d = row[date_at]
                try:
                    midnight = midnights.get(d[:10])
                    if midnight is None:
                        midnight = midnights[d[:10]] = datetime.strptime(d[:10], "%Y-%m-%d").replace(
                            tzinfo=timezone.utc).timestamp()
                    t = midnight + int(d[11:13]) * 3600 + int(d[14:16]) * 60 + int(d[17:19])
                except ValueError:
                    continue
                yield t, pick(row)


class Log:
    def __init__(self, path):
        self.f = open(path, "a", encoding="utf-8") if path else None
        self.lock = threading.Lock()

    def write(self, **entry):
        if not self.f:
            return
        entry = {"t": datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ"), **entry}
        with self.lock:
            self.f.write(json.dumps(entry) + "\n")
            self.f.flush()

    def close(self):
        if self.f:
            self.f.close()


class Network:
    """The generated data and what each service makes of it."""

    def __init__(self, folder, published_through, log):
        self.folder = folder
        self.days = sorted(m.group(1) for m in map(DAY_FILE.match, os.listdir(folder)) if m)
        if not self.days:
            raise SystemExit("no generated days in %s" % folder)
        if published_through is None:
            published_through = datetime.now(timezone.utc).date() - timedelta(days=1)
        self.published_through = published_through.strftime("%Y%m%d")
        self.log = log
        self.token = "v" + secrets.token_hex(4)
        self.lookup_lock = threading.Lock()
        self.lookup = None

    def newest(self):
        return os.path.join(self.folder, self.days[-1] + ".zip")

    def published(self, stamp):
        return stamp in self.days and stamp <= self.published_through

    def lookup_spots(self):
        """The newest day, loaded on the first query."""
        with self.lookup_lock:
            if self.lookup is None:
                self.lookup = LookupDay(self.newest())
            return self.lookup

    def spots_answer(self, q):
        """The answer to one /spots.php query (q: key -> text)."""
        if q.get("meta") == "1":
            return {"bands": [{"code": c, "meters": m} for c, m in BAND_CODES]}
        if q.get("h") != self.token:
            return {"error": "client version outdated", "ver_h": self.token}
        try:
            max_age = int(q.get("ma", "3600"))
            limit = min(LOOKUP_CAP, max(0, int(q.get("r", str(LOOKUP_CAP)))))
            mode = int(q["m"]) if q.get("m") else None
        except ValueError:
            return {"error": "bad query", "ver_h": self.token}
        band = None
        if "b" in q:
            band = next((b for b, c in CODE_OF_BAND.items() if str(c) == q["b"]), "")
        return {"spots": self.lookup_spots().query(
            q.get("cde", "").upper(), q.get("cdx", "").upper(), band, mode, max_age, limit)}


class LookupDay:
    """A day's rows as raw lines grouped by spotter and by base call, shifted
    so that the day ends at load time. Lines are split only when a query
    looks at them: a normal day holds 1.6 million."""

    def __init__(self, zpath):
        self.shift = time.time() - (day_start(os.path.basename(zpath)[:8]) + 86400)
        self.every, self.by_spotter, self.by_call = [], {}, {}
        bases = {}
        with zipfile.ZipFile(zpath) as zf:
            name = next(n for n in zf.namelist() if n.endswith(".csv"))
            with zf.open(name) as raw:
                lines = io.TextIOWrapper(raw, encoding="utf-8", newline="")
                header = next(lines, "").rstrip("\r\n").split(",")
                self.col = {}
                for i, n in enumerate(header):
                    self.col.setdefault(n, i)
                dx_at = self.col["dx"]
                for line in lines:
                    fields = line.split(",", dx_at + 1)
                    if len(fields) <= dx_at:
                        continue
                    self.every.append(line)
                    self.by_spotter.setdefault(fields[0].upper(), []).append(line)
                    dx = fields[dx_at]
                    b = bases.get(dx)
                    if b is None:
                        b = bases[dx] = base_call(dx)
                    self.by_call.setdefault(b, []).append(line)
        self.midnights = {}

    def when(self, d):
        midnight = self.midnights.get(d[:10])
        if midnight is None:
            midnight = self.midnights[d[:10]] = datetime.strptime(d[:10], "%Y-%m-%d").replace(
                tzinfo=timezone.utc).timestamp()
        return midnight + int(d[11:13]) * 3600 + int(d[14:16]) * 60 + int(d[17:19]) + self.shift

    def query(self, spotter, call, band, mode, max_age, limit):
        """Rows newest first, at most limit, none older than max_age seconds."""
        c = self.col
        if spotter:
            pool = self.by_spotter.get(spotter, [])
        elif call:
            pool = self.by_call.get(base_call(call), [])
        else:
            pool = self.every
        want = base_call(call) if call else None
        now = time.time()
        oldest = now - max_age
        rows = []
        for line in reversed(pool):  # each group is in time order
            if len(rows) >= limit:
                break
            f = line.rstrip("\r\n").split(",")
            try:
                t = self.when(f[c["date"]])
            except (ValueError, IndexError):
                continue
            if t < oldest:
                break
            if t > now:
                continue
            if want and base_call(f[c["dx"]]) != want:
                continue
            if band is not None and f[c["band"]] != band:
                continue
            if mode is not None and MODE_CODES.get(f[c["tx_mode"]]) != mode:
                continue
            db, wpm = f[c["db"]], f[c["speed"]]
            rows.append([f[c["callsign"]], f[c["freq"]], f[c["dx"]],
                         int(db) if db else None, int(wpm) if wpm else 0,
                         f[c["de_cont"]], f[c["dx_pfx"]], CODE_OF_BAND.get(f[c["band"]], 0),
                         KIND_CODES.get(f[c["mode"]], f[c["mode"]]),
                         MODE_CODES.get(f[c["tx_mode"]], f[c["tx_mode"]]), int(t)])
        return rows


def http_handler(net):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):  # the JSON log replaces the stderr chatter
            pass

        def send(self, status, body, ctype):
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            u = urlsplit(self.path)
            q = {k: v[0] for k, v in parse_qs(u.query, keep_blank_values=True).items()}
            m = re.fullmatch(r"/kestrel_history/([0-9]{8})\.zip", u.path)
            zip_path = None
            if m and net.published(m.group(1)):
                zip_path = os.path.join(net.folder, m.group(1) + ".zip")
                status, body, ctype = 200, b"", "application/zip"
            elif m:
                # The real site answers a day it has not published with a page, not an error.
                day = m.group(1)
                page = ("<!DOCTYPE html><html><head><title>Kestrel archive</title></head>"
                        "<body><p>The archive for %s-%s-%s is not available yet.</p></body></html>\n"
                        % (day[:4], day[4:6], day[6:]))
                status, body, ctype = 200, page.encode(), "text/html; charset=utf-8"
            elif u.path == "/nodes/detail_json.php":
                with open(os.path.join(net.folder, "nodes.json"), "rb") as f:
                    status, body, ctype = 200, f.read(), "application/json"
            elif u.path == "/spots.php":
                status, body, ctype = 200, json.dumps(net.spots_answer(q)).encode(), "application/json"
            else:
                status, body, ctype = 404, b"not found\n", "text/plain"
            # Logged before answering, so a client that got its answer finds its request logged.
            net.log.write(kind="http", path=u.path, query=q, status=status,
                          agent=self.headers.get("User-Agent", ""))
            if zip_path is None:
                self.send(status, body, ctype)
                return
            self.send_response(200)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(os.path.getsize(zip_path)))
            self.end_headers()
            with open(zip_path, "rb") as f:
                while True:
                    chunk = f.read(1 << 20)
                    if not chunk:
                        break
                    self.wfile.write(chunk)

    return Handler


def telnet_line(spotter, freq, dx, mode, db, speed, kind, clock):
    unit = "BPS" if mode == "RTTY" else "WPM"
    head = "DX de %s-#:" % spotter
    return "%-24s%8s  %-12s %-4s %3s dB %3s %s  %-7s %sZ" % (
        head, freq, dx, mode, db, speed, unit, kind, clock)


def telnet_handler(net, speed, drop_after, silent_after):
    class Handler(socketserver.StreamRequestHandler):
        def handle(self):
            peer = "%s:%d" % self.client_address[:2]
            net.log.write(kind="telnet", event="connect", peer=peer)
            try:
                self.wfile.write(b"Welcome to the Kestrel telnet feed (CW and RTTY)\r\n"
                                 b"Please enter your call: ")
                self.connection.settimeout(60)
                call = self.rfile.readline(256).decode("latin-1").strip()
                net.log.write(kind="telnet", event="login", call=call, peer=peer)
                self.connection.settimeout(None)
                self.wfile.write(("Hello %s, this is the Kestrel feed\r\n" % call).encode())
                self.replay(peer)
            except (OSError, ValueError) as e:
                net.log.write(kind="telnet", event="close", peer=peer, reason=str(e))

        def replay(self, peer):
            start = time.time()
            first = day_start(net.days[-1])
            sent = 0
            lap = 0
            out = []
            while True:
                names = ("callsign", "freq", "dx", "tx_mode", "db", "speed", "mode")
                for t, f in day_spots(net.newest(), names):
                    if f[3] not in MODE_CODES:
                        continue
                    due = start + (t - first + lap * 86400) / speed
                    wait = due - time.time()
                    if wait > 0.005:
                        self.flush(out)
                        time.sleep(wait)
                    clock = datetime.now(timezone.utc).strftime("%H%M")
                    out.append(telnet_line(*f, clock))
                    sent += 1
                    if sent % 5000 == 0:
                        out.append("To ALL de KESTREL: %d spots so far" % sent)
                    if drop_after and sent >= drop_after:
                        net.log.write(kind="telnet", event="drop", peer=peer, lines=sent)
                        self.flush(out)
                        return
                    if silent_after and sent >= silent_after:
                        net.log.write(kind="telnet", event="silent", peer=peer, lines=sent)
                        self.flush(out)
                        while self.connection.recv(4096):
                            pass
                        net.log.write(kind="telnet", event="close", peer=peer, lines=sent)
                        return
                    if len(out) >= 512:
                        self.flush(out)
                lap += 1

        def flush(self, out):
            if out:
                self.wfile.write(("\r\n".join(out) + "\r\n").encode("latin-1", "replace"))
                out.clear()

    return Handler


class TelnetServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class HTTPServer(ThreadingHTTPServer):
    daemon_threads = True


def serve(a):
    log = Log(a.log)
    net = Network(a.data, a.published_through, log)
    web = HTTPServer((a.host, a.http_port), http_handler(net))
    feed = TelnetServer((a.host, a.telnet_port),
                        telnet_handler(net, a.telnet_speed, a.telnet_drop_after, a.telnet_silent_after))
    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    threads = [threading.Thread(target=s.serve_forever, args=(0.1,), daemon=True)
               for s in (web, feed)]
    for t in threads:
        t.start()
    print("READY http=%d telnet=%d" % (web.server_address[1], feed.server_address[1]), flush=True)
    while not stop.wait(0.2):
        pass
    web.shutdown()
    feed.shutdown()
    web.server_close()
    feed.server_close()
    log.close()
    return 0
