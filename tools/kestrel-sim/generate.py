"""Seeded generator of realistic Kestrel network days.

A day is built from CQ runs: a DX station calls CQ on one frequency for a
while, the skimmers that hear it spot it about every ten minutes, each with
its own clock skew, frequency jitter and delay. On top of that every fault the
spot rule knows is planted: busted calls, images, re-spots, callers spotted as
CQ next to a running station, plus beacons, "DX" spots and RTTY runs.

Rows go into per-second buckets and are flushed in time order once no later
run can still add to them, so a contest day never sits in memory whole.
"""

import json
import math
import os
import random
from bisect import bisect_right
import zipfile
from datetime import date, datetime, timedelta, timezone

COLUMNS = ("callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,"
           "mode,db,date,speed,tx_mode")

# (band, CW segment kHz, RTTY segment kHz, weight)
BANDS = (
    ("160m", (1810.0, 1850.0), (1838.0, 1842.0), 4),
    ("80m", (3500.0, 3570.0), (3570.0, 3600.0), 9),
    ("40m", (7000.0, 7060.0), (7040.0, 7080.0), 16),
    ("30m", (10100.0, 10130.0), (10140.0, 10150.0), 7),
    ("20m", (14000.0, 14070.0), (14080.0, 14099.0), 22),
    ("17m", (18068.0, 18095.0), (18100.0, 18109.0), 8),
    ("15m", (21000.0, 21070.0), (21080.0, 21110.0), 14),
    ("12m", (24890.0, 24915.0), (24920.0, 24929.0), 5),
    ("10m", (28000.0, 28070.0), (28080.0, 28110.0), 10),
    ("6m", (50080.0, 50100.0), (50100.0, 50110.0), 2),
)
BAND_NAMES = tuple(b[0] for b in BANDS)
EDGES = {"160m": (1800, 2000), "80m": (3500, 4000), "40m": (7000, 7300),
         "30m": (10100, 10150), "20m": (14000, 14350), "17m": (18068, 18168),
         "15m": (21000, 21450), "12m": (24890, 24990), "10m": (28000, 29700),
         "6m": (50000, 54000)}

