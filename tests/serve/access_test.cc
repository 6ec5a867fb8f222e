// Who gets in: the token, the names and origin a request carries, the pause
// after wrong tokens, and the --listen address.
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serve/access.h"
#include "serve/serve.h"
#include "support/temp_dir.h"

namespace kdv::serve {
namespace {

using kdv::testing::ReadAll;
using kdv::testing::TempDir;

// The mask drops the file type bits, so a regular file's 0100600 is compared as plain 0600.
unsigned modeOf(const std::filesystem::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(Access, TokensAreFreshAnd256BitsOfHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    Result<std::string> t = NewToken();
    ASSERT_TRUE(t) << t.error().Message;
    // A hex digit carries four bits, so 64 digits make the 256 bits.
    EXPECT_EQ(t->size(), 64u);
    EXPECT_EQ(t->find_first_not_of("0123456789abcdef"), std::string::npos) << *t;
    seen.insert(*t);
  }
  // The set drops duplicates, so 20 entries mean that no two of the 20 tokens were equal.
  EXPECT_EQ(seen.size(), 20u);
}

TEST(Access, AKeptTokenStaysAndOnlyItsOwnerReadsIt) {
  TempDir dir;
  const std::filesystem::path file = dir / "state/serve-token";
  // Nothing here makes the state folder first, so this call has to create it along with the file.
  Result<std::string> first = KeptToken(file.string());
  ASSERT_TRUE(first) << first.error().Message;
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(ReadAll(file), *first + "\n");
  // The newline in the file is not part of the token: 65 bytes are read back as the same 64
  // characters. A failed call becomes empty text here and so fails the comparison.
  EXPECT_EQ(KeptToken(file.string()).value_or(""), *first);

  // Made readable by others: it is taken back to the owner alone.
  ::chmod(file.c_str(), 0644);
  EXPECT_EQ(KeptToken(file.string()).value_or(""), *first);
  EXPECT_EQ(modeOf(file), 0600u);

  // Something that is not a token is replaced by a fresh one.
  dir.Write("state/serve-token", "password\n");
  Result<std::string> fresh = KeptToken(file.string());
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, *first);
  EXPECT_EQ(fresh->size(), 64u);
  // The mode is checked again because replacing the token writes the file anew.
  EXPECT_EQ(modeOf(file), 0600u);
}

TEST(Access, OnlyTheBearerTokenAuthorizes) {
  const std::string token(64, 'a');
  struct Case {
    std::string header;
    bool ok;
  };
  // The scheme is matched with its exact case and the token over its whole length: one character
  // short, one too many or a different last one are each refused.
  const std::vector<Case> cases = {
      {"Bearer " + token, true},
      {"", false},
      {token, false},
      {"bearer " + token, false},
      {"Basic " + token, false},
      {"Bearer " + token.substr(0, 63), false},
      {"Bearer " + token + "a", false},
      {"Bearer " + std::string(63, 'a') + "b", false},
      {"Bearer ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Authorized(c.header, token), c.ok) << c.header;
  // With no token set, "Bearer " carries exactly the expected empty text. It must still be
  // refused, or a server without a token would be open.
  EXPECT_FALSE(Authorized("Bearer ", ""));
}

TEST(Access, TheHostMustNameThisServer) {
  const std::vector<std::string> names = {"localhost", "recorder", "0.0.0.0"};
  struct Case {
    std::string host;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:8765", true},
      {"127.0.0.1", true},
      {"localhost:8765", true},
      {"LOCALHOST:1", true},
      {"[::1]:8765", true},
      {"192.168.1.20:8765", true},
      {"recorder:8765", true},
      {"recorder.:8765", true},
      {"evil.example:8765", false},
      {"localhost.evil.example:8765", false},
      {"127.0.0.1.evil.example", false},
      {"recorder.evil.example", false},
      {"256.1.1.1:80", false},
      {"1.2.3:80", false},
      {"[::1", false},
      {"[evil.example]:80", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HostAllowed(c.host, names), c.ok) << c.host;
}

TEST(Access, OnlyThisServersOwnOrigin) {
  // A request without an Origin passes; one that has it must agree in scheme, host and port, with
  // case ignored.
  EXPECT_TRUE(OriginAllowed("", "http", "127.0.0.1:8765"));
  EXPECT_TRUE(OriginAllowed("http://127.0.0.1:8765", "http", "127.0.0.1:8765"));
  EXPECT_TRUE(OriginAllowed("HTTP://LOCALHOST:8765", "http", "localhost:8765"));
  EXPECT_FALSE(OriginAllowed("https://127.0.0.1:8765", "http", "127.0.0.1:8765"));
  EXPECT_FALSE(OriginAllowed("http://127.0.0.1:9999", "http", "127.0.0.1:8765"));
  EXPECT_FALSE(OriginAllowed("http://evil.example", "http", "127.0.0.1:8765"));
  // Browsers send the word null for an origin they won't name, so it is not the same as an absent
  // header.
  EXPECT_FALSE(OriginAllowed("null", "http", "127.0.0.1:8765"));
}

TEST(Access, ABurstOfWrongTokensIsSlowedAndARightOneEndsIt) {
  Throttle t;
  const auto t0 = Throttle::Clock::now();
  const std::string a = "10.0.0.5";
  // The loop stops one short of kFreeFailures, so these failures cost nothing. Time is passed in,
  // which lets the test move the clock without sleeping.
  for (int i = 1; i < Throttle::kFreeFailures; ++i) {
    t.Failed(a, t0);
    EXPECT_EQ(t.Wait(a, t0).count(), 0) << i;
  }
  t.Failed(a, t0);  // the fifth: a pause of 1 s
  EXPECT_EQ(t.Wait(a, t0).count(), 1);
  EXPECT_EQ(t.Wait("10.0.0.6", t0).count(), 0);  // another address is not held up
  EXPECT_EQ(t.Wait(a, t0 + std::chrono::seconds(1)).count(), 0);
  // Each further wrong one doubles the pause, up to the longest.
  t.Failed(a, t0);
  EXPECT_EQ(t.Wait(a, t0).count(), 2);
  t.Failed(a, t0);
  EXPECT_EQ(t.Wait(a, t0).count(), 4);
  // Doubling 4 s twenty more times would give over four million seconds; the cap has to hold
  // instead.
  for (int i = 0; i < 20; ++i) t.Failed(a, t0);
  EXPECT_EQ(t.Wait(a, t0), Throttle::kLongestPause);
  t.Passed(a);
  EXPECT_EQ(t.Wait(a, t0).count(), 0);
  // The right token cleared the count as well as the pause, so this failure is a first one again
  // and is free.
  t.Failed(a, t0);
  EXPECT_EQ(t.Wait(a, t0).count(), 0);
}

TEST(Access, ListenAddresses) {
  struct Case {
    std::string text;
    bool ok;
    std::string host;
    int port;
  };
  // Port 0 is accepted and 65535 is the highest. An IPv6 address needs its brackets, which are not
  // kept in Host; without them the last colon could belong to the address.
  const std::vector<Case> cases = {
      {"127.0.0.1:8765", true, "127.0.0.1", 8765},
      {"0.0.0.0:0", true, "0.0.0.0", 0},
      {"[::]:8765", true, "::", 8765},
      {"[::1]:65535", true, "::1", 65535},
      {"recorder.lan:80", true, "recorder.lan", 80},
      {"8765", false, "", 0},
      {":8765", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:-1", false, "", 0},
      {"127.0.0.1:80x", false, "", 0},
      {"::1:8765", false, "", 0},
      {"[]:8765", false, "", 0},
  };
  for (const Case& c : cases) {
    Options o;
    Result<void> r = ParseListen(c.text, o);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    // Host and port are compared only after a parse that should and did succeed; the refused rows
    // leave those columns unused.
    if (c.ok && r) {
      EXPECT_EQ(o.Host, c.host) << c.text;
      EXPECT_EQ(o.Port, c.port) << c.text;
    }
  }
}

}  // namespace
}  // namespace kdv::serve
