#!/usr/bin/env python3
"""The simulated Kestrel network: `generate` days, `serve` them.

See README.md beside this file for the exact command lines.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import generate as gen  # noqa: E402
import runlogs  # noqa: E402
import server  # noqa: E402


def main(argv=None):
    ap = argparse.ArgumentParser(prog="kestrel_sim.py")
    sub = ap.add_subparsers(dest="cmd", required=True)

    g = sub.add_parser("generate", help="write seeded network days")
    g.add_argument("--preset", required=True, choices=sorted(gen.PRESETS))
    g.add_argument("--date", required=True, type=gen.parse_date, help="first day, YYYY-MM-DD")
    g.add_argument("--days", type=int, default=1)
    g.add_argument("--seed", type=int, default=1)
    g.add_argument("--out", required=True)

    s = sub.add_parser("serve", help="serve generated days over HTTP and telnet")
    s.add_argument("--data", required=True)
    s.add_argument("--host", default="127.0.0.1")
    s.add_argument("--http-port", type=int, default=0)
    s.add_argument("--telnet-port", type=int, default=0)
    s.add_argument("--published-through", type=gen.parse_date, default=None)
    s.add_argument("--telnet-speed", type=float, default=1.0)
    s.add_argument("--telnet-drop-after", type=int, default=0)
    s.add_argument("--telnet-silent-after", type=int, default=0)
    s.add_argument("--log", default="")

    r = sub.add_parser("runlogs", help="write a node's run logs and its reference's Aggregator log")
    r.add_argument("--data", required=True, help="a folder of generated days")
    r.add_argument("--out", required=True)
    r.add_argument("--start", default="10:00", help="the window's start, HH:MM UTC")
    r.add_argument("--hours", type=float, default=6.0)
    r.add_argument("--day", default=None, help="YYYYMMDD; the newest generated day by default")
    r.add_argument("--node", default=None)
    r.add_argument("--reference", default=None)
    r.add_argument("--utc-offset", type=int, default=-300, help="the station's local clock, minutes from UTC")
    r.add_argument("--shift-seconds", type=int, default=0, help="move every time by this much")
    r.add_argument("--seed", type=int, default=1)

    a = ap.parse_args(argv)
    if a.cmd == "runlogs":
        got = runlogs.write(a.data, a.out, a.start, a.hours, a.node, a.reference, a.day,
                            a.utc_offset, a.shift_seconds, a.seed)
        for path in got["logs"] + [got["aggregator"]]:
            print(path)
        return 0
    if a.cmd == "generate":
        if a.days < 1:
            ap.error("--days must be at least 1")
        truth = gen.generate(a.preset, a.date, a.days, a.seed, a.out)
        for day in truth["days"]:
            print("%s/%s.zip: %d rows" % (a.out, day, truth["rows"][day]))
        print("busy node %s, reference %s" % (truth["busy_node"], truth["reference"]))
        return 0
    if a.telnet_speed <= 0:
        ap.error("--telnet-speed must be above 0")
    return server.serve(a)


if __name__ == "__main__":
    sys.exit(main())