# (prefixes, continent, lat, lon, lat spread, lon spread, weight)
COUNTRIES = (
    (("K", "W", "N", "AA", "AB", "AC", "AD", "AE", "AI", "KA", "KB", "KC", "KD", "N"), "NA", 39.0, -95.0, 8.0, 20.0, 30),
    (("VE", "VA"), "NA", 47.0, -78.0, 3.0, 15.0, 4),
    (("XE",), "NA", 20.0, -100.0, 3.0, 5.0, 1),
    (("DL", "DK", "DJ", "DO"), "EU", 51.0, 10.0, 2.0, 3.0, 12),
    (("G", "M", "2E"), "EU", 52.5, -1.5, 1.5, 1.5, 6),
    (("F",), "EU", 46.5, 2.5, 2.0, 2.5, 4),
    (("I", "IK", "IZ"), "EU", 43.0, 12.0, 2.5, 2.5, 4),
    (("EA",), "EU", 40.0, -3.5, 2.0, 3.0, 4),
    (("OH",), "EU", 62.0, 25.0, 2.0, 2.0, 3),
    (("SM", "SA"), "EU", 59.0, 16.0, 2.0, 2.0, 3),
    (("LA",), "EU", 60.0, 9.0, 2.0, 2.0, 2),
    (("OK", "OL"), "EU", 49.8, 15.5, 0.5, 1.5, 3),
    (("SP", "SQ"), "EU", 52.0, 19.0, 1.5, 2.0, 4),
    (("HA", "HG"), "EU", 47.2, 19.5, 0.5, 1.5, 2),
    (("YU",), "EU", 44.0, 20.5, 1.0, 1.0, 2),
    (("UA", "RA", "RW", "RZ"), "EU", 55.7, 37.6, 3.0, 8.0, 6),
    (("UR", "UT"), "EU", 49.0, 31.0, 1.5, 4.0, 3),
    (("ON",), "EU", 50.8, 4.4, 0.4, 0.8, 2),
    (("PA", "PD"), "EU", 52.2, 5.3, 0.5, 0.7, 3),
    (("S5",), "EU", 46.1, 14.8, 0.3, 0.5, 2),
    (("9A",), "EU", 45.5, 16.0, 0.7, 1.0, 2),
    (("EI",), "EU", 53.3, -7.8, 0.7, 1.0, 1),
    (("CT",), "EU", 39.5, -8.2, 1.0, 0.5, 1),
    (("JA", "JH", "JR", "JE", "JF"), "AS", 36.0, 138.0, 3.0, 4.0, 10),
    (("BY", "BG"), "AS", 33.0, 113.0, 6.0, 10.0, 2),
    (("HL", "DS"), "AS", 36.5, 127.8, 1.0, 1.0, 2),
    (("UA9", "RA9"), "AS", 55.0, 73.0, 2.0, 15.0, 2),
    (("VU",), "AS", 20.0, 78.0, 6.0, 5.0, 1),
    (("4X",), "AS", 31.8, 35.0, 0.7, 0.4, 1),
    (("VK",), "OC", -33.0, 146.0, 5.0, 10.0, 3),
    (("ZL",), "OC", -40.5, 174.5, 3.0, 2.0, 1),
    (("KH6",), "OC", 21.0, -157.5, 0.5, 1.0, 1),
    (("PY", "PP", "PU"), "SA", -20.0, -46.0, 6.0, 6.0, 4),
    (("LU",), "SA", -35.0, -61.0, 4.0, 3.0, 2),
    (("CE", "CA"), "SA", -33.5, -70.7, 2.0, 0.5, 1),
    (("HK",), "SA", 5.0, -74.0, 2.0, 1.5, 1),
    (("ZS",), "AF", -28.0, 26.0, 3.0, 4.0, 2),
    (("CN",), "AF", 32.5, -7.0, 1.5, 1.5, 1),
    (("5Z",), "AF", -1.3, 36.8, 0.5, 0.5, 1),
    (("EA8",), "AF", 28.3, -15.6, 0.3, 1.0, 1),
)

CONTINENTS = ("NA", "EU", "AS", "OC", "SA", "AF")

NCDXF = ("4U1UN", "VE8AT", "W6WX", "KH6RS", "ZL6B", "VK6RBP", "JA2IGY",
         "RR9O", "VR2B", "4S7B", "ZS6DN", "5Z4B", "4X6TU", "OH2B", "CS3B",
         "LU4AA", "OA4B", "YV5B")
NCDXF_KHZ = {"20m": 14100.0, "17m": 18110.0, "15m": 21150.0,
             "12m": 24930.0, "10m": 28200.0}

# Software versions: the first group is the established skimmer software the
# quality check trusts, the second experimental or unknown builds.
KNOWN_SK = ("1.6.0.142", "v.1.6.0.118", "v.1.3.0.9", "1.71", "1.9", "2", "2.1")
EXPERIMENTAL_SK = ("wren-0.9.3", "hawk 0.4b", "sdr-decode 3.1", "test", "")
AG_VERS = ("6.4", "6.6.2", "6.7", "7.0.1")

PRESETS = {
    # skimmer nodes, DX stations, CQ runs a day, how many skimmers hear one
    "small": dict(nodes=160, stations=3000, runs=900, hear=1.0),
    "normal": dict(nodes=1000, stations=30000, runs=53500, hear=1.0),
    "contest": dict(nodes=1100, stations=45000, runs=140000, hear=2.0),
}

LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
DIGITS = "0123456789"
ALNUM = LETTERS + DIGITS
IMAGE_OFFSETS = (48.0, 96.0, 192.0, 20.0)

DB_TEXT = {db: "%d," % db for db in range(0, 200)}  # SNR column with its comma

EXAMPLES = 200  # planted faults kept per kind and day in truth.json


