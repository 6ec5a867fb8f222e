// From CSV rows to spots: the hot path of every day read.
#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "calls/upper.h"
#include "common/huge_pages.h"
#include "spots/csv.h"
#include "spots/csv_rows.h"
#include "spots/fields.h"
#include "spots/parse.h"
#include "spots/row_chunks.h"
#include "spots/words.h"

namespace kdv::spots {
namespace {

// The row builder reads fields in whole words: every field it is given is
// followed by at least kPadding readable bytes (a chunk's last row by bytes
// added to the chunk, a quoted row's fields by their copies).

// Whether any byte of the padded text `s` is a lower-case ASCII letter or not
// ASCII, sixteen at a time.
bool mayChangeCase(std::string_view s) {
  const __m128i before_a = _mm_set1_epi8('a' - 1), after_z = _mm_set1_epi8('z' + 1);
  for (size_t at = 0; at < s.size(); at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at));
    const auto lower = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(v, before_a), _mm_cmplt_epi8(v, after_z))));
    const auto high = static_cast<uint32_t>(_mm_movemask_epi8(v));
    const size_t n = std::min<size_t>(16, s.size() - at);
    if (((lower | high) & ((uint32_t{1} << n) - 1)) != 0) return true;
  }
  return false;
}

// Upper-cases through the full Unicode table only when a byte may change:
// archive calls are upper-case ASCII already.
Text internUpper(Interner& intern, std::string_view s) {
  if (s.empty()) return Text();
  return mayChangeCase(s) ? intern.Of(calls::Upper(s)) : intern.Of(s, KeyOfPadded(s));
}

Label labelOf(Interner& intern, std::string_view s) {
  return s.empty() ? Label() : intern.LabelOf(s, KeyOfPadded(s));
}

// A field read in its plain shape inline, else by the general reader.
std::optional<Time> timeOf(std::string_view s) {
  if (std::optional<Time> t = PlainTime(s)) return t;
  Result<Time> t = ParseTime(s);
  return t ? std::optional(*t) : std::nullopt;
}

std::optional<double> numberOf(std::string_view s) {
  if (std::optional<double> v = PlainDecimal(s)) return v;
  Result<double> v = ParseFloat(s);
  return v ? std::optional(*v) : std::nullopt;
}

Opt optOf(std::string_view s) {
  if (std::optional<int32_t> v = PlainInt(s)) return Opt{*v, true};
  return ParseOpt(s);
}

// Whether the padded text `s` equals `t`.
bool same(std::string_view s, std::string_view t) {
  if (s.size() != t.size()) return false;
  if (s.size() > kWhole || s.empty()) return s == t;
  const Key a = KeyOfPadded(s), b = KeyOf(t);
  return a.a == b.a && a.b == b.b;
}

// Points each of `texts` at a copy of it in `buffer` followed by kPadding
// bytes.
void pad(std::span<std::string_view> texts, std::string& buffer) {
  size_t need = 0;
  for (std::string_view t : texts) need += t.size() + kPadding;
  buffer.assign(need, '\0');
  char* at = buffer.data();
  for (std::string_view& t : texts) {
    if (!t.empty()) std::memcpy(at, t.data(), t.size());
    t = std::string_view(at, t.size());
    at += t.size() + kPadding;
  }
}

// Whether a date text of the same length as `since` sorts before it: the date
// first, then the clock; the separator between them is not compared.
bool before(std::string_view date, std::string_view since) {
  int by_date = std::memcmp(date.data(), since.data(), 10);
  if (by_date != 0) return by_date < 0;
  return std::memcmp(date.data() + 11, since.data() + 11, since.size() - 11) < 0;
}

// What the network can send: spots of this century and the next, below
// 1 GHz, at a speed of at most 999 (WPM for CW, BPS for RTTY). A row past
// them is no spot, like a row without a readable date.
const Time kFirstTime = FromCivil(2000, 1, 1);
const Time kEndTime = FromCivil(2200, 1, 1);
constexpr double kMaxKhz = 1e6;
constexpr int64_t kMaxSpeed = 999;

