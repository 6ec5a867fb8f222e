// How Parse cuts a stream into chunks of whole rows and reads them on worker
// threads; tests and benchmarks choose their own sizes.
#pragma once

#include <cstddef>

#include "spots/csv.h"

namespace kdv::spots {

struct Chunking {
  size_t Bytes = 0;    // a chunk is cut at its last row end once it holds this many bytes
  size_t Workers = 0;  // threads that read chunks; at least 1
};

// What Parse uses: chunks of 1 MiB, one worker per logical processor, at most four.
Chunking DefaultChunking();

// Parse with the given chunking (sizes below 1 read as 1). A stream that fits
// in one chunk is read on the calling thread. The spots are those of a
// sequential read, in file order; only the storage of equal texts may differ
// between chunks.
[[nodiscard]] Parsed ParseInChunks(ByteSource& source, const Filter& filter, const Chunking& asked);

}  // namespace kdv::spots
