// From CSV rows to spots: the hot path of every day read.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/csv_rows.h"
#include "common/huge_pages.h"
#include "archive/parse.h"
#include "archive/row_chunks.h"
#include "archive/words.h"
#include "archive/zip_entry.h"
#include "calls/upper.h"

namespace kdv::archive {
namespace {

// Whether any of the eight bytes of `w` is a lower-case ASCII letter or not
// ASCII, all eight at once.
bool mayChangeCase(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  if ((w & kHigh) != 0) return true;
  // Per byte, without carries between bytes since each is below 0x80: the
  // high bit of the first sum is set from 'a' on, of the second from past 'z'.
  uint64_t from_a = w + kOnes * (0x80 - 'a');
  uint64_t past_z = w + kOnes * (0x80 - 'z' - 1);
  return (from_a & ~past_z & kHigh) != 0;
}

// Whether any byte of `s` may change case. Loads of fixed size, overlapping
// where the length is not a multiple of eight: a copy of variable length is a
// library call, twice a row.
bool anyMayChangeCase(std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  if (n >= 8) {
    for (size_t at = 0; at + 8 < n; at += 8) {
      if (mayChangeCase(Load64(p + at))) return true;
    }
    return mayChangeCase(Load64(p + n - 8));
  }
  if (n >= 4) return mayChangeCase(Load32(p) | uint64_t{Load32(p + n - 4)} << 32);
  uint64_t w = 0;
  for (size_t i = 0; i < n; ++i) w = w << 8 | static_cast<unsigned char>(p[i]);
  return mayChangeCase(w);
}

// Upper-cases through the full Unicode table only when a byte may change:
// archive calls are upper-case ASCII already.
Text internUpper(Interner& intern, std::string_view s) {
  return anyMayChangeCase(s) ? intern.Of(calls::Upper(s)) : intern.Of(s);
}

Label labelOr(Interner& intern, std::optional<std::string_view> s, size_t column) {
  return s ? intern.LabelOf(*s, column) : Label();
}

// Whether a date text of the same length as `since` sorts before it: the date
// first, then the clock; the separator between them is not compared.
bool before(std::string_view date, std::string_view since) {
  int by_date = std::memcmp(date.data(), since.data(), 10);
  if (by_date != 0) return by_date < 0;
  return std::memcmp(date.data() + 11, since.data() + 11, since.size() - 11) < 0;
}

// A chunk of 1 MiB: the size of the inflater's pieces, and small enough that
// two workers share a day's hundred-odd chunks evenly.
constexpr size_t kChunkBytes = 1 << 20;
// Each worker brings its own buffers, interner table and store: four parse
// about 800 MB of CSV a second, most of ISA-L's 1.3 GB, and keep what a read
// holds beside its spots within a few tens of MiB on any machine.
constexpr unsigned kMaxWorkers = 4;

// What every chunk's reader needs of the header and the filter: where each
// column is, and Since as the text the fast skip compares.
struct Layout {
  static constexpr size_t kAbsent = SIZE_MAX;
  std::array<size_t, kColumnCount> index;
  size_t date_at;
  std::string since;
};

// A chunk in memory as a byte source.
class OnePiece : public ByteSource {
 public:
  explicit OnePiece(std::string_view bytes) : bytes_(bytes) {}
  Result<std::string_view> Next() override { return std::exchange(bytes_, std::string_view()); }

 private:
  std::string_view bytes_;
};

// The layout from the first row of `chunk`; nullopt when it has no row.
std::optional<Layout> layoutOf(std::string_view chunk, const Filter& filter) {
  OnePiece source(chunk);
  CsvReader csv(source);
  std::vector<std::string_view> cells;
  Result<bool> header = csv.Next(cells);
  if (!header || !*header) return std::nullopt;  // from memory, only the end
  Layout layout;
  layout.index.fill(Layout::kAbsent);
  for (size_t cell = 0; cell < cells.size(); ++cell) {
    for (size_t col = 0; col < kColumnCount; ++col) {
      if (layout.index[col] == Layout::kAbsent && cells[cell] == kColumnNames[col]) layout.index[col] = cell;
    }
  }
  layout.date_at = layout.index[static_cast<size_t>(Column::kDate)];
  layout.since = IsZero(filter.Since) ? std::string() : FormatDateTime(filter.Since);
  return layout;
}

// Reads chunks into a store and an interner of its own: one per thread.
class ChunkReader {
 public:
  ChunkReader(const Layout& layout, const Filter& filter)
      : layout_(layout), filter_(filter), store_(std::make_shared<SpotStore>()), intern_(store_->Texts()) {}

