"""Run logs of a node and the Aggregator log of its reference, for a window
of a generated day.

The node's own rows of the day become two skimmer-console run logs: one band
in the posting form (the rows the console posts, its declared spans and
outages) and one in the older decoder form (the decoder's spot lines,
receiver settings and radio reconnects), both with decoder text. The
reference's rows become its AggregatorLog.txt. Every clock in them is the
station's local time, which steps back an hour in the middle of the window
(the end of daylight saving time); the file names carry UTC.
"""

import csv
import io
import json
import os
import random
import zipfile
from datetime import datetime, timedelta

# (band, sample rate, centre Hz) of the decoder-form receiver, and its retune.
RECEIVERS = {
    "160m": ((96000, 1840000), (48000, 1830000)),
    "80m": ((192000, 3560000), (96000, 3540000)),
    "40m": ((192000, 7060000), (96000, 7030000)),
    "30m": ((48000, 10125000), (48000, 10120000)),
    "20m": ((192000, 14060000), (96000, 14040000)),
    "17m": ((96000, 18100000), (48000, 18090000)),
    "15m": ((192000, 21060000), (96000, 21040000)),
    "12m": ((96000, 24930000), (48000, 24910000)),
    "10m": ((192000, 28060000), (96000, 28040000)),
    "6m": ((96000, 50100000), (48000, 50090000)),
}
# The posting-form console's declared ranges: first the CW segment, after
# the retune only its lower part.
SEGMENTS = {
    "160m": (1800, 1860), "80m": (3500, 3600), "40m": (7000, 7080),
    "30m": (10100, 10150), "20m": (14000, 14100), "17m": (18068, 18110),
    "15m": (21000, 21110), "12m": (24890, 24930), "10m": (28000, 28110),
    "6m": (50080, 50110),
}

STAMP = "%Y-%m-%d %H:%M:%S"
LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"


def read_rows(data, day):
    """The day's CSV rows as lists, with their parsed times."""
    with zipfile.ZipFile(os.path.join(data, day + ".zip")) as z:
        name = [n for n in z.namelist() if n.endswith(".csv")][0]
        with z.open(name) as f:
            reader = csv.reader(io.TextIOWrapper(f, "utf-8", newline=""))
            next(reader)
            for row in reader:
                if len(row) == 13:
                    yield row, datetime.strptime(row[10], STAMP)


class Clock:
    """The station's local clock: UTC plus an offset, an hour less from
    the daylight-saving step on."""

    def __init__(self, offset_minutes, step_at, shift):
        self.offset = timedelta(minutes=offset_minutes) + shift
        self.step_at = step_at

    def local(self, t):
        """The local clock at t (a time of the generated day)."""
        return t + self.offset - (timedelta(hours=1) if t >= self.step_at else timedelta(0))


def near_call(rng, call):
    """A call one character off: what a nearby decoder might print."""
    i = rng.randrange(len(call))
    pool = "0123456789" if call[i].isdigit() else LETTERS
    c = rng.choice(pool.replace(call[i], ""))
    return call[:i] + c + call[i + 1:]


def raw_text(rng, call):
    return rng.choice(("CQ CQ DE %s %s K" % (call, call), "CQ %s %s TEST" % (call, call),
                       "TU %s 5NN" % call, "CQ DX %s" % call))


