// The usage texts of the command line, each written followed by a newline.
#pragma once

#include <string_view>

namespace kdv::app {

// No command, or one that is not known.
inline constexpr std::string_view kShortUsage =
    R"(usage: kestrel-duduzezo-dazu                                 open the app
       kestrel-duduzezo-dazu quality SPOTTER [options]     how the node identifies itself; are its spots quality or junk
       kestrel-duduzezo-dazu listen                        record Kestrel's telnet feed to compare against
       kestrel-duduzezo-dazu serve                         the app as a web page, for a browser here or on another computer
       kestrel-duduzezo-dazu --version

Reads Kestrel's public data only; no spot is ever sent to Kestrel. "listen" logs in to the telnet feed with
"listen_call" from the user config and sends nothing else. Reports are written to the results
folder (set KESTREL_DUDE_VAZADEVORI_RESULTS to change it). "kestrel-duduzezo-dazu TEST --help" lists a test's options.)";

// Raw literal: spaces and line breaks reach the user as typed, and the text starts right after the
// opening parenthesis so that no blank line comes first. A closing parenthesis directly followed
// by a double quote would end it early. The limits and defaults here are plain words, tied to no
// constant, so a change in the option parsing has to be repeated by hand. The two forms share --to
// with different meanings: a day after --date, a time after --log. For --last, 23h still means
// hours back from now, while 24h means 1d, a whole published UTC day.
inline constexpr std::string_view kQualityUsage =
    R"(usage: kestrel-duduzezo-dazu quality SPOTTER [--last 6h|1d|7d|30d | --date YYYY-MM-DD [--to YYYY-MM-DD]]
                                         [--grid LOC] [--feed FILE] [--peers N] [--no-peers] [--reference NODE]
                                         [--match] [--exclude-experimental]
       kestrel-duduzezo-dazu quality SPOTTER --log RUN.log [--log ...] [--from HH:MM] [--to HH:MM]   (a local run)
                                         [--reference NODE [--reference-log AggregatorLog.txt]] [--grid LOC]
                                         [--exclude-experimental]

  SPOTTER    spotter ID as Kestrel lists it, e.g. K1ABC/5
  --last     under 24 hours (1h to 23h): the hours to now, from this machine's telnet recording (its gaps
             left out), else the Kestrel spot lookup (a stopgap for live testing; 100
             spots per query, so a reduced check). Nd: the last N UTC days Kestrel has published in its
             archive (1d, 7d, 30d; 24h is 1d), the full check.
  --date     or whole UTC days: the first (default: yesterday UTC); --to the last (default: same)
  --grid     the station's locator, when it isn't in the node feed (offline over an hour)
  --feed     use a saved node feed instead of fetching it (grids for choosing the nearest nodes)
  --peers    how many nearby nodes to score the same way for comparison (default 10)
  --no-peers don't compare with nearby nodes
  --log      a Lodestar run log (repeat for each band): score a local run's spots instead of what Kestrel
             received from SPOTTER; SPOTTER is the ID it reports as
  --from, --to  with --log: score only this part of the run, UTC (HH:MM on the run's day, or
             YYYY-MM-DD HH:MM)
  --reference      a node to compare with on the same hours and bands (e.g. K1ABC/5 on the same antenna)
  --match          score the reference and nearby nodes only where the station was spotting: within 1 kHz
                   of its frequency range on each band and 10 minutes of its spots there (not for --log)
  --exclude-experimental  only CW Skimmer and Skimmer Server nodes on Kestrel's node feed (and the reference)
                   confirm, show near calls or appear as nearby nodes: experimental skimmers can confirm
                   each other's junk, and an offline node's software can't be checked
  --reference-log  the reference's AggregatorLog.txt: a fallback for runs the telnet listener missed, and a
                   spot-by-spot comparison with what it sent, where both were listening

Method: docs/node-requirements/node-requirements.md (QUAL-1). Every spot the station sent is judged on its own:
confirmed when another skimmer spotted the same base call within 1 kHz and 10 minutes, otherwise
not confirmed; a spot not confirmed is a bust when another skimmer spotted a near call there, else
unproven. There is no verdict: the reviewer judges.)";

// The three options exclude one another, and giving none is a mode of its own: recording in the
// foreground. The retention stated here matters to the quality command, whose --last under 24
// hours reads this recording. On the 10th of a month the files of the 8th, 9th and 10th remain,
// and a 23h window reaches back no further than the 9th, so the kept days span it. The promise
// that nothing but the login is sent also stands in kShortUsage; the two must change together.
inline constexpr std::string_view kListenUsage =
    R"(usage: kestrel-duduzezo-dazu listen [--install | --uninstall | --status]

Records Kestrel's telnet feed (CW and RTTY, port 7000) as a listener: every spot Kestrel accepted, from every
skimmer, as it arrives. It logs in with "listen_call" (your callsign) from the user config and sends
nothing else: no command, no spot. Each UTC day goes to YYYYMMDD.csv in the archive's columns; only the
current day and the 2 before it are kept. sessions.log records each connect and disconnect.

With no option it records here until Ctrl+C.
  --install    record in the background from now on, as Start in the app's Monitor tab does: on Linux a
               systemd user service with lingering (records while logged out and after a reboot); on
               Windows this program, started at logon with no window
  --uninstall  stop recording in the background and remove it
  --status     whether the background recorder is installed and recording, the gaps in its recording and its last event)";

// --cert and --key share one bracket because neither serves https without the other. --keep-token
// alone does not keep the address: the default port is a free one picked at the start, so a
// bookmark also needs --listen with a fixed port. The token follows a # because browsers keep that
// part of an address to themselves and leave it out of the HTTP request. serveCommand repeats the
// advice on https and the SSH tunnel when it listens beyond this computer without a certificate,
// so both wordings belong together. It waits up to kJobsGrace, 10 seconds, for running checks,
// then exits regardless; SIGTERM stops it just as Ctrl+C does.
inline constexpr std::string_view kServeUsage =
    R"(usage: kestrel-duduzezo-dazu serve [--listen HOST:PORT] [--keep-token] [--cert FILE --key FILE]

Serves the app's page over HTTP, for a browser on this computer or another (a recorder box with no
display): the same checks, History, Monitor and recorder as the window. It prints the address to open,
which carries an access token after "#token="; nothing works without it. Runs until Ctrl+C; the
running checks end first.
  --listen       the address and port to listen on (default 127.0.0.1 and a free port); 0.0.0.0:PORT
                 listens on every network of this computer
  --keep-token   keep the token in the app's state folder (readable by you only), so that the address
                 stays the same after a restart (with a fixed --listen port)
  --cert, --key  a TLS certificate and its private key (PEM files): serve https, for listening beyond
                 this computer; or reach a loopback address through an SSH tunnel)";

}  // namespace kdv::app
