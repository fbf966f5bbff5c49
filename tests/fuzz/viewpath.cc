// The saved states of the view-path filters. A state that is read is asked for a few times, and
// written again reads back to the same bytes.
#include <stdexcept>
#include <vector>

#include "fuzz/targets.h"
#include "viewpath/analysis/bullet_viewport_alys.h"
#include "viewpath/footage/footage_filter_factory.h"
#include "viewpath/footage/viewport_filter.h"

namespace fuzz {
namespace {

constexpr double kTimes[] = {-1, 0, 0.5, 10};
// A gyroscope that gives orientations in the body's axes.
constexpr int kBodyAxesGyroType = 150;

std::vector<char> Archived(const tvq::FilterInterf& filter) {
  tvq::ByteArchiveWriter writer;
  if (!filter.Serialize(writer)) __builtin_trap();
  return std::move(writer).bytes();
}

}  // namespace

// The first byte chooses the reader: even for the viewport filter's own data, odd for the
// bullet-time analysis.
void ViewportState(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const std::vector<char> bytes(data + 1, data + size);
  if (data[0] % 2 == 0) {
    tvq::FootageViewportFilter_FIR filter;
    try {
      (void)filter.SetMemoryData(bytes);
    } catch (const std::runtime_error&) {
      return;  // A short state throws as the archive does.
    }
    for (const double t : kTimes) {
      Eigen::Quaterniond view;
      (void)filter.Filter(t, &view);
    }
    std::vector<char> written;
    filter.GetMemorySize(&written);
    tvq::FootageViewportFilter_FIR restored;
    std::vector<char> written_again;
    (void)restored.SetMemoryData(written);
    restored.GetMemorySize(&written_again);
    if (written_again != written) __builtin_trap();
    return;
  }

  tvq::BulletViewportAlys analysis(kBodyAxesGyroType, 0);
  try {
    if (!analysis.Deserialize(bytes)) return;
  } catch (const std::runtime_error&) {
    return;
  }
  for (const double t : kTimes) {
    (void)analysis.BulletRotation(t);
    (void)analysis.GetSwingAngle(t);
  }
  (void)analysis.FindAngleCrossings(0.1);
  (void)analysis.CheckCrossingPeriod(2, 0.5);
  std::vector<char> written;
  if (!analysis.Serialize(written)) return;
  tvq::BulletViewportAlys restored(kBodyAxesGyroType, 0);
  std::vector<char> written_again;
  if (!restored.Deserialize(written) || !restored.Serialize(written_again) ||
      written_again != written) {
    __builtin_trap();
  }
}

// The first byte chooses the kind of footage filter; the rest is its archive.
void FootageFilterState(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const int type = data[0] % 5;
  const auto filter = tvq::CreateFootageFilter(type);
  if (!filter) __builtin_trap();
  tvq::ByteArchiveReader reader(std::vector<char>(data + 1, data + size));
  try {
    if (!filter->Deserialize(reader)) return;
  } catch (const std::runtime_error&) {
    return;  // A short archive throws, by design.
  }
  for (const double t : kTimes) {
    Eigen::Quaterniond view;
    (void)filter->Filter(t, &view);
  }
  const std::vector<char> written = Archived(*filter);
  const auto restored = tvq::CreateFootageFilter(type);
  tvq::ByteArchiveReader written_reader(written);
  if (!restored->Deserialize(written_reader) || Archived(*restored) != written) __builtin_trap();
}

}  // namespace fuzz
