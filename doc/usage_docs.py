#!/usr/bin/env python3
"""The manual page and the bash completion, both made from the usage texts
the program prints (src/app/usage.h), so neither can drift from them.

    doc/usage_docs.py USAGE_H VERSION NOTES MAN_OUT COMPLETION_OUT

The commands, their options, what each option takes and what it does come
from the usage texts alone; this file adds only the parts a manual page has
and the program's usage does not: files, environment, exit status, examples,
and the options of how output is shown (OUTPUT_OPTIONS). The page's date is
that of the release in the release notes NOTES, so that a build of the same
release makes the same page.
"""

import re
import sys

PROGRAM = "kestrel-duduzezo-dazu"


def usage_texts(header):
    """The raw string constants of usage.h by name: kShortUsage, ..."""
    found = dict(re.findall(r'\b(k\w+Usage)\s*=\s*R"\((.*?)\)";', header, re.S))
    for name in ("kShortUsage", "kQualityUsage", "kListenUsage", "kServeUsage"):
        if name not in found:
            sys.exit(f"usage_docs: {name} not found in the usage header")
    return found


ENTRY = re.compile(r"^  ((?:--[a-z][a-z-]*|[A-Z]+)(?:, --[a-z][a-z-]*)*) +(\S.*)$")


def blocks(text):
    """A command's usage as its synopsis lines, then paragraphs and option
    entries in order: ("para", text) and ("entry", term, text)."""
    lines = text.split("\n")
    synopsis = []
    while lines and lines[0].strip():
        synopsis.append(lines.pop(0))
    out = []
    for line in lines:
        if not line.strip():
            out.append(("break",))
            continue
        entry = ENTRY.match(line)
        if entry:
            out.append(("entry", entry.group(1), entry.group(2)))
        elif line.startswith("    ") and out and out[-1][0] == "entry":
            kind, term, body = out[-1]
            out[-1] = (kind, term, body + " " + line.strip())
        elif out and out[-1][0] == "para":
            out[-1] = ("para", out[-1][1] + " " + line.strip())
        else:
            out.append(("para", line.strip()))
    return synopsis, [b for b in out if b[0] != "break"]


def options(text):
    """Every option a usage text names, in order of first mention."""
    seen = []
    for name in re.findall(r"(?<![\w-])--[a-z][a-z-]*", text):
        if name not in seen:
            seen.append(name)
    return seen


def takes(usage):
    """What each option of a command's synopsis takes: the metavariable of
    its first mention."""
    synopsis, _ = blocks(usage)
    found = {}
    for option, meta in re.findall(r"(--[a-z][a-z-]*) ((?![\[-])[^\s\]]+)", "\n".join(synopsis)):
        found.setdefault(option, meta)
    return found


# Options the commands take beyond their usage texts: how output is shown,
# not what a command does.
OUTPUT_OPTIONS = {
    "quality": [("--no-pager", "On a terminal, print the report rather than page it (see PAGER).")],
}


def release_date(notes, version):
    """The date of the release's heading in the release notes (## vX.Y.Z
    (YYYY-MM-DD)); of the newest heading when the release has none."""
    release = re.match(r"v?(\d+\.\d+\.\d+)", version)
    headings = re.findall(r"^## v(\S+) \((\d{4}-\d\d-\d\d)\)", notes, re.M)
    for name, date in headings:
        if release and name == release.group(1):
            return date
    return headings[0][1] if headings else ""


# ---- The manual page


def roff(text):
    """Plain text as roff: backslashes kept, an option's dashes as minus signs,
    no line taken for a request."""
    text = text.replace("\\", "\\e")
    text = re.sub(r"(?<![\w-])(-{1,2})(?=[A-Za-z])", lambda m: "\\-" * len(m.group(1)), text)
    return "\n".join("\\&" + line if line.startswith((".", "'")) else line for line in text.split("\n"))


def literal(lines):
    return [".nf", ".ft CR"] + [roff(line) for line in lines] + [".ft R", ".fi"]


def section(name, usage):
    synopsis, parts = blocks(usage)
    out = [f".SS {name}"] + literal(synopsis)
    for part in parts:
        if part[0] == "para":
            out += [".PP", roff(part[1])]
        else:
            out += [".TP", ".B " + roff(part[1]), roff(part[2])]
    for option, text in OUTPUT_OPTIONS.get(name, []):
        out += [".TP", ".B " + roff(option), roff(text)]
    return out


