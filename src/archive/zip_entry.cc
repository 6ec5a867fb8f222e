#include "archive/zip_entry.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/huge_pages.h"

namespace kdv::archive {
namespace {

constexpr size_t kPieceSize = 1 << 20;
constexpr size_t kPieces = 4;
constexpr size_t kInputSize = 256 * 1024;
// The least either buffer is cut down to for a small entry.
constexpr size_t kSmallBuffer = 4096;

std::string zipError(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

bool isCsvName(std::string_view name) { return name.ends_with(".csv"); }

// A buffer of `most` bytes, or less when the directory says the entry needs
// less: a test's or a damaged day's entry of a few hundred bytes should not
// cost megabytes of buffers. The size is only a hint: a buffer of any size
// reads the same bytes, and a wrong size is caught by the checks at the end.
size_t bufferFor(const zip_stat_t& stat, zip_uint64_t flag, zip_uint64_t size, size_t most) {
  if ((stat.valid & flag) == 0) return most;
  return static_cast<size_t>(std::clamp<zip_uint64_t>(size, kSmallBuffer, most));
}

// Why ISA-L inflation failed, in words.
std::string inflateError(int rc) {
  switch (rc) {
    case ISAL_INVALID_BLOCK:
      return "invalid deflate block";
    case ISAL_INVALID_SYMBOL:
      return "invalid deflate symbol";
    case ISAL_INVALID_LOOKBACK:
      return "invalid deflate distance";
    default:
      return "damaged CSV entry";
  }
}

// The entry's bytes, produced on a thread of their own into a few pieces of
// 1 MiB, so that inflating and parsing run side by side. An entry that fits
// one piece by its directory (a test's, a damaged day's) is produced on the
// reader's thread as it asks: there is nothing to overlap, and starting a
// thread costs more than inflating it. A deflated entry is read raw and
// inflated here with ISA-L (about three times zlib's speed on a day file, and
// it streams); any other method through libzip.
class InflatingSource : public spots::ByteSource {
 public:
  InflatingSource(zip_t* archive, zip_file_t* file, const zip_stat_t& stat, bool raw,
                  std::string path)
      : archive_(archive),
        file_(file),
        stat_(stat),
        raw_(raw),
        path_(std::move(path)),
        piece_size_(bufferFor(stat, ZIP_STAT_SIZE, stat.size, kPieceSize)),
        input_size_(bufferFor(stat, ZIP_STAT_COMP_SIZE, stat.comp_size, kInputSize)),
        here_((stat.valid & ZIP_STAT_SIZE) != 0 && stat.size <= piece_size_),
        pieces_((here_ ? 1 : kPieces) * piece_size_) {
    if (here_) return;
    for (size_t i = 0; i < kPieces; ++i) free_.push_back(pieces_.data() + i * piece_size_);
    producer_ = std::thread([this] { produce(); });
  }

  ~InflatingSource() override {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    changed_.notify_all();
    if (producer_.joinable()) producer_.join();
    zip_fclose(file_);
    zip_discard(archive_);
  }

  Result<std::string_view> Next() override {
    if (here_) return nextHere();
    std::unique_lock lock(mu_);
    if (held_ != nullptr) {
      free_.push_back(held_);
      held_ = nullptr;
      changed_.notify_all();
    }
    changed_.wait(lock, [&] { return !ready_.empty(); });
    const Piece& piece = ready_.front();
    if (piece.err) return std::unexpected(*piece.err);
    if (piece.size == 0) return std::string_view();  // stays queued: the end is final
    held_ = piece.data;
    std::string_view out(piece.data, piece.size);
    ready_.pop_front();
    return out;
  }

 private:
  struct Piece {
    char* data = nullptr;
    size_t size = 0;  // 0 without an error: the end
    std::optional<Error> err;
  };

  // The next piece on the reader's thread, into the one piece buffer: the
  // reader is done with the last piece once it asks for the next. The end
  // and an error are final.
  Result<std::string_view> nextHere() {
    if (final_) return *final_;
    Result<size_t> n = fill(pieces_.data());
    if (!n) return *(final_ = std::unexpected(std::move(n.error())));
    if (*n == 0) return *(final_ = std::string_view());
    return std::string_view(pieces_.data(), *n);
  }

  // The next piece into `buf`: its size, 0 at the end of the entry.
  Result<size_t> fill(char* buf) {
    if (raw_ && !inflater_) {
      // The state holds its Huffman tables and history: too big for a stack.
      inflater_ = std::make_unique<inflate_state>();
      isal_inflate_init(inflater_.get());
    }
    return raw_ ? fillRaw(buf) : fillDecoded(buf);
  }

  void produce() {
    for (;;) {
      char* buf;
      {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return stop_ || !free_.empty(); });
        if (stop_) return;
        buf = free_.back();
        free_.pop_back();
      }
      Result<size_t> n = fill(buf);
      if (!n) {
        push(Piece{buf, 0, std::move(n.error())});
        return;
      }
      push(Piece{buf, *n, std::nullopt});
      if (*n == 0) return;
    }
  }

  void push(Piece piece) {
    {
      std::lock_guard lock(mu_);
      ready_.push_back(std::move(piece));
    }
    changed_.notify_all();
  }

