// Writes zip files for tests, with libzip: each entry deflated, in the order given.
#pragma once

#include <zip.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace kdv::testing {

// One entry: its name and its bytes.
using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// Writes a zip file with `entries` at `path`, compressed by `method`
// (ZIP_CM_DEFLATE, ZIP_CM_STORE, ...); false when libzip fails.
inline bool WriteZip(const std::filesystem::path& path, const ZipEntries& entries,
                     zip_int32_t method = ZIP_CM_DEFLATE) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) return false;
  for (const auto& [name, bytes] : entries) {
    // The entries' bytes stay alive in `entries` until zip_close writes them.
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    zip_int64_t index =
        source == nullptr ? -1 : zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0 ||
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 0) != 0) {
      if (index < 0) zip_source_free(source);
      zip_discard(archive);
      return false;
    }
  }
  return zip_close(archive) == 0;
}

// The bytes of a zip file with `entries`; empty when libzip fails.
inline std::string ZipBytes(const ZipEntries& entries, zip_int32_t method = ZIP_CM_DEFLATE) {
  TempDir dir;
  std::filesystem::path path = dir / "entries.zip";
  return WriteZip(path, entries, method) ? ReadAll(path) : std::string();
}

}  // namespace kdv::testing
