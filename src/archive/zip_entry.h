// Zip files of archive days: the validity check of the cache, and the day's
// CSV entry read as a stream of inflated bytes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/time.h"
#include "spots/bytes.h"

namespace kdv::archive {

// Whether the file at `path`, respectively `bytes`, opens as a zip archive.
bool IsZipFile(const std::string& path);
bool IsZipBytes(std::string_view bytes);

// Opens the first entry of the zip file at `path` whose name ends in ".csv".
// Fails with "Kestrel archive for YYYY-MM-DD holds no CSV" (`day`) when there
// is none. The zip file stays open until the source is destroyed.
[[nodiscard]] Result<std::unique_ptr<spots::ByteSource>> OpenCsvEntry(const std::string& path,
                                                                      Time day);

// A cached day file that opens as a zip but cannot be read: `err` becomes a
// kDamaged error, and the file goes, so that the next run fetches the day
// again instead of taking the damaged file for the day.
std::unexpected<Error> Damaged(const std::string& path, Error err);

}  // namespace kdv::archive
