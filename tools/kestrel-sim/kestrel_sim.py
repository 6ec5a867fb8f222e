#!/usr/bin/env python3
"""The simulated Kestrel network: `generate` days, `serve` them.

See README.md beside this file for the exact command lines.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import generate as gen  # noqa: E402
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

    a = ap.parse_args(argv)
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
