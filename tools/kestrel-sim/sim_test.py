"""Checks of the simulated network: a generated small day and the real
server process on 127.0.0.1."""

import csv
import io
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
import zipfile
from urllib.parse import urlencode

HERE = os.path.dirname(os.path.abspath(__file__))
SIM = os.path.join(HERE, "kestrel_sim.py")
DAY = "2026-12-14"
STAMP = "20261214"
COLUMNS = ["callsign", "de_pfx", "de_cont", "freq", "band", "dx", "dx_pfx",
           "dx_cont", "mode", "db", "date", "speed", "tx_mode"]


def generate(out, *extra):
    subprocess.run([sys.executable, SIM, "generate", "--preset", "small", "--date", DAY,
                    "--out", out, *extra], check=True, stdout=subprocess.DEVNULL)


class Server:
    """The real server process on free ports."""

    def __init__(self, data, log, *extra):
        self.proc = subprocess.Popen(
            [sys.executable, SIM, "serve", "--data", data, "--published-through", DAY,
             "--log", log, *extra],
            stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        if not line or line[0] != "READY":
            self.stop()
            raise RuntimeError("server did not start: %r" % line)
        ports = dict(p.split("=") for p in line[1:])
        self.http = int(ports["http"])
        self.telnet = int(ports["telnet"])

    def get(self, path, **query):
        url = "http://127.0.0.1:%d%s" % (self.http, path)
        if query:
            url += "?" + urlencode(query)
        with urllib.request.urlopen(url, timeout=30) as r:
            return r.status, r.headers.get("Content-Type", ""), r.read()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


class SimTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.data = os.path.join(cls.tmp.name, "data")
        # Two days: the first published, the second not (--published-through).
        generate(cls.data, "--days", "2")
        with open(os.path.join(cls.data, "truth.json")) as f:
            cls.truth = json.load(f)
        cls.log = os.path.join(cls.tmp.name, "requests.jsonl")
        cls.server = Server(cls.data, cls.log, "--telnet-speed", "1000")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.tmp.cleanup()

    def day_rows(self, stamp):
        with zipfile.ZipFile(os.path.join(self.data, stamp + ".zip")) as zf:
            self.assertEqual(zf.namelist(), [stamp + ".csv"])
            text = zf.read(stamp + ".csv").decode()
        return list(csv.reader(io.StringIO(text)))

    def logged(self, **match):
        with open(self.log) as f:
            entries = [json.loads(line) for line in f]
        return [e for e in entries if all(e.get(k) == v for k, v in match.items())]

    def lookup(self, **query):
        status, _, body = self.server.get("/spots.php", **query)
        self.assertEqual(status, 200)
        return json.loads(body)

    def test_day_file_columns_order_and_kinds(self):
        rows = self.day_rows(STAMP)
        self.assertEqual(rows[0], COLUMNS)
        body = rows[1:]
        self.assertGreater(len(body), 10000)
        self.assertEqual(len(body), self.truth["rows"][STAMP])
        self.assertTrue(all(len(r) == 13 for r in body))
        dates = [r[10] for r in body]
        self.assertEqual(dates, sorted(dates))
        self.assertTrue(all(d.startswith(DAY + " ") and len(d) == 19 for d in dates))
        kinds = {(r[8], r[12]) for r in body}
        for want in [("CQ", "CW"), ("CQ", "RTTY"), ("DX", "CW"), ("BEACON", "CW"), ("NCDXF B", "CW")]:
            self.assertIn(want, kinds)
        spotters = {r[0] for r in body}
        for node in [self.truth["busy_node"], self.truth["reference"]] + self.truth["nearby"][:3]:
            self.assertIn(node, spotters)
        self.assertTrue(any("-" in s for s in spotters) and any("/" in s for s in spotters))

    def test_planted_faults_are_in_the_day(self):
        rows = {(r[0], r[10], r[4], r[5]) for r in self.day_rows(STAMP)[1:]}
        cases = [("busts", lambda e: (e[0], e[1], e[2], e[3])),
                 ("cq_callers", lambda e: (e[0], e[1], e[2], e[3])),
                 ("images", lambda e: (e[0], e[1], e[2], e[3]))]
        for kind, key in cases:
            with self.subTest(kind=kind):
                planted = [e for e in self.truth[kind] if e[1].startswith(DAY)]
                self.assertTrue(planted)
                self.assertTrue(all(key(e) in rows for e in planted))
        hows = {e[5] for e in self.truth["busts"]}
        self.assertEqual(hows, {"changed", "dropped", "added", "truncated", "merged"})
        for node, _, _, _, heard, real in self.truth["images"]:
            self.assertTrue(any(abs(abs(heard - real) - off) <= 1.5 for off in (48, 96, 192, 20)))

    def test_same_seed_same_bytes(self):
        with tempfile.TemporaryDirectory() as other:
            generate(other)
            for name in [STAMP + ".zip", "nodes.json"]:
                with open(os.path.join(other, name), "rb") as a, open(os.path.join(self.data, name), "rb") as b:
                    self.assertEqual(a.read(), b.read(), name)

    def test_node_feed(self):
        status, ctype, body = self.server.get("/nodes/detail_json.php")
        self.assertEqual((status, ctype), (200, "application/json"))
        feed = json.loads(body)
        self.assertIsInstance(feed, list)
        calls = {e["call"] for e in feed}
        self.assertIn(self.truth["busy_node"], calls)
        for e in feed:
            self.assertLessEqual({"call", "grid", "cont", "sk_ver", "ag_ver", "sk_opt", "agg_f",
                                  "lst_age", "fst_age", "band"}, set(e))
        versions = {e["sk_ver"] for e in feed}
        self.assertTrue(versions & {"1.71", "1.6.0.142", "2"})
        self.assertTrue(versions & {"wren-0.9.3", "test", ""})
        self.assertTrue(set(self.truth["offline"]).isdisjoint(calls))

    def test_archive_days(self):
        cases = [
            # (day, published)
            (STAMP, True),
            ("20261215", False),  # generated, after --published-through
            ("20261201", False),  # never generated
        ]
        for stamp, published in cases:
            with self.subTest(day=stamp):
                status, ctype, body = self.server.get("/kestrel_history/%s.zip" % stamp)
                self.assertEqual(status, 200)
                if published:
                    self.assertEqual(ctype, "application/zip")
                    with open(os.path.join(self.data, stamp + ".zip"), "rb") as f:
                        self.assertEqual(body, f.read())
                else:
                    self.assertTrue(ctype.startswith("text/html"))
                    self.assertIn(b"<html>", body)
                    self.assertFalse(body.startswith(b"PK"))
        self.assertTrue(self.logged(kind="http", path="/kestrel_history/20261215.zip"))

    def test_lookup_band_list(self):
        bands = self.lookup(meta="1")["bands"]
        names = ["%sm" % b["meters"] for b in bands]
        self.assertEqual(names[:2], ["160m", "80m"])
        self.assertIn("20m", names)
        self.assertEqual(len({b["code"] for b in bands}), len(bands))

    def test_lookup_token_exchange(self):
        query = dict(ma="86400", s="0", r="100", m="1", cde=self.truth["busy_node"])
        first = self.lookup(**query)
        self.assertIn("error", first)
        self.assertTrue(first["ver_h"])
        again = self.lookup(h=first["ver_h"], **query)
        self.assertNotIn("error", again)
        self.assertTrue(again["spots"])
        self.assertTrue(self.logged(kind="http", path="/spots.php", query=dict(query, h=first["ver_h"])))

    def test_lookup_spots(self):
        token = self.lookup(ma="60")["ver_h"]
        node = self.truth["busy_node"]
        bands = {b["code"]: "%sm" % b["meters"] for b in self.lookup(meta="1")["bands"]}
        twenty = next(c for c, n in bands.items() if n == "20m")
        busts = [e for e in self.truth["busts"] if e[1].startswith("2026-12-15")]
        cases = [
            # (query, check of each row)
            (dict(cde=node), lambda r: r[0] == node),
            (dict(cde=node, b=str(twenty)), lambda r: r[0] == node and r[7] == twenty),
            (dict(cdx=busts[0][4]), lambda r: r[2].split("/")[0] == busts[0][4].split("/")[0]
             or busts[0][4] in r[2]),
            (dict(m="11"), lambda r: r[9] == 11),
        ]
        now = time.time()
        for query, check in cases:
            with self.subTest(query=query):
                spots = self.lookup(ma="86400", s="0", r="100", h=token, **query)["spots"]
                self.assertTrue(spots)
                self.assertLessEqual(len(spots), 100)
                self.assertTrue(all(len(r) == 11 and check(r) for r in spots))
                times = [r[10] for r in spots]
                self.assertEqual(times, sorted(times, reverse=True))
                self.assertTrue(all(now - 86400 - 5 <= t <= now + 5 for t in times))
        every = self.lookup(ma="86400", s="0", r="100", h=token, cde=node)["spots"]
        self.assertEqual(len(every), 100)  # the busy node spots far more in a day
        recent = self.lookup(ma="600", s="0", r="100", h=token, cde=node)["spots"]
        self.assertTrue(all(r[10] >= now - 600 - 5 for r in recent))
        self.assertLess(len(recent), 100)

    def test_telnet_prompt_and_spot_lines(self):
        with socket.create_connection(("127.0.0.1", self.server.telnet), timeout=10) as s:
            prompt = b""
            while b"call" not in prompt.lower():
                chunk = s.recv(4096)
                self.assertTrue(chunk)
                prompt += chunk
            s.sendall(b"N0CALL\r\n")
            data = b""
            while data.count(b"\n") < 200:
                chunk = s.recv(65536)
                self.assertTrue(chunk)
                data += chunk
        lines = [l for l in data.decode("latin-1").split("\r\n") if l.startswith("DX de ")]
        self.assertGreater(len(lines), 100)
        import re
        spot = re.compile(r"^DX de ([A-Z0-9/-]+?)(?:-#)?:\s+(\d+(?:\.\d+)?)\s+(\S+)\s+(CW|RTTY)\s+"
                          r"(-?\d+)\s+dB\s+(\d+)\s+(?:WPM|BPS)\s+(NCDXF B|\S+)\s+(\d{4})Z")
        self.assertTrue(all(spot.match(l) for l in lines), lines[:3])
        self.assertTrue(self.logged(kind="telnet", event="login", call="N0CALL"))

    def test_telnet_drop_and_silence(self):
        cases = [("--telnet-drop-after", "drop"), ("--telnet-silent-after", "silent")]
        for option, event in cases:
            with self.subTest(option=option):
                log = os.path.join(self.tmp.name, event + ".jsonl")
                server = Server(self.data, log, "--telnet-speed", "1000", option, "5")
                try:
                    with socket.create_connection(("127.0.0.1", server.telnet), timeout=10) as s:
                        s.recv(4096)
                        s.sendall(b"N0CALL\r\n")
                        data = b""
                        s.settimeout(1.0 if event == "silent" else 10)
                        try:
                            while True:
                                chunk = s.recv(4096)
                                if not chunk:
                                    break
                                data += chunk
                        except socket.timeout:
                            pass  # silent: the connection stays open and sends nothing
                    self.assertEqual(data.count(b"DX de "), 5)
                    with open(log) as f:
                        events = [json.loads(l).get("event") for l in f]
                    self.assertIn(event, events)
                finally:
                    server.stop()


if __name__ == "__main__":
    unittest.main()