def maidenhead(lat, lon):
    """Six-character locator of a position."""
    lon = min(max(lon + 180.0, 0.0), 359.9999)
    lat = min(max(lat + 90.0, 0.0), 179.9999)
    a = int(lon // 20)
    b = int(lat // 10)
    c = int((lon % 20) // 2)
    d = int(lat % 10)
    e = int((lon % 2) * 12)
    f = int((lat % 1) * 24)
    return "%s%s%d%d%s%s" % (LETTERS[a], LETTERS[b], c, d,
                             LETTERS[e].lower(), LETTERS[f].lower())


def distance_km(a, b):
    la1, lo1 = math.radians(a[0]), math.radians(a[1])
    la2, lo2 = math.radians(b[0]), math.radians(b[1])
    h = (math.sin((la2 - la1) / 2) ** 2 +
         math.cos(la1) * math.cos(la2) * math.sin((lo2 - lo1) / 2) ** 2)
    return 2 * 6371.0 * math.asin(min(1.0, math.sqrt(h)))


class Station:
    __slots__ = ("call", "pfx", "cont", "lat", "lon", "wpm", "power")

    def __init__(self, call, pfx, cont, lat, lon, wpm, power):
        self.call, self.pfx, self.cont = call, pfx, cont
        self.lat, self.lon, self.wpm, self.power = lat, lon, wpm, power


class Skimmer:
    __slots__ = ("id", "pfx", "cont", "lat", "lon", "grid", "ppm", "jitter",
                 "bust", "image", "respot", "caller", "zero_db", "bands",
                 "weight", "sk_ver", "ag_ver", "online", "head")

    def __init__(self, **kw):
        for k, v in kw.items():
            setattr(self, k, v)


def make_call(rng, country, taken):
    prefixes = country[0]
    while True:
        pfx = rng.choice(prefixes)
        if pfx[-1].isdigit():  # KH6, UA9, EA8: the digit is part of the prefix
            stem = pfx
        else:
            stem = pfx + rng.choice(DIGITS)
        n = rng.choices((1, 2, 3), (1, 5, 6))[0]
        call = stem + "".join(rng.choice(LETTERS) for _ in range(n))
        if call not in taken:
            taken.add(call)
            return call, stem


def make_world(rng, preset):
    """The skimmer nodes and the DX stations, the same for every day."""
    p = PRESETS[preset]
    weights = [c[6] for c in COUNTRIES]
    taken = set()

    stations = []
    for _ in range(p["stations"]):
        country = rng.choices(COUNTRIES, weights)[0]
        call, stem = make_call(rng, country, taken)
        lat = country[2] + rng.uniform(-country[4], country[4])
        lon = country[3] + rng.uniform(-country[5], country[5])
        wpm = int(min(45, max(12, rng.gauss(27, 5))))
        power = rng.random() ** 2
        stations.append(Station(call, stem, country[1], lat, lon, wpm, power))
    # A few portable and foreign-prefix forms, as the network sees them.
    for s in rng.sample(stations, max(3, len(stations) // 200)):
        s.call = rng.choice((s.call + "/P", s.call + "/QRP",
                             "DL/" + s.call, s.call + "/M"))

    skimmers = []
    station_count = max(1, p["nodes"] * 7 // 10)
    for i in range(station_count):
        country = rng.choices(COUNTRIES, weights)[0]
        call, stem = make_call(rng, country, taken)
        lat = country[2] + rng.uniform(-country[4], country[4])
        lon = country[3] + rng.uniform(-country[5], country[5])
        form = rng.random()
        if form < 0.25:
            ids = [call + "-1", call + "-2"]
        elif form < 0.32:
            ids = [call + "-1", call + "-2", call + "-3"]
        elif form < 0.40:
            ids = [call + "/" + rng.choice(DIGITS)]
        elif form < 0.55:
            ids = [call + "-" + rng.choice("123")]
        else:
            ids = [call]
        for sid in ids:
            if len(skimmers) >= p["nodes"]:
                break
            skimmers.append(_skimmer(rng, sid, stem, country[1], lat, lon))
    _plant_featured(rng, skimmers, taken)
    return stations, skimmers


def _skimmer(rng, sid, pfx, cont, lat, lon):
    lat2 = lat + rng.uniform(-0.05, 0.05)
    lon2 = lon + rng.uniform(-0.05, 0.05)
    nbands = rng.choice((4, 6, 8, 10))
    bands = set(rng.sample(BAND_NAMES[:9], min(9, nbands)))
    experimental = rng.random() < 0.12
    quality = rng.random()
    return Skimmer(
        id=sid, pfx=pfx, cont=cont, lat=lat2, lon=lon2,
        grid=maidenhead(lat2, lon2),
        ppm=rng.gauss(0, 2.5),
        jitter=0.04 + rng.random() * 0.06,
        bust=0.002 + 0.03 * quality ** 3 + (0.02 if experimental else 0),
        image=0.001 + 0.01 * rng.random() ** 3,
        respot=rng.random() < 0.08,
        caller=0.001 + 0.006 * rng.random() ** 2,
        zero_db=rng.random() < 0.05,
        bands=bands,
        weight=0.3 + rng.random() ** 2 * 3,
        sk_ver=rng.choice(EXPERIMENTAL_SK if experimental else KNOWN_SK),
        ag_ver=rng.choice(AG_VERS),
        online=rng.random() > 0.04,
        head="")


def _plant_featured(rng, skimmers, taken):
    """A busy two-node station with a cluster of neighbours: the demo's and
    the tests' node under test, its reference and its nearby nodes."""
    call, stem = make_call(rng, COUNTRIES[0], taken)
    lat, lon = 41.7, -72.7
    a = _skimmer(rng, call + "-1", stem, "NA", lat, lon)
    b = _skimmer(rng, call + "-2", stem, "NA", lat, lon)
    for s, ver in ((a, "1.71"), (b, "1.6.0.142")):
        s.bands = set(BAND_NAMES[:9])
        s.weight = 6.0
        s.sk_ver = ver
        s.online = True
        s.bust = 0.012
        s.image = 0.006
        s.caller = 0.004
        s.respot = s is a
    skimmers[:2] = [a, b]
    for k in range(2, 14):  # neighbours within a few hundred km
        ncall, nstem = make_call(rng, COUNTRIES[0], taken)
        n = _skimmer(rng, ncall + rng.choice(("", "-1", "/1")), nstem, "NA",
                     lat + rng.uniform(-3.0, 3.0), lon + rng.uniform(-4.0, 4.0))
        n.weight = max(n.weight, 2.0)
        n.online = True
        skimmers[k] = n


def node_feed(rng, skimmers):
    """The node feed entries of the nodes online now."""
    out = []
    for s in skimmers:
        if not s.online:
            continue
        bands = []
        for name, cw, _, _ in BANDS:
            if name in s.bands:
                lo = cw[0] if rng.random() < 0.8 else cw[0] + 10
                bands.append(["CW", name, "%g~%g" % (lo, cw[1] + 30)])
        out.append({
            "call": s.id,
            "grid": s.grid if rng.random() > 0.02 else "",
            "cont": s.cont,
            "sk_ver": s.sk_ver,
            "ag_ver": s.ag_ver,
            "sk_opt": rng.choice(("Normal<br> CQ only", "Aggressive<br> CQ only",
                                  "Normal<br> All", "Normal")),
            "agg_f": rng.choice("tf"),
            "lst_age": "online" if rng.random() < 0.9 else "%d min" % rng.randint(2, 50),
            "fst_age": "%d days" % rng.randint(1, 3000),
            "band": bands,
        })
    return out


def bust(rng, call):
    """A misread of a call, and its kind."""
    core = call.split("/")[0] if "/" in call and len(call.split("/")[0]) > 2 else call
    kind = rng.random()
    i = rng.randrange(len(core))
    if kind < 0.35:
        c = rng.choice(DIGITS if core[i].isdigit() else LETTERS)
        if c == core[i]:
            c = "E" if c != "E" else "T"
        return core[:i] + c + core[i + 1:], "changed"
    if kind < 0.5 and len(core) > 3:
        return core[:i] + core[i + 1:], "dropped"
    if kind < 0.65:
        return core[:i] + rng.choice(LETTERS) + core[i:], "added"
    if kind < 0.85 and len(core) > 4:
        return core[:rng.randint(3, len(core) - 1)], "truncated"
    return core + rng.choice(("TU", "T", "E", "5NN", "R", "TEST")), "merged"


class Writer:
    """Rows bucketed by second of the day, written to the zip in order."""

    CHUNK = 1 << 20

    def __init__(self, zf, name, stamp):
        info = zipfile.ZipInfo(name, date_time=stamp)
        info.compress_type = zipfile.ZIP_DEFLATED
        info._compresslevel = 6  # what ZipFile.open sets for a plain name
        self.out = zf.open(info, "w")
        self.buckets = [[] for _ in range(86400)]
        self.next = 0
        self.rows = 0
        self.out.write((COLUMNS + "\r\n").encode())

    def flush_before(self, sec):
        """Write every second before sec: no run will add to them."""
        sec = min(sec, 86400)
        pending = []
        size = 0
        b = self.buckets
        while self.next < sec:
            rows = b[self.next]
            if rows:
                self.rows += len(rows)
                pending.extend(rows)
                size += len(rows)
                b[self.next] = None
                if size > 20000:
                    self.out.write(("\r\n".join(pending) + "\r\n").encode())
                    pending, size = [], 0
            else:
                b[self.next] = None
            self.next += 1
        if pending:
            self.out.write(("\r\n".join(pending) + "\r\n").encode())

    def close(self):
        self.flush_before(86400)
        self.out.close()


def generate_day(rng, day, stations, skimmers, preset, truth):
    """Writes one day's zip; returns the number of rows."""
    p = PRESETS[preset]
    stamp = day.strftime("%Y%m%d")
    dates = [(datetime(day.year, day.month, day.day) + timedelta(seconds=s))
             .strftime("%Y-%m-%d %H:%M:%S") for s in range(86400)]
    by_cont = {c: [s for s in skimmers if s.cont == c] for c in CONTINENTS}
    cum = {}
    for c, group in by_cont.items():
        acc, total = [], 0.0
        for s in group:
            total += s.weight
            acc.append(total)
        cum[c] = acc
    for s in skimmers:
        s.head = "%s,%s,%s," % (s.id, s.pfx, s.cont)

    # Runs: a start second, sorted, so buckets can be flushed behind them.
    runs = []
    n_runs = p["runs"]
    band_weights = [b[3] for b in BANDS]
    for _ in range(n_runs):
        t0 = int(86400 * rng.random())
        runs.append((t0, rng.random()))
    runs.sort()

    zpath = os.path.join(truth["out"], stamp + ".zip")
    tmp = zpath + ".part"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as zf:
        # Stamped with the day's end, not the clock, so a seed gives the same bytes.
        w = Writer(zf, stamp + ".csv", (day.year, day.month, day.day, 23, 59, 58))
        _beacons(rng, w, dates, skimmers)
        _emit_runs(rng, w, dates, runs, stations, by_cont, cum,
                   band_weights, p["hear"], truth)
        w.close()
    os.replace(tmp, zpath)
    return w.rows


def _beacons(rng, w, dates, skimmers):
    """NCDXF beacons every three minutes; a skimmer spots each about every
    ten minutes. A few plain BEACON kinds on 10 m and 6 m."""
    buckets = w.buckets
    listeners = [s for s in skimmers if rng.random() < 0.5]
    for k, call in enumerate(NCDXF):
        for bi, (band, khz) in enumerate(NCDXF_KHZ.items()):
            hear = [s for s in listeners if band in s.bands and rng.random() < 0.05]
            offset = (k * 10 + bi * 10) % 180
            for s in hear:
                # heard through one propagation opening of a few hours
                sec = offset + 180 * rng.randrange(0, 400)
                stop = sec + rng.randint(3600, 4 * 3600)
                f = khz * (1 + s.ppm * 1e-6) + rng.uniform(-0.05, 0.05)
                while sec < min(stop, 86400):
                    buckets[sec].append("%s%.1f,%s,%s,%s,,NCDXF B,%d,%s,22,CW" % (
                        s.head, f, band, call, call[:3], rng.randint(3, 30), dates[sec]))
                    sec += 600 + 180 * rng.randint(0, 2)
    for call, khz, band in (("W3XQ/B", 28253.0, "10m"), ("K4JDR", 28218.5, "10m"),
                            ("VE1RPI/B", 50073.0, "6m")):
        hear = [s for s in listeners if rng.random() < 0.1]
        for s in hear:
            sec = rng.randrange(0, 900)
            while sec < 86400:
                buckets[sec].append("%s%.1f,%s,%s,%s,NA,BEACON,%d,%s,18,CW" % (
                    s.head, khz + rng.uniform(-0.1, 0.1), band, call, call[:2],
                    rng.randint(3, 25), dates[sec]))
                sec += 900 + rng.randrange(0, 300)


def _emit_runs(rng, w, dates, runs, stations, by_cont, cum,
               band_weights, hear, truth):
    rand = rng.random
    gauss = rng.gauss
    noise = [int(round(gauss(0, 4))) for _ in range(4096)]  # SNR scatter
    choice = rng.choice
    choices = rng.choices
    buckets = w.buckets
    examples = truth["planted"]
    conts = CONTINENTS
    cont_w = [len(by_cont[c]) + 0.5 for c in conts]

    for t0, mood in runs:
        w.flush_before(t0 - 60)
        st = choice(stations)
        bi = choices(range(len(BANDS)), band_weights)[0]
        band, cw, rtty, _ = BANDS[bi]
        lo_edge, hi_edge = EDGES[band]
        rtty_run = mood < 0.05
        lo, hi = rtty if rtty_run else cw
        f0 = round(lo + (hi - lo) * rand(), 1)
        if rand() < 0.3:  # not every station sits on a round frequency
            f0 += choice((0.02, 0.05, -0.03))
        dur = int(300 + 3000 * rand() ** 2)
        end = min(t0 + dur, 86399)

        # Who hears it: mostly the station's own continent, some DX.
        strength = 0.15 + st.power
        n = max(1, int(hear * gauss(3 + 40 * strength ** 2, 4)))
        if mood > 0.97:
            n = 1  # a weak signal only one skimmer decodes
        hearers = {}  # a dict, not a set: the same seed must give the same order
        home = by_cont[st.cont]
        for _ in range(n):
            c = st.cont if (home and rand() < 0.6) else choices(conts, cont_w)[0]
            group = by_cont[c]
            if not group:
                continue
            acc = cum[c]
            s = group[min(bisect_right(acc, rand() * acc[-1]), len(group) - 1)]
            if band in s.bands:
                hearers[s] = None
        if not hearers:
            continue

        call = st.call
        pfx = st.pfx
        cont = st.cont
        kind = "DX" if mood > 0.95 and mood <= 0.97 else "CQ"
        if rtty_run:
            tail_mode = ",RTTY"
            speed = 45
        else:
            tail_mode = ",CW"
            speed = st.wpm
        mid = ",%s,%s,%s,%s,%s," % (band, call, pfx, cont, kind)
        base_db = 5 + 30 * st.power

        base = int(base_db)
        wpm_tails = ([",%d%s" % (speed, tail_mode)] * 3 if rtty_run else
                     [",%d%s" % (speed + k, tail_mode) for k in (-1, 0, 1)])
        for s in hearers:
            gap = (180 + int(200 * rand())) if s.respot else (600 + int(60 * rand()))
            sec = t0 + 2 + int(40 * rand() ** 2)
            f_s = f0 * (1 + s.ppm * 1e-6)
            jit = s.jitter
            # The skimmer's reading scatters within its jitter: four readings
            # preformatted with the row's fixed fields, picked at random.
            freqs = [f_s + jit * k for k in (-1.0, -0.33, 0.33, 1.0)]
            heads = ["%s%.1f%s" % (s.head, f, mid) for f in freqs]
            head = s.head
            sbust = s.bust
            image_at = 1 - s.image
            caller_at = image_at - (0 if rtty_run else s.caller)
            zero = s.zero_db
            if s.respot and len(examples["respots"]) < EXAMPLES and sec + gap <= end:
                examples["respots"].append([s.id, dates[sec], band, call])
            while sec <= end:
                k = int(rand() * 4)
                db = 0 if zero and rand() < 0.3 else max(1, base + noise[int(rand() * 4096)])
                wt = wpm_tails[k % 3]
                r = rand()
                if r < sbust:
                    bad, how = bust(rng, call)
                    buckets[sec].append("%s%.1f,%s,%s,%s,%s,%s,%d,%s%s" % (
                        head, freqs[k], band, bad, pfx, cont, kind, db, dates[sec], wt))
                    if len(examples["busts"]) < EXAMPLES:
                        examples["busts"].append([s.id, dates[sec], band, bad, call, how])
                else:
                    buckets[sec].append(heads[k] + DB_TEXT[db] + dates[sec] + wt)
                    if r > caller_at:
                        f = freqs[k]
                        if r > image_at:
                            if db > 12:
                                off = choice(IMAGE_OFFSETS) + (rand() - 0.5)
                                if f + off > hi_edge and f - off < lo_edge:
                                    off = 20.0 + (rand() - 0.5)  # a narrow band holds only the near spur
                                if f - off >= lo_edge and (rand() < 0.5 or f + off > hi_edge):
                                    off = -off
                                isec = min(sec + int(20 * rand()), 86399)
                                buckets[isec].append("%s%.1f%s%d,%s%s" % (
                                    head, f + off, mid, db - 25 if db > 30 else 3, dates[isec], wt))
                                if len(examples["images"]) < EXAMPLES:
                                    examples["images"].append([s.id, dates[isec], band, call,
                                                               round(f + off, 1), round(f, 1)])
                        else:
                            # A caller answering the run, decoded as if it called CQ.
                            other = choice(stations).call
                            csec = min(sec + 5 + int(30 * rand()), 86399)
                            cf = f + (rand() - 0.5) * 0.2
                            buckets[csec].append("%s%.1f,%s,%s,%s,%s,CQ,%d,%s,%d,CW" % (
                                head, cf, band, other, other[:2], cont, max(1, db - 8),
                                dates[csec], speed + 2))
                            if len(examples["cq_callers"]) < EXAMPLES:
                                examples["cq_callers"].append([s.id, dates[csec], band, other, call,
                                                               round(cf, 1)])
                sec += gap
        # The station moves on: sometimes to another frequency on the band.


def generate(preset, start, days, seed, out):
    """Generates `days` days from `start` into folder `out`; returns truth."""
    if preset not in PRESETS:
        raise ValueError("unknown preset %r" % preset)
    os.makedirs(out, exist_ok=True)
    world_rng = random.Random("world-%s-%d" % (preset, seed))
    stations, skimmers = make_world(world_rng, preset)
    feed = node_feed(world_rng, skimmers)
    planted = {"busts": [], "images": [], "respots": [], "cq_callers": []}
    rows = {}
    for k in range(days):
        day = start + timedelta(days=k)
        rng = random.Random("day-%s-%d-%s" % (preset, seed, day.isoformat()))
        truth = {"out": out, "planted": {kind: [] for kind in planted}}
        rows[day.strftime("%Y%m%d")] = generate_day(rng, day, stations, skimmers, preset, truth)
        for kind, examples in truth["planted"].items():
            planted[kind].extend(examples)

    featured = skimmers[0]
    near = sorted(skimmers[2:], key=lambda s: distance_km((featured.lat, featured.lon), (s.lat, s.lon)))
    result = {
        "preset": preset,
        "seed": seed,
        "days": sorted(rows),
        "rows": rows,
        "busy_node": featured.id,
        "reference": skimmers[1].id,
        "nearby": [s.id for s in near[:10] if s.online],
        "offline": [s.id for s in skimmers if not s.online],
        "experimental": [s.id for s in skimmers if s.sk_ver in EXPERIMENTAL_SK],
    }
    result.update(planted)
    _write_json(os.path.join(out, "nodes.json"), feed)
    _write_json(os.path.join(out, "truth.json"), result)
    return result


def _write_json(path, value):
    tmp = path + ".part"
    with open(tmp, "w") as f:
        json.dump(value, f, indent=1)
    os.replace(tmp, path)


def parse_date(text):
    return date.fromisoformat(text)


def utc_today():
    return datetime.now(timezone.utc).date()
