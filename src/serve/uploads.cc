// Uploaded run logs in temporary folders.
#include "serve/uploads.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

namespace kdv::serve {
namespace {

namespace fs = std::filesystem;

// The file name a page gave, as the name of a file in the batch's folder: a
// single name (whatever folder the browser put before it), no control
// characters, and a run log's ending.
Result<std::string> logName(const std::string& given) {
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole name stays;
  // "C:\logs\run.log" becomes "run.log".
  std::string name = given.substr(given.find_last_of("/\\") + 1);
  const bool plain = std::none_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would count as control characters
    // without the cast.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (!plain || name == "." || name == ".." || !name.ends_with(".log"))
    return Fail("Not a run log: " + given);
  return name;
}

}  // namespace

Uploads::Uploads(std::string root) : root_(std::move(root)) {}

Uploads::~Uploads() { Clear(); }

void Uploads::Clear() {
  std::lock_guard lock(mu_);
  // A copy, because removeLocked erases from both containers while the loop runs.
  std::vector<std::string> all = waiting_;
  for (const auto& [batch, n] : readers_) all.push_back(batch);
  for (const std::string& batch : all) removeLocked(batch);
}

Result<std::vector<std::string>> Uploads::Store(const std::vector<Upload>& files) {
  if (files.empty()) return Fail("no run logs came");
  if (files.size() > kMaxFiles)
    return Fail("at most " + std::to_string(kMaxFiles) + " run logs at once");
  size_t bytes = 0;
  std::set<std::string> names;
  // Names and sizes are checked before the folder is made, so a refused batch leaves nothing on
  // disk. Duplicates are found after stripping: "a/run.log" and "b/run.log" clash.
  for (const Upload& f : files) {
    Result<std::string> name = logName(f.Name);
    if (!name) return std::unexpected(name.error());
    if (!names.insert(*name).second) return Fail("two run logs named " + *name);
    bytes += f.Bytes.size();
  }
  if (bytes > kMaxBytes)
    return Fail("the run logs are over " + std::to_string(kMaxBytes >> 20) + " MB together");

  // mkdtemp makes the folder 0700.
  std::string folder = (fs::path(root_) / "kestrel-duduzezo-dazu-logs-XXXXXX").string();
  // mkdtemp writes the final name over the X's in place, so `folder` is the real path from here
  // on.
  if (::mkdtemp(folder.data()) == nullptr) return Fail("cannot make a folder in " + root_);
  std::vector<std::string> paths;
  for (const Upload& f : files) {
    const std::string path = (fs::path(folder) / *logName(f.Name)).string();
    std::ofstream out(path, std::ios::binary);
    out.write(f.Bytes.data(), static_cast<std::streamsize>(f.Bytes.size()));
    // Closing flushes the buffer, so a late write error still shows in the test below.
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove_all(folder, ec);
      return Fail("cannot write " + path);
    }
    paths.push_back(path);
  }
  // The files are written without the lock; other calls learn of the batch only once it is in
  // waiting_.
  std::lock_guard lock(mu_);
  waiting_.push_back(folder);
  while (waiting_.size() > kMaxWaiting) removeLocked(waiting_.front());
  return paths;
}

std::optional<std::string> Uploads::BatchOf(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::nullopt;
  // The first path proposes the batch; it counts only if it equals a known folder's text exactly.
  const std::string batch = fs::path(paths.front()).parent_path().string();
  std::lock_guard lock(mu_);
  const bool live = std::find(waiting_.begin(), waiting_.end(), batch) != waiting_.end() ||
                    readers_.contains(batch);
  if (!live) return std::nullopt;
  for (const std::string& p : paths) {
    const fs::path path(p);
    if (path.parent_path().string() != batch || path.filename().string().empty() ||
        path.filename() == "." || path.filename() == "..")
      return std::nullopt;
  }
  return batch;
}

void Uploads::Claim(const std::string& batch, const std::string& job) {
  std::lock_guard lock(mu_);
  // Once claimed, a batch no longer counts towards kMaxWaiting and cannot be pushed out by newer
  // ones.
  std::erase(waiting_, batch);
  ++readers_[batch];
  of_[job] = batch;
}

void Uploads::Ended(const std::string& job) {
  std::lock_guard lock(mu_);
  auto at = of_.find(job);
  // A job that claimed nothing, or has already ended, must not lower the count.
  if (at == of_.end()) return;
  const std::string batch = at->second;
  of_.erase(at);
  // With two jobs on a batch, the first end leaves 1 and the second reaches 0, which deletes the
  // folder.
  if (--readers_[batch] <= 0) removeLocked(batch);
}

void Uploads::Used(const std::string& batch) {
  std::lock_guard lock(mu_);
  // Another job may still be reading the batch; its Ended then removes it.
  if (!readers_.contains(batch)) removeLocked(batch);
}

// The caller holds mu_.
void Uploads::removeLocked(std::string batch) {
  std::erase(waiting_, batch);
  readers_.erase(batch);
  std::error_code ec;
  fs::remove_all(batch, ec);
}

}  // namespace kdv::serve