PROSE = {
    "description": [
        "Judges the quality of the spots one CW skimmer node sends to the Kestrel network, "
        "from the network's own public data: which spots other skimmers confirmed, which look "
        "like junk and why, frequency skew, timing, and how nearby nodes and a reference node "
        "compare. It also records the network's telnet feed, so that the same day's hours can "
        "be checked in full.",
        "Started without arguments it opens the desktop window. With arguments it is a "
        "command-line tool: the report goes to standard output and every status line and "
        "message to standard error, so the report can be redirected into a file.",
    ],
    "files": [
        ("~/.config/kestrel-dude-vazadevori/config.json",
         "The user configuration (below $XDG_CONFIG_HOME instead of ~/.config when that is set), a JSON object: \"listen_call\" (the operator's call sign, with "
         "which the recorder logs in to the telnet feed), and the network's services "
         "\"archive_server\", \"web_server\" and \"telnet_server\". A file that is not valid JSON, "
         "and a key the program does not know, are reported on standard error."),
        ("~/.local/share/kestrel-dude-vazadevori/results/",
         "The reports, quality-SPOTTER-WINDOW-STAMP.md and .json, and raw/feed-STAMP.json, the "
         "node feed each test fetched."),
        ("~/.cache/kestrel-dude-vazadevori/cache/archive/",
         "The archive days fetched so far, YYYYMMDD.zip."),
        ("~/.cache/kestrel-dude-vazadevori/cache/telnet/",
         "The telnet recording: YYYYMMDD.csv for today and the 2 days before, sessions.log, "
         "listen.lock."),
        ("~/.local/share/kestrel-dude-vazadevori/app/",
         "The desktop window's settings and geometry, and serve-token, the access token that "
         "serve --keep-token keeps (readable by its owner only)."),
        ("~/.config/systemd/user/kestrel-dude-vazadevori-listener.service",
         "The background recorder's unit, written by listen --install and removed by "
         "listen --uninstall."),
    ],
    "environment": [
        ("KESTREL_DUDE_VAZADEVORI_RESULTS", "The results folder."),
        ("KESTREL_DUDE_VAZADEVORI_ARCHIVE", "The archive cache."),
        ("KESTREL_DUDE_VAZADEVORI_TELNET", "The telnet recording."),
        ("KESTREL_DUDE_VAZADEVORI_STATE", "The desktop window's state."),
        ("XDG_DATA_HOME, XDG_CACHE_HOME",
         "The folders below which the defaults above sit, when the variables above are not set."),
        ("XDG_CONFIG_HOME", "The folder below which the user configuration sits, in place of ~/.config."),
        ("PAGER",
         "The pager through which quality shows its report when standard output is a terminal "
         "(never into a file or pipe); less when not set. Set to the empty text or cat, it turns "
         "paging off, as \"--no-pager\" does."),
        ("LESS", "Options for less; FRX when not set: a report that fits on one screen is printed "
                 "and stays there."),
        ("TERM", "A terminal of type dumb gets plain status lines, with no escape codes."),
    ],
    "exit": [
        ("0", "Done: the report was written, the recorder stopped in order, or help was asked for. "
              "A reader that stops reading the report early (a pager quit, head) is no failure."),
        ("1", "A failure: the network or a file could not be read or written (the message follows "
              "\"error:\"; a report that could not be saved is still printed first), or the "
              "background recorder could not be installed or removed."),
        ("2", "A usage error, or a refusal meant for the user (a conflicting option, no spots in "
              "the window, no call sign configured for the recorder, another recorder running)."),
    ],
    "examples": [
        ("quality K1ABC/5 --last 1d", "The last day the archive has published."),
        ("quality K1ABC/5 --last 7d --reference K1ABC/6 --match",
         "The last 7 published days, side by side with a reference node where the node was spotting."),
        ("quality K1ABC/5 --last 6h",
         "Today's last 6 hours, from this machine's recording (else the spot lookup)."),
        ("listen --install", "Record the telnet feed in the background from now on."),
        ("listen --status", "Whether the recorder runs, and the gaps in its recording."),
        ("serve --listen 0.0.0.0:8765 --keep-token",
         "The app as a web page for the other computers of the network, at an address that "
         "stays the same after a restart."),
    ],
}


