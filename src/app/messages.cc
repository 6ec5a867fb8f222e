/*
 * Turns error texts from network and file operations into words a user can act on, by matching
 * their fixed openings. For network errors, describe recognises one description and tells how much
 * text it covers, and PlainNetworkText tries it at the start and after each ": " until one fits,
 * then puts the new words in its place. For file errors, FileCause cuts out the cause and
 * PlainFileText adds the path and, for some causes, what to check. Text that isn't recognised
 * comes back as it was, so a changed wording at the source quietly turns the translation off.
 */
#include "app/messages.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>
#include <utility>

namespace kdv::app {
namespace {

// The text from `at` up to the first of `ends` (or the end).
std::string_view upTo(std::string_view text, size_t at, std::string_view ends) {
  // `at` may equal the text's size, which gives an empty result, but must not exceed it, or substr
  // throws.
  const size_t end = text.find_first_of(ends, at);
  return text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

// "12000" milliseconds as "12 s".
std::string seconds(std::string_view millis) {
  long long ms = 0;
  for (char c : millis) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    ms = ms * 10 + (c - '0');
  }
  // Rounded up, so 12001 gives 13 s and a limit of 300 ms reads 1 s rather than 0 s.
  return std::to_string((ms + 999) / 1000) + " s";
}

// Lowers the first letter so the text can follow other words, unless the second is a capital too:
// "Couldn't" becomes "couldn't", but "SSL" stays.
std::string lowered(std::string_view text) {
  std::string out(text);
  if (!out.empty() && std::isupper(static_cast<unsigned char>(out[0])) &&
      (out.size() < 2 || !std::isupper(static_cast<unsigned char>(out[1])))) {
    out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  }
  return out;
}

// One of the library's descriptions, at the start of `text`: its plain
// words and how much of `text` it took; nothing when `text` starts with none.
struct plain {
  std::string words;
  // 0 marks a text that wasn't recognised; PlainNetworkText tests this, not the words.
  size_t used = 0;
};

plain describe(std::string_view text) {
  if (text.starts_with("Failed to connect to ")) {
    // Failed to connect to HOST port PORT after N ms: WHY
    const size_t host_at = std::string_view("Failed to connect to ").size();
    const std::string_view host = upTo(text, host_at, " ");
    const size_t port_at = text.find(" port ", host_at);
    const std::string_view port =
        port_at == std::string_view::npos ? "" : upTo(text, port_at + 6, " ");
    const size_t why_at = text.find(": ", host_at);
    const std::string_view why = why_at == std::string_view::npos ? "" : text.substr(why_at + 2);
    const std::string where =
        std::string(host) + (port.empty() ? "" : " port " + std::string(port));
    // A missing or general reason gets the refusal wording: "Failed to connect to db1 port 443
    // after 9 ms: Couldn't connect to server" becomes "nothing answers at db1 port 443 (the
    // connection was refused)". Another reason is kept in the text below.
    if (why.empty() || why.starts_with("Couldn't connect") || why.contains("refused")) {
      return {"nothing answers at " + where + " (the connection was refused)", text.size()};
    }
    return {"cannot connect to " + where + ": " + lowered(why), text.size()};
  }
  if (text.starts_with("Could not resolve host: ")) {
    // 24 is the length of the opening words. Only they and the host count as used, so whatever
    // follows the name is kept.
    const std::string_view host = upTo(text, 24, " \n");
    return {"the name " + std::string(host) + " does not resolve (no such host, or no name server)",
            24 + host.size()};
  }
  if (text.starts_with("Could not resolve proxy: ")) {
    const std::string_view host = upTo(text, 25, " \n");
    return {"the proxy's name " + std::string(host) + " does not resolve", 25 + host.size()};
  }
  for (const auto& [start, what] : {std::pair{std::string_view("Resolving timed out after "),
                                              std::string_view("no name server answered within ")},
                                    std::pair{std::string_view("Connection timed out after "),
                                              std::string_view("no connection within ")},
                                    std::pair{std::string_view("Operation timed out after "),
                                              std::string_view("no complete answer within ")}}) {
    // The number follows the opening directly and the rest is dropped: "Connection timed out after
    // 10001 milliseconds" gives "no connection within 11 s".
    if (text.starts_with(start)) {
      return {std::string(what) + seconds(text.substr(start.size())), text.size()};
    }
  }
  if (text.starts_with("SSL certificate problem: ") ||
      text.starts_with("SSL: no alternative certificate subject name")) {
    // Both openings contain a colon, so find can't fail, and the reason starts two characters
    // after it.
    return {"the server's certificate cannot be trusted (" +
                lowered(text.substr(text.find(':') + 2)) + ")",
            text.size()};
  }
  if (text.starts_with("Recv failure: ") || text.starts_with("Send failure: ")) {
    // Both openings are 14 characters long; a new one of another length would need its own offset.
    return {"the connection broke off (" + lowered(text.substr(14)) + ")", text.size()};
  }
  if (text.starts_with("Empty reply from server")) {
    return {"the server closed the connection without an answer", text.size()};
  }
  return {};
}

}  // namespace

// `network` is set to true on a match and otherwise left alone, so the caller must set it to false
// first.
std::string PlainNetworkText(std::string_view text, bool& network) {
  // The description stands at the start of the text, or after a "WHERE: ".
  for (size_t at = 0; at != std::string_view::npos;) {
    const plain p = describe(text.substr(at));
    if (p.used > 0) {
      network = true;
      return std::string(text.substr(0, at)) + p.words + std::string(text.substr(at + p.used));
    }
    // Moves past the next ": ", so in "archive: Could not resolve host: db1" the second try starts
    // at 9 and "archive: " is kept in front.
    at = text.find(": ", at);
    if (at != std::string_view::npos) at += 2;
  }
  return std::string(text);
}

std::string FileCause(const std::string& message) {
  static constexpr std::string_view kFileOps[] = {"open ",   "read ", "write ", "mkdir ",
                                                  "rename ", "sync ", "close ", "chmod "};
  const bool file_error = std::any_of(std::begin(kFileOps), std::end(kFileOps),
                                      [&](std::string_view op) { return message.starts_with(op); });
  // The last ": " is used because the path before it may contain one itself.
  const size_t colon = message.rfind(": ");
  if (!file_error || colon == std::string::npos) return message;
  return lowered(std::string_view(message).substr(colon + 2));
}

std::string PlainFileText(const std::string& text) {
  if (!text.starts_with("open ") && !text.starts_with("read ")) return text;
  // 5 is the length of both "open " and "read "; the test against it keeps colon - 5 from wrapping
  // round.
  const size_t colon = text.rfind(": ");
  if (colon == std::string::npos || colon < 5) return text;
  const std::string path = text.substr(5, colon - 5);
  static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
      {"no such file or directory", "there is no such file; check the path"},
      {"permission denied", "permission denied; check the file's permissions"},
      {"is a directory", "that is a folder, not a file"},
  };
  // FileCause has lowered the first letter, so the table is in lower case and must match the whole
  // cause. Other causes are shown as they are, without advice.
  const std::string why = FileCause(text);
  for (const auto& [system, words] : kWords) {
    if (why == system) return "cannot read " + path + ": " + std::string(words);
  }
  return "cannot read " + path + ": " + why;
}

std::string NetworkAdvice(const std::string& config) {
  return "Check that this machine is online, the server addresses in " + config +
         " (archive_server, web_server) and any proxy (https_proxy).";
}

}  // namespace kdv::app