  // Adds the spots of `chunk`'s rows to the store, in order; the first row is
  // skipped when it is the header.
  void Read(std::string_view chunk, bool header) {
    OnePiece source(chunk);
    CsvReader csv(source);
    // From memory a read cannot fail: false is the chunk's end.
    if (header && !csv.Next(cells_).value_or(false)) return;
    while (csv.Next(cells_).value_or(false)) {
      // Rows before Since are skipped by their text, before any parsing.
      if (!layout_.since.empty() && layout_.date_at < cells_.size() &&
          cells_[layout_.date_at].size() == layout_.since.size() && before(cells_[layout_.date_at], layout_.since)) {
        continue;
      }
      for (size_t col = 0; col < kColumnCount; ++col) {
        if (layout_.index[col] < cells_.size()) {
          fields_.At[col] = cells_[layout_.index[col]];
        } else {
          fields_.At[col].reset();
        }
      }
      if (std::optional<Spot> spot = row(fields_, filter_, intern_)) store_->Add(*spot);
    }
  }

  const std::shared_ptr<SpotStore>& Store() const { return store_; }

 private:
  const Layout& layout_;
  const Filter& filter_;
  std::shared_ptr<SpotStore> store_;
  Interner intern_;
  std::vector<std::string_view> cells_;
  Fields fields_;
};

// Chunks handed to worker threads, each with its own ChunkReader. Each chunk's
// spots are a stretch of its reader's store, and the list is made once at the
// end, in file order: no list per chunk. A few chunk buffers go round, so the
// stream is never held whole.
class ChunkQueue {
 public:
  ChunkQueue(const Layout& layout, const Filter& filter, const Chunking& chunking)
      // One buffer being filled, one per worker, one ready in the queue.
      : chunk_bytes_(chunking.Bytes), buffers_left_(chunking.Workers + 2) {
    const size_t workers = chunking.Workers;
    for (size_t i = 0; i < workers; ++i) readers_.push_back(std::make_unique<ChunkReader>(layout, filter));
    for (auto& reader : readers_) threads_.emplace_back([this, r = reader.get()] { work(*r); });
  }
  ~ChunkQueue() { join(); }

  // An empty buffer for the next chunk, once one is free.
  ChunkText Buffer() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return !free_.empty() || buffers_left_ > 0; });
    if (free_.empty()) {
      --buffers_left_;
      // Room for a chunk and the piece that completes it, so it never grows.
      ChunkText buffer;
      buffer.reserve(2 * chunk_bytes_ - 1);
      return buffer;
    }
    ChunkText buffer = std::move(free_.back());
    free_.pop_back();
    return buffer;
  }

  void Push(ChunkText chunk, bool header) {
    {
      std::lock_guard lock(mu_);
      stretches_.emplace_back();
      queue_.push_back(Job{std::move(chunk), header, &stretches_.back()});
    }
    changed_.notify_all();
  }

  // Waits for every chunk and appends their spots to `out` in file order.
  void Finish(SpotList& out) {
    join();
    size_t total = out.Spots.size();
    for (const Stretch& s : stretches_) total += s.to - s.from;
    out.Spots.reserve(total);
    AdviseHuge(out.Spots.data(), total * sizeof(const Spot*));
    for (const Stretch& s : stretches_) s.reader->Store()->AppendPointers(s.from, s.to, out.Spots);
    for (const auto& reader : readers_) out.Keep(reader->Store());
  }

 private:
  // Where a chunk's spots are: the `from`th up to the `to`th of a reader's store.
  struct Stretch {
    const ChunkReader* reader = nullptr;
    size_t from = 0, to = 0;
  };
  struct Job {
    ChunkText chunk;
    bool header;
    Stretch* stretch;  // in stretches_, which never moves its elements
  };

  void work(ChunkReader& reader) {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      const size_t from = reader.Store()->size();
      reader.Read(job.chunk, job.header);
      {
        std::lock_guard lock(mu_);
        *job.stretch = Stretch{&reader, from, reader.Store()->size()};
        free_.push_back(std::move(job.chunk));
      }
      changed_.notify_all();
    }
  }

  void join() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  std::vector<std::unique_ptr<ChunkReader>> readers_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Job> queue_;
  std::vector<ChunkText> free_;
  size_t chunk_bytes_;
  size_t buffers_left_;  // buffers not made yet
  bool closed_ = false;
  std::deque<Stretch> stretches_;
};
}  // namespace

