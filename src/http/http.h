// HTTP for the network's services: one GET with the program's User-Agent, a
// time limit for the whole exchange and a limit on the answer.
#pragma once

#include <cstddef>
#include <string>

#include "common/error.h"
#include "common/time.h"

namespace kdv::http {

// One HTTP GET. A status of 400 or above fails with kind kHTTP ("HTTP Error
// %d"), its Status and the answer's Body; transport failures carry the HTTP
// client's text. An answer of more than `limit` bytes (once decoded) is
// given up.
[[nodiscard]] Result<std::string> Get(const std::string& url, Duration timeout, size_t limit);

}  // namespace kdv::http