def write(data, out, start, hours, node=None, reference=None, day=None, offset_minutes=-300,
          shift_seconds=0, seed=1):
    """Writes the logs for [start, start + hours) of `day` (YYYYMMDD, the
    newest generated day by default; start is HH:MM UTC) into `out`; every
    time is moved by shift_seconds. Returns what was written."""
    with open(os.path.join(data, "truth.json")) as f:
        truth = json.load(f)
    day = day or truth["days"][-1]
    node = node or truth["busy_node"]
    reference = reference or truth["reference"]
    rng = random.Random("runlogs-%s-%d" % (day, seed))
    shift = timedelta(seconds=shift_seconds)
    base = datetime.strptime(day, "%Y%m%d")
    t0 = base + timedelta(hours=int(start[:2]), minutes=int(start[3:5]))
    t1 = t0 + timedelta(hours=hours)

    mine, theirs = [], []
    for row, t in read_rows(data, day):
        if not t0 <= t < t1:
            continue
        if row[0] == node:
            mine.append((row, t))
        elif row[0] == reference:
            theirs.append((row, t))
    per_band = {}
    for row, t in mine:
        if row[8] == "CQ" and row[12] == "CW":
            per_band.setdefault(row[4], []).append((row, t))
    bands = sorted(per_band, key=lambda b: (-len(per_band[b]), b))[:2]
    if len(bands) < 2:
        raise ValueError("%s has CQ spots on fewer than two bands in the window" % node)

    clock = Clock(offset_minutes, t0 + (t1 - t0) / 2, shift)
    os.makedirs(out, exist_ok=True)
    result = {"node": node, "reference": reference, "start": (t0 + shift).strftime(STAMP),
              "end": (t1 + shift).strftime(STAMP), "logs": [], "spots": {}, "outages": {}}
    stem = node.replace("/", "-")
    name_time = (t0 + shift).strftime("%Y%m%d_%H%MZ")

    posting = os.path.join(out, "%s_%s_%s.log" % (stem, bands[0], name_time))
    result["spots"][posting], result["outages"][posting] = _posting(
        posting, per_band[bands[0]], bands[0], t0, t1, clock, shift, rng)
    decoder = os.path.join(out, "%s_%s_%s.log" % (stem, bands[1], name_time))
    result["spots"][decoder], result["outages"][decoder] = _decoder(
        decoder, per_band[bands[1]], bands[1], t0, t1, clock, shift, rng)
    result["logs"] = [posting, decoder]

    agg = os.path.join(out, "AggregatorLog.txt")
    result["aggregator"] = agg
    result["silence"], result["reference_sent"] = _aggregator(
        agg, theirs, mine, reference, t0, t1, clock, shift, rng)
    result["bands"] = bands
    with open(os.path.join(out, "runlogs.json"), "w") as f:
        json.dump(result, f, indent=1)
    return result


def _lines_writer(path, clock):
    """Lines under the local clock, in time order; a status line every
    minute so that the clock's steps show."""
    lines = []

    def add(t, text):
        lines.append((t, len(lines), text))

    def flush(t0, t1):
        t = t0
        while t < t1:
            add(t, "status: decoding, cpu %d%%" % (20 + (t.minute * 7) % 50))
            t += timedelta(minutes=1)
        lines.sort()
        with open(path, "w", newline="") as f:
            for t, _, text in lines:
                f.write("%s %s\r\n" % (clock.local(t).strftime("%H:%M:%S"), text))
    return add, flush


