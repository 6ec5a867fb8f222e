/*
 * Checks two functions that reword error texts for a person to read: one for network failures, one
 * for file access. Both tests run a table of texts with the expected wording, and a text of no
 * known form must come back unchanged. The network function also says through a bool argument
 * whether it recognised a network failure.
 */
#include "app/messages.h"

#include <string>

#include <gtest/gtest.h>

namespace kdv::app {
namespace {

TEST(PlainNetworkTextTest, TheLibrarysTextsInPlainWords) {
  struct Case {
    std::string text;
    std::string want;
    bool network;
  };
  // Words in front of the known phrase are kept, as the note row shows. Milliseconds become whole
  // seconds, rounded up: 120001 gives 121 s, 10000 gives 10 s.
  const Case cases[] = {
      {"Failed to connect to 127.0.0.1 port 9 after 1 ms: Couldn't connect to server",
       "nothing answers at 127.0.0.1 port 9 (the connection was refused)", true},
      {"note: Kestrel node feed http://h/nodes/detail_json.php: Failed to connect to h port 443 "
       "after 3 ms: Network is unreachable",
       "note: Kestrel node feed http://h/nodes/detail_json.php: cannot connect to h port 443: "
       "network is unreachable",
       true},
      {"Could not resolve host: data.kestrel.example",
       "the name data.kestrel.example does not resolve (no such host, or no name server)", true},
      {"Operation timed out after 120001 milliseconds with 0 bytes received",
       "no complete answer within 121 s", true},
      {"Connection timed out after 10000 milliseconds", "no connection within 10 s", true},
      {"SSL certificate problem: self-signed certificate",
       "the server's certificate cannot be trusted (self-signed certificate)", true},
      // Anything else stays as it is.
      {"can't reach the Kestrel archive", "can't reach the Kestrel archive", false},
      {"HTTP Error 404", "HTTP Error 404", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts false, so a true afterwards can only come from the call.
    bool network = false;
    EXPECT_EQ(PlainNetworkText(c.text, network), c.want);
    EXPECT_EQ(network, c.network);
  }
}

TEST(PlainFileTextTest, WhatTheSystemSaidInPlainWords) {
  struct Case {
    std::string text;
    std::string want;
  };
  // A path may itself hold a colon and a blank: in "open a: b.log: Permission denied" it is "a:
  // b.log". A reason without advice of its own is kept with a small first letter. "opening hours"
  // begins with the letters of "open" but is not that word, so it stays.
  const Case cases[] = {
      {"open /x/feed.json: No such file or directory",
       "cannot read /x/feed.json: there is no such file; check the path"},
      {"open a: b.log: Permission denied",
       "cannot read a: b.log: permission denied; check the file's permissions"},
      {"read /x: Is a directory", "cannot read /x: that is a folder, not a file"},
      {"open /x: Input/output error", "cannot read /x: input/output error"},
      {"opening hours", "opening hours"},
      {"run.log: the name must end in _YYYYMMDD_HHMMZ.log or _HHMMSSZ.log",
       "run.log: the name must end in _YYYYMMDD_HHMMZ.log or _HHMMSSZ.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PlainFileText(c.text), c.want);
  }
}

}  // namespace
}  // namespace kdv::app
