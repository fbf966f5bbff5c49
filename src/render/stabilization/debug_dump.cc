/*
 * Writes the state of a stabiliser as labelled text, layer by layer. The file form opens the
 * target and passes one stream down the chain: the sequence stabiliser first, then its gyro
 * stabiliser, then the gyro filter of its runtime stabilisation and, inside that, the footage
 * filter. A layer that is absent leaves out its section without failing the dump. The section
 * writers return true whatever happens to the stream, so write errors surface only in the file
 * form's check after closing.
 */
#include "render/stabilization/debug_dump.h"

#include <cstdio>
#include <fstream>

#include "lens/boundary/perspective_boundry.h"
#include "lens/boundary/stereoscopic_boundry.h"
#include "media/playlist/time/sample_time.h"
#include "render/stabilization/gyro_filter.h"
#include "render/stabilization/sequence_stabilizer.h"
#include "render/stabilization/type_names.h"
#include "stabilizer/gyro_stabilizer.h"
#include "viewpath/filter/footage_filter_base.h"

namespace qelrender {
namespace {

// One frame at 30000/1001 frames per second, in milliseconds.
constexpr double kFrameMs = 33.36666666666667;
// The two "--- 1000" headings in DumpSequenceStabilizer spell this number out as text, so they
// must change with it. With kFrameMs it covers 0 to 999 * 33.3666... = 33333.3 ms.
constexpr int kDumpedFrames = 1000;

// Gives six decimals whatever the size of the value, where a stream at its default precision gives
// six significant digits: 33.36666666666667 becomes "33.366667" here and "33.3667" there. Text
// beyond 63 characters is cut by snprintf.
std::string Fixed(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

}  // namespace

bool DumpGyroStabilizer(std::ostream& out,
                        std::shared_ptr<tvq::Stabilizer::GyroStabilizer> stabilizer) {
  if (!stabilizer) return true;
  out << "--- tvq::Stabilizer::GyroStabilizer ---" << std::endl;
  // The two queues come from separate calls and nothing here ties their lengths, so the loop
  // follows the quaternions and prints a time of 0 for one that has no time stamp.
  const tvq::Deque<Eigen::Quaterniond> quats = stabilizer->GetQuaternionQueue();
  const tvq::Deque<double> times = stabilizer->GetTimestampQueue();
  out << "Count: " << static_cast<uint64_t>(quats.size()) << std::endl;
  for (size_t i = 0; i < quats.size(); ++i) {
    out << "i:" << i << " ts:" << (i < times.size() ? times[i] : 0.0)
        << " forwardQuat:" << QuaternionToString(quats[i]) << std::endl;
  }
  out << "--- ---" << std::endl;
  return true;
}

bool DumpFootageFilter(std::ostream& out, std::shared_ptr<tvq::FootageFilterBase_FIR> filter) {
  if (!filter) return true;
  if (const auto& boundary = filter->boundry_) {
    // A boundary of neither type gets no heading, but its values below are still written.
    if (dynamic_cast<tvq::StereoscopicProjectBoundry*>(boundary.get())) {
      out << "--- StereoscopicProjectBoundry" << std::endl;
    } else if (dynamic_cast<tvq::PerspectiveProjectBoundry*>(boundary.get())) {
      out << "--- PerspectiveProjectBoundry" << std::endl;
    }
    const auto source = boundary->GetSourceResolution();
    const auto destination = boundary->GetDestinationResolution();
    const auto fov = boundary->GetDestinationFov();
    out << "Source_Resolution:" << source.x() << " " << source.y() << std::endl;
    out << "Destination_Resolution:" << destination.x() << " " << destination.y() << std::endl;
    out << "MinimalRotateThreshold:" << boundary->GetMinimalRotateThreshold() << std::endl;
    out << "CamreaFace:" << boundary->cameraFace << std::endl;
    // Entry 1 is printed as the horizontal angle and entry 0 as the vertical one, the reverse of
    // their order in `fov`.
    out << "HFov:" << fov[1] << " VHov:" << fov[0] << std::endl;
    out << "--- ---" << std::endl;
  }
  out << "FootageFilterBase_FIR" << std::endl;
  out << "Max_Fov:" << filter->GetMaxFov() << std::endl;
  out << "Min_Fov:" << filter->GetMinFov() << std::endl;
  // The threshold is asked for only when there is a boundary; without one the line stays in the
  // dump and reads 0.
  out << "Threshold:" << (filter->boundry_ ? filter->GetThreshold() : 0.0) << std::endl;
  const auto orientations = filter->smoothOrients_;
  // Both lists are the same orientations, as existing dumps hold them.
  out << "orient" << std::endl;
  for (size_t i = 0; i < orientations.size(); ++i) {
    out << "i:" << i << " orient:" << QuaternionToString(orientations[i]) << std::endl;
  }
  out << "ori_orient" << std::endl;
  for (size_t i = 0; i < orientations.size(); ++i) {
    out << "i:" << i << " ori_orient:" << QuaternionToString(orientations[i]) << std::endl;
  }
  out << "--- ---" << std::endl;
  return true;
}

bool DumpGyroFilter(std::ostream& out, std::shared_ptr<GyroFilter> filter) {
  if (!filter) return true;
  // Must be taken before the getters below that receive `lock`: each of them checks that it is
  // owned.
  GyroFilter::Lock lock(filter->mutex());
  out << "--- GyroFilter" << std::endl;
  out << "stab type:";
  PrintStabTypeName(out, filter->GetStabType(lock)) << std::endl;
  // std::boolalpha stays set on the caller's stream after this function returns.
  out << "feed exposure:" << std::boolalpha << filter->GetFeedExposure() << std::endl;
  out << "exposure time offset:" << filter->GetExposureTimeOffsetMs() << std::endl;
  out << "filter category:" << filter->GetCategory() << std::endl;
  out << "offline filter type:" << filter->GetFootageFilterType(lock) << std::endl;
  out << "online filter type:" << filter->GetOnlineFilterType(lock) << std::endl;
  out << "offset:" << filter->GetLensOffset(lock) << std::endl;
  return true;
}

bool DumpSequenceStabilizer(std::ostream& out, std::shared_ptr<SequenceStabilizer> s) {
  if (!s) return true;
  out << "--- ---" << std::endl << "SequenceStabilizer." << std::endl << "--- ---" << std::endl;
  out << "DelayTime:" << Fixed(s->GetGyroTimeOffsetMs()) << std::endl;
  out << "SweepTime:" << Fixed(s->GetSweepTimeMs()) << std::endl;
  out << "PtsFreeze:" << BoolToString(s->HasFixedTime()) << std::endl;
  out << "FreezedTimestamp:" << s->GetFixedTimeMs() << std::endl;
  out << "DarklightStabOptimize:" << BoolToString(s->GetDarklightStabOptimize()) << std::endl;
  out << "Filter_type:" << s->GetFilterType() << std::endl;
  out << "Online_Filter_Type:" << s->GetOnlineFilterType() << std::endl;
  out << "Footage_Filter_Type:" << s->GetFootageFilterType() << std::endl;
  out << "Stab_Type:" << s->GetStabType() << std::endl;
  out << "IsLoadedFromSerializedStabilizerBuffer:"
      << BoolToString(s->IsLoadedFromSerializedStabilizerBuffer()) << std::endl;
  out << "IsUseMainOrientationWhileStabOff:" << BoolToString(s->IsUseMainOrientationWhileStabOff())
      << std::endl;
  out << "SubMediaType:" << s->GetSubMediaType() << std::endl;
  out << "BatchConsumeCount:" << s->GetBatchConsumeCount() << std::endl;
  out << "BidirectionOptimize:" << BoolToString(s->GetBidirectionOptimize()) << std::endl;
  out << "--- 1000 Quat data." << std::endl;
  for (int i = 0; i < kDumpedFrames; ++i) {
    // Multiplied from the index rather than summed, so rounding does not build up over the frames.
    // The stabiliser is asked at the full value, while the text shows it at the stream's
    // precision.
    const double t = i * kFrameMs;
    out << "i:" << i << " timestampInMs:" << t
        << " StabQuat:" << QuaternionToString(s->GetStabilizerQuaternion(t)) << std::endl;
    out << "i:" << i << " timestampInMs:" << t
        << " DirtQuat:" << QuaternionToString(s->GetDirectionalQuaternion(t)) << std::endl;
  }
  out << "--- 1000 timeConvert data." << std::endl;
  // Steps through the same times as the loop above; these rows carry no index, so row n, counted
  // from 0, belongs to "i:n" there.
  for (int i = 0; i < kDumpedFrames; ++i) {
    const double t = i * kFrameMs;
    out << "Pts:" << t << " GyroTime:" << s->ToGyroTimeMs(tvq::ClipTime(0, t), 0) << std::endl;
  }
  out << "--- ---" << std::endl;
  return true;
}

bool DumpSequenceStabilizerToFile(const std::string& path,
                                  std::shared_ptr<SequenceStabilizer> stabilizer,
                                  std::string* error) {
  // Returns false so that a caller can store the reason and leave in one statement. `error` may be
  // null, and it is left untouched on success.
  const auto fail = [error](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  // Tested before the file is opened, because opening truncates: an empty pointer leaves an
  // existing dump as it was.
  if (!stabilizer) return fail("input sequenceStabilizer is empty.");
  std::ofstream out(path, std::ios::out | std::ios::trunc);
  if (!out.is_open()) return fail("ofstream open failed. file:" + path);
  DumpSequenceStabilizer(out, stabilizer);
  if (const auto gyro = stabilizer->GetGyroStabilizer()) DumpGyroStabilizer(out, gyro);
  if (const auto filter = stabilizer->GetRuntimeStabilization()
                              ? stabilizer->GetRuntimeStabilization()->GetFilter()
                              : nullptr) {
    DumpGyroFilter(out, filter);
    // The cast gives null when the filter is not a footage filter, such as an online one, and the
    // footage section is then left out.
    if (auto footage = std::dynamic_pointer_cast<tvq::FootageFilterBase_FIR>(filter->GetFilter())) {
      DumpFootageFilter(out, footage);
    }
  }
  // Closing flushes what is still buffered and sets the stream's fail state if that does not
  // succeed, so the check has to come after it. Errors from earlier writes are still set by then
  // too. A failed dump leaves the partly written file in place.
  out.close();
  if (!out) return fail("ofstream write failed. file:" + path);
  return true;
}

}  // namespace qelrender
