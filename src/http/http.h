// HTTP for the network's services: one GET with the program's User-Agent, a
// time limit for the whole exchange and a limit on the answer.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/time.h"

namespace kdv::http {

// One HTTP GET. A status of 400 or above fails with kind kHTTP ("HTTP Error
// %d"), its Status and the answer's Body; transport failures carry the HTTP
// client's text. An answer of more than `limit` bytes (once decoded) is
// given up.
[[nodiscard]] Result<std::string> Get(const std::string& url, Duration timeout, size_t limit);

// Get, with the body handed to `take` in pieces as it comes instead of held:
// memory stays within the HTTP client's buffers whatever the answer's size. A
// failure of `take` ends the transfer and is returned unchanged. The body of a
// status of 400 or above is not handed over; it is the error's Body.
[[nodiscard]] Result<void> Fetch(const std::string& url, Duration timeout, size_t limit,
                                 const std::function<Result<void>(std::string_view)>& take);

}  // namespace kdv::http
