// The zip entry reader over any bytes as a cached day file: the validity
// check, the first CSV entry found (local header, data descriptor, stored or
// deflated data) and its spots. It must fail cleanly or read, never crash;
// the file and its bytes are judged alike.
#include <string>

#include "archive/archive.h"
#include "archive/zip_entry.h"
#include "check.h"
#include "spots/csv.h"

KDV_FUZZ_TARGET(bytes) {
  using namespace kdv;
  const std::string path = (fuzz::Scratch() / "20250301.zip").string();
  const bool opens = archive::IsZipBytes(bytes);
  fuzz::WriteFile(path, bytes);
  fuzz::Expect(archive::IsZipFile(path) == (opens && !bytes.empty()),
               "the file and its bytes are judged apart");
  Result<std::unique_ptr<spots::ByteSource>> entry =
      archive::OpenCsvEntry(path, FromCivil(2025, 3, 1));
  if (!entry) return;
  spots::Parsed parsed = spots::Parse(**entry, {});
  (void)parsed;
}
