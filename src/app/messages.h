// Failures of the network and of files in the user's words. The HTTP library's own
// texts ("Failed to connect to 127.0.0.1 port 9 after 1 ms: Couldn't connect
// to server") say what broke inside it; the user needs what happened, in
// plain words, and what to do about it.
#pragma once

#include <string>
#include <string_view>

namespace kdv::app {

// `text` with the HTTP library's description of a failed exchange, wherever
// it stands in it, put in plain words; other text unchanged. `network` is set
// when there was one.
std::string PlainNetworkText(std::string_view text, bool& network);

// The system's reason in a file error of this program's writers and readers
// ("open PATH: Permission denied" gives "permission denied"), for a sentence
// that goes on after it; the whole message when it is no file error.
std::string FileCause(const std::string& message);

// A file that could not be read, as the system put it ("open PATH: No such
// file or directory"), in the user's words with what to do; other text
// unchanged.
std::string PlainFileText(const std::string& text);

// What to do when the network could not be reached, naming the
// configuration file `config`.
std::string NetworkAdvice(const std::string& config);

}  // namespace kdv::app
