#!/usr/bin/python3
"""Baseline for the benchmarks: one node's confirmed share of an archive day,
computed the way an analyst would with pandas.

A node's CW spot (kind CQ) is confirmed when a skimmer of another station
(a different base call) spotted the same base call on the same band within
1 kHz and 600 seconds either side.

    bench/pandas_baseline.py DAY.zip NODE
"""

import re
import sys

import pandas as pd

NODE_SUFFIX = re.compile(r"-[0-9]{1,2}$")
CALL_SHAPE = re.compile(r"^[A-Z0-9]{1,3}[0-9][A-Z0-9]{0,4}[A-Z]$")
CHUNK = 4000  # node spots per merge, so a busy call's pairs stay small


def base(call):
    c = NODE_SUFFIX.sub("", str(call).strip().upper())
    pieces = [p for p in c.split("/") if p]
    if not pieces:
        return c
    shaped = [p for p in pieces if CALL_SHAPE.match(p)]
    return max(shaped or pieces, key=len)  # max keeps the first of equal lengths


def bases(series):
    unique = series.unique()
    return series.map(dict(zip(unique, map(base, unique))))


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: pandas_baseline.py DAY.zip NODE")
    path, node = sys.argv[1], sys.argv[2].upper()
    df = pd.read_csv(path, compression="zip",
                     usecols=["callsign", "freq", "band", "dx", "mode", "date", "tx_mode"],
                     dtype={"callsign": str, "band": str, "dx": str, "mode": str,
                            "date": str, "tx_mode": str, "freq": float})
    df = df[(df["tx_mode"] == "CW") & (df["mode"] == "CQ")]
    df = df.assign(
        t=pd.to_datetime(df["date"], format="%Y-%m-%d %H:%M:%S").astype("int64") // 10**9,
        call=bases(df["dx"]),
        station=bases(df["callsign"].str.upper()),
    )[["callsign", "station", "band", "call", "freq", "t"]]

    mine = df[df["callsign"].str.upper() == node].reset_index(drop=True)
    others = df[df["station"] != base(node)][["band", "call", "freq", "t"]]
    confirmed = 0
    for start in range(0, len(mine), CHUNK):
        part = mine.iloc[start:start + CHUNK].reset_index().rename(columns={"index": "i"})
        pairs = part[["i", "band", "call", "freq", "t"]].merge(
            others, on=["band", "call"], suffixes=("", "_o"))
        hit = pairs[((pairs["t"] - pairs["t_o"]).abs() <= 600) &
                    ((pairs["freq"] - pairs["freq_o"]).abs() <= 1.0)]
        confirmed += hit["i"].nunique()
    total = len(mine)
    share = 100.0 * confirmed / total if total else 0.0
    print("%s: %d of %d CW spots confirmed (%.1f%%)" % (node, confirmed, total, share))


if __name__ == "__main__":
    main()