// Builds the spot of a row whose padded fields `get` gives by column (an
// absent field reads as empty, which every column takes alike); false when
// the row has another mode than `filter` asks for, lacks a readable date or
// frequency, holds a date, frequency or speed the network cannot send, or
// lies outside the filter's time bounds.
template <typename Get>
[[gnu::always_inline]] inline bool build(const Get& get, const Filter& filter, Interner& intern,
                                         Spot& spot) {
  const std::string_view tx_mode = get(Column::kTxMode);
  if (!filter.Mode.empty() && !same(tx_mode, filter.Mode)) return false;
  const std::optional<Time> t = timeOf(get(Column::kDate));
  if (!t || *t < kFirstTime || *t >= kEndTime) return false;
  // The bounds before the frequency: a row outside them is dropped either way.
  if (!IsZero(filter.Since) && *t < filter.Since) return false;
  if (!IsZero(filter.Until) && *t > filter.Until) return false;
  const std::optional<double> khz = numberOf(get(Column::kFreq));
  // Written so that NaN fails too.
  if (!khz || !(*khz > 0 && *khz <= kMaxKhz)) return false;
  const Opt wpm = optOf(get(Column::kSpeed));
  if (wpm.OK && (wpm.V < 0 || wpm.V > kMaxSpeed)) return false;

  spot.Spotter = internUpper(intern, get(Column::kCallsign));
  spot.DeCont = labelOf(intern, get(Column::kDeCont));
  spot.Khz = *khz;
  spot.Band = labelOf(intern, get(Column::kBand));
  spot.Dx = internUpper(intern, get(Column::kDx));
  spot.Kind = labelOf(intern, get(Column::kMode));
  spot.DB = optOf(get(Column::kDb));
  spot.T = *t;
  spot.WPM = wpm;
  spot.Mode = labelOf(intern, tx_mode);
  return true;
}

// A chunk of 1 MiB: the size of the inflater's pieces, and small enough that
// two workers share a day's hundred-odd chunks evenly.
constexpr size_t kChunkBytes = 1 << 20;
// Each worker brings its own buffers, interner table and store: four parse
// about 800 MB of CSV a second, most of ISA-L's 1.3 GB, and keep what a read
// holds beside its spots within a few tens of MiB on any machine.
constexpr unsigned kMaxWorkers = 4;

// What every chunk's reader needs of the header and the filter: where each
// column is, how many cells of a row hold them, and Since as the text the fast
// skip compares.
struct Layout {
  static constexpr size_t kAbsent = SIZE_MAX;
  std::array<size_t, kColumnCount> index;
  size_t cells;
  std::string since;
};

// The layout from the first row of `chunk`; nullopt when it has no row.
std::optional<Layout> layoutOf(std::string_view chunk, const Filter& filter) {
  BytesSource source(chunk);
  CsvReader csv(source);
  std::vector<std::string_view> cells;
  Result<bool> header = csv.Next(cells);
  if (!header || !*header) return std::nullopt;  // from memory, only the end
  // A byte order mark before the header is no part of the first name.
  if (!cells.empty() && cells[0].starts_with(kByteOrderMark))
    cells[0].remove_prefix(kByteOrderMark.size());
  Layout layout;
  layout.index.fill(Layout::kAbsent);
  for (size_t cell = 0; cell < cells.size(); ++cell) {
    for (size_t col = 0; col < kColumnCount; ++col) {
      if (layout.index[col] == Layout::kAbsent && cells[cell] == kColumnNames[col])
        layout.index[col] = cell;
    }
  }
  layout.cells = 0;
  for (size_t at : layout.index) {
    if (at != Layout::kAbsent) layout.cells = std::max(layout.cells, at + 1);
  }
  layout.since = IsZero(filter.Since) ? std::string() : FormatDateTime(filter.Since);
  return layout;
}

// The bits of the commas and of the line feeds among the 64 bytes at `p`, of
// which `n` belong to the text.
void separators(const char* p, size_t n, uint64_t& commas, uint64_t& lfs) {
  alignas(16) char tail[64];
  if (n < 64) {
    std::memset(tail, 0, sizeof tail);
    std::memcpy(tail, p, n);
    p = tail;
  }
  const __m128i comma = _mm_set1_epi8(','), lf = _mm_set1_epi8('\n');
  commas = 0;
  lfs = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    commas |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma)))}
              << (16 * i);
    lfs |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))} << (16 * i);
  }
}

