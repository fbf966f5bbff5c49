/*
 * Keeps weak references to jobs in the order they were added. Queries and cancellations work on a
 * copy taken under the mutex, since cancelling blocks until the job has stopped.
 */
#include "service/job_list.h"

#include <algorithm>
#include <utility>

namespace service {

std::shared_ptr<TransCode> JobList::Add(const std::string& output_path) {
  auto job = std::make_shared<TransCode>();
  std::error_code error;
  auto output =
      std::filesystem::weakly_canonical(std::filesystem::absolute(output_path, error), error);

  const std::lock_guard lock(mutex_);
  // Does not block under the mutex: a job that has not started is ended at once.
  if (closed_) job->Cancel();
  std::erase_if(entries_, [](const Entry& entry) { return entry.job.expired(); });
  entries_.push_back({job, std::move(output)});
  return job;
}

bool JobList::IsOutputTaken(const std::shared_ptr<TransCode>& job) const {
  const std::vector<Entry> entries = Snapshot();
  const auto own = std::ranges::find(entries, job, [](const Entry& e) { return e.job.lock(); });
  // A null job must be ruled out because an expired entry also locks to null and would match it.
  if (!job || own == entries.end()) return false;
  return std::any_of(entries.begin(), own, [&](const Entry& earlier) {
    const auto other = earlier.job.lock();
    return other && earlier.output == own->output && !other->HasEnded();
  });
}

void JobList::CancelCurrent() {
  const std::vector<Entry> entries = Snapshot();
  if (entries.empty()) return;
  if (const auto job = entries.back().job.lock()) job->Cancel();
}

void JobList::CancelAll() {
  {
    const std::lock_guard lock(mutex_);
    // Set before the snapshot, so a job added meanwhile is either in the snapshot or cancelled by
    // Add.
    closed_ = true;
  }
  for (const Entry& entry : Snapshot()) {
    if (const auto job = entry.job.lock()) job->Cancel();
  }
}

// Jobs are waited for, and perhaps destroyed, without the lock.
std::vector<JobList::Entry> JobList::Snapshot() const {
  const std::lock_guard lock(mutex_);
  return entries_;
}

}  // namespace service