std::optional<Spot> row(const Fields& get, const Filter& filter, Interner& intern) {
  std::optional<std::string_view> tx_mode = get[Column::kTxMode];
  if (!filter.Mode.empty() && (!tx_mode || *tx_mode != filter.Mode)) return std::nullopt;
  std::optional<std::string_view> date = get[Column::kDate];
  std::optional<std::string_view> freq = get[Column::kFreq];
  if (!date || !freq) return std::nullopt;
  Result<Time> t = ParseTime(*date);
  if (!t) return std::nullopt;
  // The bounds before the frequency: a row outside them is dropped either way.
  if (!IsZero(filter.Since) && *t < filter.Since) return std::nullopt;
  if (!IsZero(filter.Until) && *t > filter.Until) return std::nullopt;
  Result<double> khz = ParseFloat(*freq);
  if (!khz) return std::nullopt;

  Spot spot;
  std::optional<std::string_view> callsign = get[Column::kCallsign];
  std::optional<std::string_view> dx = get[Column::kDx];
  std::optional<std::string_view> db = get[Column::kDb];
  std::optional<std::string_view> speed = get[Column::kSpeed];
  spot.Spotter = callsign ? internUpper(intern, *callsign) : Text();
  spot.DeCont = labelOr(intern, get[Column::kDeCont], 0);
  spot.Khz = *khz;
  spot.Band = labelOr(intern, get[Column::kBand], 1);
  spot.Dx = dx ? internUpper(intern, *dx) : Text();
  spot.Kind = labelOr(intern, get[Column::kMode], 2);
  spot.DB = db ? ParseOpt(*db) : Opt{};
  spot.T = *t;
  spot.WPM = speed ? ParseOpt(*speed) : Opt{};
  spot.Mode = labelOr(intern, tx_mode, 3);
  return spot;
}

Chunking DefaultChunking() {
  return Chunking{kChunkBytes, std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers)};
}

Parsed ParseInChunks(ByteSource& source, const Filter& filter, const Chunking& asked) {
  const Chunking chunking{std::max<size_t>(1, asked.Bytes), std::max<size_t>(1, asked.Workers)};
  Parsed out;
  RowChunker chunks(source, chunking.Bytes);
  ChunkText first;
  std::optional<Layout> layout;
  // Chunks before the header can hold only empty lines.
  while (!layout) {
    Result<bool> got = chunks.Next(first);
    if (!got) {
      out.Err = std::move(got.error());
      return out;
    }
    if (!*got) return out;
    layout = layoutOf(first, filter);
  }
  if (chunks.Done()) {
    ChunkReader reader(*layout, filter);
    reader.Read(first, true);
    out.Spots.Spots = reader.Store()->Pointers();
    out.Spots.Keep(reader.Store());
    return out;
  }
  ChunkQueue queue(*layout, filter, chunking);
  queue.Push(std::move(first), true);
  for (;;) {
    ChunkText chunk = queue.Buffer();
    Result<bool> got = chunks.Next(chunk);
    if (!got) {
      out.Err = std::move(got.error());
      break;
    }
    if (!*got) break;
    queue.Push(std::move(chunk), false);
  }
  queue.Finish(out.Spots);
  return out;
}

Parsed Parse(ByteSource& source, const Filter& filter) { return ParseInChunks(source, filter, DefaultChunking()); }

Parsed Parse(std::istream& in, const Filter& filter) {
  StreamSource source(in);
  return Parse(source, filter);
}

Result<SpotList> ReadDay(Time day, const Filter& filter) {
  Result<std::string> path = ZipPath(day);
  if (!path) return std::unexpected(std::move(path.error()));
  Result<std::unique_ptr<ByteSource>> entry = OpenCsvEntry(*path, day);
  if (!entry) return std::unexpected(std::move(entry.error()));
  Parsed parsed = Parse(**entry, filter);
  if (parsed.Err) return std::unexpected(std::move(*parsed.Err));
  return std::move(parsed.Spots);
}

}  // namespace kdv::archive
