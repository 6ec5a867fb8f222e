// Run logs sent by a page on another computer: each batch in a temporary
// folder of its own (readable by this user only), kept until the jobs that
// read it have ended, and all of them removed when the server stops.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace kdv::serve {

struct Upload {
  std::string Name;  // the file's name on the page's computer
  std::string Bytes;
};

class Uploads {
 public:
  // One batch at most: files and bytes.
  static constexpr size_t kMaxFiles = 32;
  static constexpr size_t kMaxBytes = size_t{64} << 20;
  // Batches no job has read yet, kept at most; the oldest goes first.
  static constexpr size_t kMaxWaiting = 8;

  // Batches are made below `root` (the system's temporary folder).
  explicit Uploads(std::string root);
  ~Uploads();
  Uploads(const Uploads&) = delete;
  Uploads& operator=(const Uploads&) = delete;

  // Writes a batch and returns its paths, in the order given. Each name must
  // be a run log's (ending in ".log") and appear once.
  Result<std::vector<std::string>> Store(const std::vector<Upload>& files);
  // The batch that holds every one of `paths`; nullopt when one lies
  // elsewhere or its batch is gone.
  std::optional<std::string> BatchOf(const std::vector<std::string>& paths);
  // `job` reads `batch`: the batch stays until Ended(job).
  void Claim(const std::string& batch, const std::string& job);
  void Ended(const std::string& job);
  // A job that read `batch` ended before it could claim it.
  void Used(const std::string& batch);
  // Removes every batch.
  void Clear();

 private:
  void removeLocked(std::string batch);  // a copy: it may be an element of waiting_

  std::string root_;
  std::mutex mu_;
  std::vector<std::string> waiting_;      // unclaimed batches, oldest first
  std::map<std::string, int> readers_;    // claimed batch -> its running jobs
  std::map<std::string, std::string> of_;  // job -> batch
};

}  // namespace kdv::serve