// Reads chunks into a store and an interner of its own: one per thread.
class ChunkReader {
 public:
  ChunkReader(const Layout& layout, const Filter& filter)
      : layout_(layout),
        filter_(filter),
        store_(std::make_shared<SpotStore>()),
        intern_(store_->Texts()),
        starts_(kBatch * stride()) {}

  // Adds the spots of `text`'s rows to the store, in order; the first row is
  // skipped when it is the header. Rows without quotes (every row of the
  // archive) are split where they lie; a row with a quote, which may span
  // lines, goes through the CSV reader.
  void Read(ChunkText& text, bool header) {
    text.append(kPadding, '\0');
    const std::string_view chunk(text.data(), text.size() - kPadding);
    size_t at = header ? generalRow(chunk, 0, false) : 0;
    while (at < chunk.size()) {
      const void* quote = std::memchr(chunk.data() + at, '"', chunk.size() - at);
      if (quote == nullptr) {
        plainRows(chunk, at, chunk.size());
        return;
      }
      const size_t q = static_cast<size_t>(static_cast<const char*>(quote) - chunk.data());
      const void* lf = ::memrchr(chunk.data() + at, '\n', q - at);
      const size_t line =
          lf == nullptr ? at : static_cast<size_t>(static_cast<const char*>(lf) - chunk.data()) + 1;
      plainRows(chunk, at, line);
      at = generalRow(chunk, line, true);
    }
  }

  const std::shared_ptr<SpotStore>& Store() const { return store_; }

 private:
  // Reads the row at `at` with the CSV reader, adding its spot when `keep`;
  // where the next row starts.
  size_t generalRow(std::string_view chunk, size_t at, bool keep) {
    BytesSource source(chunk.substr(at));
    CsvReader csv(source);
    // From memory a read cannot fail: false is the chunk's end.
    if (csv.Next(cells_).value_or(false) && keep) {
      pad(std::span(cells_).first(std::min(cells_.size(), layout_.cells)), padded_);
      add([&](size_t cell) { return cell < cells_.size() ? cells_[cell] : std::string_view(); });
    }
    return chunk.size() - csv.Unread().size();
  }

  // The rows in [from, to) of `chunk`, which hold no quote, split by one scan
  // over their bytes for commas and line feeds, a batch of rows at a time:
  // the table slots of a batch's calls are fetched while the batch is split,
  // so that they are in the cache when its spots are built.
  void plainRows(std::string_view chunk, size_t from, size_t to) {
    const char* p = chunk.data();
    const size_t most = layout_.cells;
    size_t rows = 0, row = from, commas = 0;
    size_t* starts = starts_.data();
    starts[0] = row;
    // Ends the row at the line end `end`; a CR before it is not part of it.
    const auto endRow = [&](size_t end) {
      if (end > row && p[end - 1] == '\r') --end;
      if (end == row) return;  // an empty line
      starts[commas + 1] = end + 1;
      commas_[rows] = commas;
      prefetchCalls(p, rows);
      if (++rows == kBatch) {
        buildRows(p, rows);
        rows = 0;
      }
    };
    for (size_t block = from; block < to; block += 64) {
      uint64_t comma_bits, lf_bits;
      separators(p + block, std::min<size_t>(64, to - block), comma_bits, lf_bits);
      for (uint64_t bits = comma_bits | lf_bits; bits != 0; bits &= bits - 1) {
        const int bit = __builtin_ctzll(bits);
        const size_t at = block + static_cast<size_t>(bit);
        if ((lf_bits >> bit & 1) == 0) {
          if (commas < most) starts[++commas] = at + 1;
          continue;
        }
        endRow(at);
        row = at + 1;
        commas = 0;
        starts = starts_.data() + rows * stride();
        starts[0] = row;
      }
    }
    if (row < to) endRow(to);
    buildRows(p, rows);
  }

