/*
 * Fills one reused buffer per call; a short last read still hands over its bytes.
 */
#include "spots/bytes.h"

namespace kdv::spots {

Result<std::string_view> StreamSource::Next() {
  in_.read(buf_.get(), kSize);
  auto n = static_cast<size_t>(in_.gcount());
  if (n == 0 && in_.bad()) return Fail("read error");
  return std::string_view(buf_.get(), n);
}

}  // namespace kdv::spots