def _posting(path, spots, band, t0, t1, clock, shift, rng):
    add, flush = _lines_writer(path, clock)
    lo, hi = SEGMENTS[band]
    retune = t0 + (t1 - t0) / 3
    down = t0 + (t1 - t0) * 2 / 3
    up = down + timedelta(minutes=15)
    u = lambda t: (t + shift).strftime(STAMP)  # noqa: E731
    add(t0, "Lodestar 2.3 started: band %s, posting to Kestrel" % band)
    add(t0, "KESTREL span: %s %d-%d" % (u(t0), lo, hi))
    narrow = (lo, lo + (hi - lo) // 2)
    add(retune, "KESTREL span: %s %d-%d" % (u(retune), narrow[0], narrow[1]))
    add(down, "[Flex] Radio 1: connecting again")
    add(down, "KESTREL down: %s" % u(down))
    add(up, "[Flex] Ready: Radio 1")
    add(up, "KESTREL up: %s" % u(up))
    kept = 0
    for row, t in spots:
        khz = float(row[3])
        top = hi if t < retune else narrow[1]
        if not lo <= khz <= top or down <= t <= up:
            continue
        posted = list(row)
        posted[10] = u(t)
        sent = t + timedelta(seconds=1)
        add(t, "KOLMA raw %.2f kHz cost=%.1f snr=%s wpm=%s: '%s'" % (
            khz, rng.uniform(0.5, 3), row[9], row[11], raw_text(rng, row[5])))
        add(sent, "KESTREL: " + ",".join(posted))
        kept += 1
    add(t1, "Lodestar stopped")
    flush(t0, t1)
    return kept, [[u(down), u(up)]]


def _decoder(path, spots, band, t0, t1, clock, shift, rng):
    add, flush = _lines_writer(path, clock)
    (sr1, c1), (sr2, c2) = RECEIVERS[band]
    retune = t0 + (t1 - t0) / 3
    down = t0 + (t1 - t0) * 3 / 4
    up = down + timedelta(minutes=10)
    u = lambda t: (t + shift).strftime(STAMP)  # noqa: E731
    add(t0, "Lodestar 1.9 started")
    add(t0, "receiver: sr=%d center=%d Hz" % (sr1, c1))
    add(t0 + timedelta(minutes=5), "receiver: sr=%d center=%d Hz" % (sr1, c1))  # unchanged
    add(retune, "receiver: sr=%d center=%d Hz" % (sr2, c2))
    add(down, "[Flex] Radio 1: connecting again")
    add(down + timedelta(minutes=2), "[Flex] Radio 1: connecting again")
    add(up, "[Flex] Ready: Radio 1")
    kept = 0
    for row, t in spots:
        khz = float(row[3])
        sr, c = (sr1, c1) if t < retune else (sr2, c2)
        if not (c - sr / 2) / 1000 <= khz <= (c + sr / 2) / 1000 or down <= t <= up:
            continue
        add(t, "KOLMA raw %.2f kHz cost=%.1f: '%s'" % (khz, rng.uniform(0.5, 3), raw_text(rng, row[5])))
        add(t, "SPOT: %s kHz %s %s dB %s WPM" % (row[3], row[5], row[9] or "0", row[11] or "0"))
        if rng.random() < 0.2:
            add(t, "LOCAL SPOT: %s %s %s dB %s WPM" % (row[3], row[5], row[9] or "0", row[11] or "0"))
        kept += 1
    flush(t0, t1)
    return kept, [[u(down), u(up)]]


def _aggregator(path, theirs, mine, reference, t0, t1, clock, shift, rng):
    """The reference's log: its spots marked sent, a few more decodes it did
    not send (near calls of the node's spots), a heartbeat every two minutes
    and one silence of 15 minutes."""
    quiet = t0 + (t1 - t0) / 2 + timedelta(minutes=20)
    loud = quiet + timedelta(minutes=15)
    lines = []

    def stamp(t):
        return clock.local(t).strftime("%m/%d/%Y %H:%M:%S")

    def spot(t, khz, call, db, wpm, kind, mark):
        ut = t + shift
        lines.append((t, "DX de %s-#:  %8.1f  %-10s %3s dB  %2s WPM  %s  %sZ, %s,%s" % (
            reference, khz, call, db or "0", wpm or "0", kind, ut.strftime("%H%M"), mark, stamp(t))))

    sent = 0
    for row, t in theirs:
        if quiet <= t <= loud or row[12] != "CW":
            continue
        spot(t, float(row[3]), row[5], row[9], row[11], row[8] if row[8] in ("CQ", "DX") else "", "+")
        sent += 1
    for k, (row, t) in enumerate(mine):
        if k % 5 == 0 and not quiet <= t <= loud and row[8] == "CQ":
            spot(t + timedelta(seconds=20), float(row[3]) + 0.2, near_call(rng, row[5].split("/")[0]),
                 row[9], row[11], "CQ", "-")
    t = t0 - timedelta(minutes=10)
    while t < t1 + timedelta(minutes=10):
        if not quiet < t < loud:
            lines.append((t, "%s Skimmer connected, %d spots/min" % (stamp(t), rng.randint(5, 60))))
        t += timedelta(minutes=2)
    lines.sort(key=lambda x: x[0])
    with open(path, "w", newline="") as f:
        f.write("Aggregator v7.0.1 log\r\n")
        for _, text in lines:
            f.write(text + "\r\n")
    u = lambda t: (t + shift).strftime(STAMP)  # noqa: E731
    return [u(quiet), u(loud)], sent