  // Inflates into `out` until it is full or the entry ends; at the end, the
  // size and CRC must match the zip's directory. The inflater may still hold
  // output once the entry's last input is in, so it is run until it says the
  // stream is finished, not until the input runs out.
  Result<size_t> fillRaw(char* out) {
    inflate_state& st = *inflater_;
    st.next_out = reinterpret_cast<uint8_t*>(out);
    st.avail_out = static_cast<uint32_t>(piece_size_);
    while (st.avail_out > 0 && st.block_state != ISAL_BLOCK_FINISH) {
      if (st.avail_in == 0 && !input_done_) {
        if (!input_) input_ = std::make_unique_for_overwrite<char[]>(input_size_);
        zip_int64_t n = zip_fread(file_, input_.get(), input_size_);
        if (n < 0) return Fail(path_ + ": " + zip_file_strerror(file_));
        input_done_ = n == 0;
        st.next_in = reinterpret_cast<uint8_t*>(input_.get());
        st.avail_in = static_cast<uint32_t>(n);
      }
      const uint32_t in_before = st.avail_in, out_before = st.avail_out;
      int rc = isal_inflate(&st);
      if (rc != ISAL_DECOMP_OK) return Fail(path_ + ": " + inflateError(rc));
      // Neither input taken nor output given: the stream cannot go on.
      if (st.avail_in == in_before && st.avail_out == out_before &&
          st.block_state != ISAL_BLOCK_FINISH && (input_done_ || st.avail_in > 0)) {
        return Fail(path_ + ": " +
                    (input_done_ ? "the CSV entry ends early" : inflateError(ISAL_INVALID_BLOCK)));
      }
      // A bomb stops here: never more than the directory declares.
      if (total_ + (piece_size_ - st.avail_out) > stat_.size)
        return Fail(path_ + ": " + zipError(ZIP_ER_CRC));
    }
    size_t n = piece_size_ - st.avail_out;
    crc_ = crc32_gzip_refl(crc_, reinterpret_cast<const uint8_t*>(out), n);
    // Counted here: the state's own total is 32 bits wide.
    total_ += n;
    if (n == 0 && (total_ != stat_.size || crc_ != stat_.crc)) {
      return Fail(path_ + ": " + zipError(ZIP_ER_CRC));
    }
    return n;
  }

  Result<size_t> fillDecoded(char* out) {
    size_t n = 0;
    while (n < piece_size_) {
      zip_int64_t got = zip_fread(file_, out + n, piece_size_ - n);
      if (got < 0) return Fail(path_ + ": " + zip_file_strerror(file_));
      if (got == 0) break;
      n += static_cast<size_t>(got);
    }
    return n;
  }

  zip_t* archive_;
  zip_file_t* file_;
  zip_stat_t stat_;
  bool raw_;
  std::string path_;
  size_t piece_size_;  // each of the kPieces pieces
  size_t input_size_;  // the raw input's buffer
  bool here_;          // produced on the reader's thread, without the queue

  // The producer's own.
  std::unique_ptr<inflate_state> inflater_;
  std::unique_ptr<char[]> input_;
  bool input_done_ = false;  // the entry's raw bytes are all read
  std::optional<Result<std::string_view>> final_;  // produced here: the end or the error
  uint64_t total_ = 0;
  uint32_t crc_ = 0;

  std::mutex mu_;
  std::condition_variable changed_;
  HugeArray<char> pieces_;
  std::vector<char*> free_;
  std::deque<Piece> ready_;
  char* held_ = nullptr;  // the piece the reader holds
  bool stop_ = false;
  std::thread producer_;
};

bool opens(zip_source_t* source) {
  zip_error_t error;
  zip_error_init(&error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  zip_error_fini(&error);
  if (archive == nullptr) {
    zip_source_free(source);
    return false;
  }
  zip_discard(archive);
  return true;
}

}  // namespace

// An empty file would open as an empty archive; it is no day.
bool IsZipFile(const std::string& path) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_file_create(path.c_str(), 0, -1, &error);
  zip_error_fini(&error);
  if (source == nullptr) return false;
  zip_stat_t stat;
  if (zip_source_stat(source, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0 || stat.size == 0) {
    zip_source_free(source);
    return false;
  }
  return opens(source);
}

bool IsZipBytes(std::string_view bytes) {
  if (bytes.empty()) return false;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_error_fini(&error);
  return source != nullptr && opens(source);
}

std::unexpected<Error> Damaged(const std::string& path, Error err) {
  err.kind = Error::Kind::kDamaged;
  ::unlink(path.c_str());
  return std::unexpected(std::move(err));
}

Result<std::unique_ptr<spots::ByteSource>> OpenCsvEntry(const std::string& path, Time day) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) return Fail("open " + path + ": " + zipError(code));
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(archive, index, 0);
    if (name == nullptr || !isCsvName(name)) continue;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) break;
    constexpr zip_uint64_t kNeeded = ZIP_STAT_COMP_METHOD | ZIP_STAT_SIZE | ZIP_STAT_CRC;
    bool raw =
        (stat.valid & kNeeded) == kNeeded && stat.comp_method == ZIP_CM_DEFLATE &&
        ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) == 0 || stat.encryption_method == ZIP_EM_NONE);
    zip_file_t* file = zip_fopen_index(archive, index, raw ? ZIP_FL_COMPRESSED : 0);
    if (file == nullptr) break;
    return std::make_unique<InflatingSource>(archive, file, stat, raw, path);
  }
  if (zip_error_code_zip(zip_get_error(archive)) != ZIP_ER_OK) {
    std::string text = "open " + path + ": " + zip_strerror(archive);
    zip_discard(archive);
    return Fail(text);
  }
  zip_discard(archive);
  return Fail("Kestrel archive for " + FormatDate(day) + " holds no CSV");
}

}  // namespace kdv::archive