def manual(usage, version, date):
    short_synopsis, short_parts = blocks(usage["kShortUsage"])
    out = [
        f'.TH {PROGRAM.upper()} 1 "{date}" "kestrel-dude-vazadevori {roff(version)}" "User Commands"',
        ".SH NAME",
        f"{roff(PROGRAM)} \\- judge the quality of a CW skimmer node's spots on the Kestrel network",
        ".SH SYNOPSIS",
    ]
    out += literal([re.sub(r"^(usage:)?\s*", "", line) for line in short_synopsis])
    out.append(".SH DESCRIPTION")
    for text in PROSE["description"]:
        out += [".PP", roff(text)]
    for part in short_parts:
        out += [".PP", roff(part[1])]
    out.append(".SH COMMANDS")
    out += section("quality", usage["kQualityUsage"])
    out += section("listen", usage["kListenUsage"])
    out += section("serve", usage["kServeUsage"])
    out += [".SS \\-\\-version, \\-V", f"Prints kestrel-dude-vazadevori and the version."]

    def table(title, rows, bold=True):
        lines = [f".SH {title}"]
        for term, text in rows:
            lines += [".TP", (".B " if bold else "") + roff(term), roff(text)]
        return lines

    out += table("FILES", PROSE["files"])
    out += table("ENVIRONMENT", PROSE["environment"])
    out += table("EXIT STATUS", PROSE["exit"])
    out += table("EXAMPLES", [(f"{PROGRAM} {cmd}", text) for cmd, text in PROSE["examples"]])
    out += [".SH SEE ALSO", ".BR less (1),", ".BR systemctl (1),", ".BR loginctl (1),",
            ".BR systemd.unit (5)"]
    return "\n".join(out) + "\n"


# ---- The bash completion


def completion(usage):
    quality, listen, serve = usage["kQualityUsage"], usage["kListenUsage"], usage["kServeUsage"]
    commands = [w for w in re.findall(rf"^(?:usage:)?\s*{PROGRAM} (\S+)", usage["kShortUsage"], re.M)]
    value_cases = []
    files, dates, words = [], [], {}
    for option, meta in takes(quality).items():
        if "|" in meta:
            words[option] = meta.split("|")
        elif meta == "FILE" or re.search(r"\.[a-z]+$", meta):
            files.append(option)
        elif meta == "YYYY-MM-DD":
            dates.append(option)
    for option, choices in words.items():
        value_cases.append(f'        {option}) COMPREPLY=($(compgen -W "{" ".join(choices)}" -- "$cur")); return ;;')
    if files:
        value_cases.append(f'        {"|".join(files)}) compopt -o filenames 2>/dev/null; '
                           'COMPREPLY=($(compgen -f -- "$cur")); return ;;')
    if dates:
        # The default day is yesterday, UTC; offered as a start.
        value_cases.append(f'        {"|".join(dates)}) COMPREPLY=($(compgen -W "$(date -u -d yesterday +%F 2>/dev/null)" '
                           '-- "$cur")); return ;;')
    takes_value = [o for o in takes(quality) if o not in words and o not in files and o not in dates]
    if takes_value:
        value_cases.append(f'        {"|".join(takes_value)}) COMPREPLY=(); return ;;')
    serve_files = [o for o, meta in takes(serve).items() if meta == "FILE"]
    serve_values = [o for o, meta in takes(serve).items() if meta != "FILE"]
    first = commands + ["--help"]
    return f"""# bash completion for {PROGRAM}; made from its usage texts.
_kestrel_duduzezo_dazu() {{
    local cur=${{COMP_WORDS[COMP_CWORD]}} prev=${{COMP_WORDS[COMP_CWORD-1]}}
    COMPREPLY=()
    if ((COMP_CWORD == 1)); then
        COMPREPLY=($(compgen -W "{" ".join(first)}" -- "$cur"))
        return
    fi
    case ${{COMP_WORDS[1]}} in
    quality)
        case $prev in
{chr(10).join(value_cases)}
        esac
        COMPREPLY=($(compgen -W "{" ".join(options(quality) + [o for o, _ in OUTPUT_OPTIONS["quality"]] + ["--help"])}" -- "$cur"))
        ;;
    listen)
        COMPREPLY=($(compgen -W "{" ".join(options(listen) + ["--help"])}" -- "$cur"))
        ;;
    serve)
        case $prev in
        {"|".join(serve_files)}) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")); return ;;
        {"|".join(serve_values)}) COMPREPLY=(); return ;;
        esac
        COMPREPLY=($(compgen -W "{" ".join(options(serve) + ["--help"])}" -- "$cur"))
        ;;
    esac
}}
complete -F _kestrel_duduzezo_dazu {PROGRAM}
"""


def main(argv):
    if len(argv) != 6:
        sys.exit(__doc__)
    usage = usage_texts(open(argv[1], encoding="utf-8").read())
    date = release_date(open(argv[3], encoding="utf-8").read(), argv[2])
    with open(argv[4], "w", encoding="utf-8") as f:
        f.write(manual(usage, argv[2], date))
    with open(argv[5], "w", encoding="utf-8") as f:
        f.write(completion(usage))


if __name__ == "__main__":
    main(sys.argv)
