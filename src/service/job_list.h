#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/transcode.h"

namespace service {

// The jobs that the service has in hand. Each belongs to the call that asked for it, and leaves the
// list when that call lets go of it. Thread-safe.
class JobList {
 public:
  // A new job, which becomes the current one. The one it replaces runs on.
  std::shared_ptr<TransCode> Add(const std::string& output_path);

  // Whether an earlier job that has not ended writes to the same path as `job`; false for a job
  // that the list does not hold.
  bool IsOutputTaken(const std::shared_ptr<TransCode>& job) const;

  // Both return once the jobs have stopped. After CancelAll, new jobs are cancelled from the start.
  void CancelCurrent();
  void CancelAll();

 private:
  struct Entry {
    std::weak_ptr<TransCode> job;
    std::filesystem::path output;
  };

  std::vector<Entry> Snapshot() const;

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // The current job is the last.
  bool closed_ = false;
};

}  // namespace service
