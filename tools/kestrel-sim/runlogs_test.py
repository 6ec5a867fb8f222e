"""Checks of the run logs and the Aggregator log written for a generated day."""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
from datetime import datetime, timedelta

HERE = os.path.dirname(os.path.abspath(__file__))
SIM = os.path.join(HERE, "kestrel_sim.py")
DAY = "2026-12-14"


def clock_seconds(line):
    h, m, s = line[:8].split(":")
    return int(h) * 3600 + int(m) * 60 + int(s)


class RunLogsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.data = os.path.join(cls.tmp.name, "data")
        subprocess.run([sys.executable, SIM, "generate", "--preset", "small", "--date", DAY,
                        "--out", cls.data], check=True, stdout=subprocess.DEVNULL)
        cls.out = os.path.join(cls.tmp.name, "logs")
        subprocess.run([sys.executable, SIM, "runlogs", "--data", cls.data, "--out", cls.out,
                        "--start", "10:00", "--hours", "6", "--utc-offset", "-300",
                        "--shift-seconds", "3600"], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(cls.out, "runlogs.json")) as f:
            cls.truth = json.load(f)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def lines(self, path):
        with open(path, newline="") as f:
            text = f.read()
        self.assertNotIn("\n", text.replace("\r\n", ""), "lines end in CR LF")
        return text.split("\r\n")[:-1]

    def test_names_carry_the_start_in_utc_and_clocks_are_local(self):
        posting, decoder = self.truth["logs"]
        self.assertEqual(self.truth["start"], "2026-12-14 11:00:00")  # moved by an hour
        for path in (posting, decoder):
            self.assertRegex(os.path.basename(path), r"_20261214_1100Z\.log$")
            first = self.lines(path)[0]
            self.assertEqual(first[:8], "06:00:00")  # UTC-5

    def test_the_clock_steps_back_an_hour_once(self):
        for path in self.truth["logs"]:
            clocks = [clock_seconds(l) for l in self.lines(path)]
            backs = [a - b for a, b in zip(clocks, clocks[1:]) if b < a]
            self.assertEqual(len(backs), 1, path)
            self.assertTrue(50 * 60 <= backs[0] <= 70 * 60, backs)

    def test_posting_form(self):
        lines = self.lines(self.truth["logs"][0])
        posted = [l for l in lines if " KESTREL: " in l]
        self.assertEqual(len(posted), self.truth["spots"][self.truth["logs"][0]])
        self.assertGreater(len(posted), 10)
        node = self.truth["node"]
        spans = [l for l in lines if " KESTREL span: " in l]
        self.assertEqual(len(spans), 2, "the start and a retune")
        ranges = [tuple(map(int, l.split()[-1].split("-"))) for l in spans]
        down = [l for l in lines if " KESTREL down: " in l]
        up = [l for l in lines if " KESTREL up: " in l]
        self.assertEqual((len(down), len(up)), (1, 1))
        a = datetime.strptime(down[0][-19:], "%Y-%m-%d %H:%M:%S")
        b = datetime.strptime(up[0][-19:], "%Y-%m-%d %H:%M:%S")
        retune = datetime.strptime(spans[1].split("span: ")[1][:19], "%Y-%m-%d %H:%M:%S")
        for l in posted:
            row = l.split("KESTREL: ")[1].split(",")
            self.assertEqual(len(row), 13)
            self.assertEqual(row[0], node)
            t = datetime.strptime(row[10], "%Y-%m-%d %H:%M:%S")
            lo, hi = ranges[0] if t < retune else ranges[1]
            self.assertTrue(lo <= float(row[3]) <= hi, l)
            self.assertFalse(a <= t <= b, "no spot while down: " + l)
        raws = [l for l in lines if "KOLMA raw " in l]
        self.assertEqual(len(raws), len(posted))
        for raw, post in zip(raws, posted):
            call = post.split("KESTREL: ")[1].split(",")[5]
            self.assertIn(call, re.search(r": '(.*)'$", raw).group(1))

    def test_decoder_form(self):
        lines = self.lines(self.truth["logs"][1])
        self.assertFalse([l for l in lines if "KESTREL" in l])
        spots = [l for l in lines if re.search(r"(?<!LOCAL )SPOT: ", l)]
        self.assertEqual(len(spots), self.truth["spots"][self.truth["logs"][1]])
        settings = [re.search(r"sr=(\d+) center=(\d+) Hz", l).groups() for l in lines if "sr=" in l]
        self.assertEqual(len(settings), 3)
        self.assertEqual(settings[0], settings[1], "an unchanged setting repeated")
        self.assertNotEqual(settings[1], settings[2], "a retune")
        self.assertEqual(len([l for l in lines if "connecting again" in l]), 2)
        self.assertEqual(len([l for l in lines if "[Flex] Ready:" in l]), 1)

    def test_aggregator_log(self):
        lines = self.lines(self.truth["aggregator"])
        spot = re.compile(r"DX de \S+?:\s+[\d.]+\s+\S+\s+-?\d+ dB\s+\d+ WPM\s+[A-Z]*\s*(\d\d)(\d\d)Z, ([+-]).*?,"
                          r"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)")
        sent = 0
        times = []
        for l in lines:
            m = spot.search(l)
            if m:
                sent += m.group(3) == "+"
                local = datetime.strptime(m.group(4), "%m/%d/%Y %H:%M:%S")
                utc_minute = int(m.group(1)) * 60 + int(m.group(2))
                diff = (utc_minute - (local.hour * 60 + local.minute)) % 1440
                self.assertIn(diff, (300, 360), l)  # UTC-5, UTC-6 after the step
                times.append(local + timedelta(minutes=diff))
            else:
                s = re.search(r"\d\d/\d\d/\d{4} \d\d:\d\d:\d\d", l)
                if s:
                    times.append(None)
        self.assertEqual(sent, self.truth["reference_sent"])
        self.assertGreater(sent, 10)
        quiet, loud = (datetime.strptime(t, "%Y-%m-%d %H:%M:%S") for t in self.truth["silence"])
        self.assertFalse([t for t in times if t is not None and quiet < t < loud])
        self.assertTrue([t for t in times if t is not None and t < quiet])

    def test_the_same_seed_gives_the_same_bytes(self):
        again = os.path.join(self.tmp.name, "again")
        subprocess.run([sys.executable, SIM, "runlogs", "--data", self.data, "--out", again,
                        "--start", "10:00", "--hours", "6", "--utc-offset", "-300",
                        "--shift-seconds", "3600"], check=True, stdout=subprocess.DEVNULL)
        for path in self.truth["logs"] + [self.truth["aggregator"]]:
            with open(path, "rb") as a, open(os.path.join(again, os.path.basename(path)), "rb") as b:
                self.assertEqual(a.read(), b.read(), path)


if __name__ == "__main__":
    unittest.main()