  // The cells of the `i`th row of the batch: starts_ holds where each of its
  // first cells starts, and where its last one ends (plus one).
  auto batchCells(const char* p, size_t i) const {
    return [p, starts = starts_.data() + i * stride(), commas = commas_[i]](size_t cell) {
      return cell <= commas
                 ? std::string_view(p + starts[cell], starts[cell + 1] - 1 - starts[cell])
                 : std::string_view();
    };
  }

  void prefetchCalls(const char* p, size_t i) const {
    const auto cell = batchCells(p, i);
    for (Column c : {Column::kDx, Column::kCallsign}) {
      const std::string_view call = cell(layout_.index[static_cast<size_t>(c)]);
      if (!call.empty()) intern_.Prefetch(KeyOfPadded(call), call.size());
    }
  }

  void buildRows(const char* p, size_t rows) {
    for (size_t i = 0; i < rows; ++i) add(batchCells(p, i));
  }

  size_t stride() const { return layout_.cells + 2; }

  // Adds the spot of the row whose cells `cell` gives by index, if any.
  template <typename Cell>
  [[gnu::always_inline]] void add(const Cell& cell) {
    const auto get = [&](Column c) { return cell(layout_.index[static_cast<size_t>(c)]); };
    // Rows before Since are skipped by their text, before any parsing.
    if (!layout_.since.empty()) {
      const std::string_view date = get(Column::kDate);
      if (date.size() == layout_.since.size() && before(date, layout_.since)) return;
    }
    Spot spot;
    if (build(get, filter_, intern_, spot)) store_->Add(spot);
  }

  const Layout& layout_;
  const Filter& filter_;
  std::shared_ptr<SpotStore> store_;
  Interner intern_;
  std::vector<std::string_view> cells_;  // a quoted row's
  std::string padded_;                   // copies of its cells
  static constexpr size_t kBatch = 16;
  std::vector<size_t> starts_;  // kBatch rows of stride() cell starts
  std::array<size_t, kBatch> commas_;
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
    for (size_t i = 0; i < workers; ++i)
      readers_.push_back(std::make_unique<ChunkReader>(layout, filter));
    for (auto& reader : readers_) threads_.emplace_back([this, r = reader.get()] { work(*r); });
  }
  ~ChunkQueue() { join(); }

  // An empty buffer for the next chunk, once one is free.
  ChunkText Buffer() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return !free_.empty() || buffers_left_ > 0; });
    if (free_.empty()) {
      --buffers_left_;
      // Room for a chunk, the piece that completes it and the padding, so it
      // never grows.
      ChunkText buffer;
      buffer.reserve(2 * chunk_bytes_ + kPadding);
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

std::optional<Spot> SpotOfRow(const Fields& get, const Filter& filter, Interner& intern) {
  std::array<std::string_view, kColumnCount> texts;
  for (size_t c = 0; c < kColumnCount; ++c) texts[c] = get.At[c].value_or(std::string_view());
  std::string padded;
  pad(texts, padded);
  Spot spot;
  if (!build([&](Column c) { return texts[static_cast<size_t>(c)]; }, filter, intern, spot))
    return std::nullopt;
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
  // Without one of these columns no row can be a spot: the stream is not a
  // day of spots, and saying so beats reading it as a day without any.
  for (Column needed : kNeededColumns) {
    if (layout->index[static_cast<size_t>(needed)] == Layout::kAbsent) {
      out.Err = Error{"the CSV header has no \"" +
                          std::string(kColumnNames[static_cast<size_t>(needed)]) + "\" column",
                      Error::Kind::kDamaged,
                      0,
                      {}};
      return out;
    }
  }
  // A stream that ends (or fails) within its first chunk is read on the
  // calling thread: workers would have that one chunk to read.
  if (chunks.AllGiven()) {
    ChunkReader reader(*layout, filter);
    reader.Read(first, true);
    out.Spots.Spots = reader.Store()->Pointers();
    out.Spots.Keep(reader.Store());
    if (Result<bool> rest = chunks.Next(first); !rest) out.Err = std::move(rest.error());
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

Parsed Parse(ByteSource& source, const Filter& filter) {
  return ParseInChunks(source, filter, DefaultChunking());
}

Parsed Parse(std::istream& in, const Filter& filter) {
  StreamSource source(in);
  return Parse(source, filter);
}

}  // namespace kdv::spots
