#!/usr/bin/env python3
"""The documentation a Debian package carries in /usr/share/doc/PACKAGE/:
changelog.gz in Debian's changelog form (one entry for the release, pointing
at the release notes), NEWS.md.gz (the release notes themselves) and the
copyright file (the program's, then the licences of the components it
includes).

    doc/package_docs.py PACKAGE VERSION DATE MAINTAINER NOTES COMPONENTS OUT_DIR
"""

import datetime
import gzip
import os
import sys


def gzipped(path, text):
    # mtime 0 and no file name: the same input makes the same bytes.
    with open(path, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0, compresslevel=9) as z:
            z.write(text.encode("utf-8"))


def main(argv):
    if len(argv) != 8:
        sys.exit(__doc__)
    package, version, date, maintainer, notes, components, out = argv[1:]
    os.makedirs(out, exist_ok=True)
    day = datetime.datetime.strptime(date, "%Y-%m-%d").replace(tzinfo=datetime.timezone.utc)
    stamp = day.strftime("%a, %d %b %Y %H:%M:%S +0000")
    gzipped(os.path.join(out, "changelog.gz"),
            f"{package} ({version}) unstable; urgency=medium\n\n"
            f"  * Release {version}; what changed is in NEWS.md.gz beside this file.\n\n"
            f" -- {maintainer}  {stamp}\n")
    with open(notes, encoding="utf-8") as f:
        gzipped(os.path.join(out, "NEWS.md.gz"), f.read())
    with open(components, encoding="utf-8") as f:
        included = f.read()
    with open(os.path.join(out, "copyright"), "w", encoding="utf-8") as f:
        f.write(f"{package}\n\nCopyright {day.year} Kestrel Dude Vazadevori developers.\n\n"
                + included.rstrip("\n") + "\n")


if __name__ == "__main__":
    main(sys.argv)
