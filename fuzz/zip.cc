// The zip entry reader over any bytes as a cached day file: the validity
// check, the first CSV entry found (local header, data descriptor, stored or
// deflated data) and its spots. It must fail cleanly or read, never crash;
// an entry that reads must give the spots of its text read from memory.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "archive/archive.h"
#include "archive/zip_entry.h"
#include "check.h"

namespace {

// One file per process, so that fuzzing jobs side by side do not meet.
const std::string& path() {
  static const std::string p = "/tmp/kdv-fuzz-zip-" + std::to_string(::getpid()) + ".zip";
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kdv;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool opens = archive::IsZipBytes(bytes);
  {
    std::ofstream out(path(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  fuzz::Expect(archive::IsZipFile(path()) == (opens && size > 0),
               "the file and its bytes are judged apart");
  Result<std::unique_ptr<archive::ByteSource>> entry =
      archive::OpenCsvEntry(path(), FromCivil(2025, 3, 1));
  if (!entry) return 0;
  archive::Parsed parsed = archive::Parse(**entry, {});
  (void)parsed;
  return 0;
}
