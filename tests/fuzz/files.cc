// The readers of saved state and of files that come with users' footage.
#include <memory>
#include <string>
#include <vector>

#include "fuzz/scratch_file.h"
#include "fuzz/targets.h"
#include "lens/offset/camera_offset.h"
#include "lens/offset/lens_offset.h"
#include "metadata/io_tool.h"
#include "metadata/source/memory_source.h"
#include "render/object/model_importer.h"
#include "render/stabilization/cache/runtime_stab_res.h"
#include "render/stabilization/runtime_stabilization.h"
#include "stabilizer/gyro_stabilizer.h"

namespace fuzz {

void StabilizationCache(const uint8_t* data, size_t size) {
  static const ScratchFile file("stabilization_cache");
  if (!file.Write(data, size)) return;
  // The whole file, and a window that starts past the first range.
  auto whole = std::make_shared<qelrender::RuntimeStabRes>(file.path(), 0, -1);
  qelrender::RuntimeStabRes window(file.path(), 12000, 15000);
  qelrender::RuntimeStabRes::ReadCacheMeta(file.path());
  // What was read, or the empty result of a file that did not load, is set up as the renderer's
  // stabiliser would be, and asked for a frame.
  qelrender::RuntimeStabilization runtime(whole);
  runtime.ReloadFilter();
  runtime.GetDirectionalQuaternion(whole->videoGyroStartS * 1000);
  runtime.GetStabilizerQuaternion(whole->videoGyroStartS * 1000);
}

void StabilizerState(const uint8_t* data, size_t size) {
  tvq::Stabilizer::GyroStabilizer stabilizer(0, 6, 1);
  if (!stabilizer.DeserializeFromBuffer(std::vector<char>(data, data + size))) return;
  Eigen::Matrix3d rotation;
  stabilizer.GetRotationMatrix(stabilizer.GetStartTime(), rotation);
  stabilizer.GetRotationMatrix((stabilizer.GetStartTime() + stabilizer.GetEndTime()) / 2, rotation);
}

// The first byte chooses the form: odd for the binary mesh, even for OBJ text.
void Mesh(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const chisel::ReadOnlyBufferRef bytes(data + 1, static_cast<int32_t>(size - 1));
  std::unique_ptr<qelrender::ModelImporter> importer(
      data[0] % 2 ? qelrender::ModelImporter::FromMeshBuffer(bytes)
                  : qelrender::ModelImporter::FromObjBuffer(bytes));
  if (!importer || !importer->Parse()) return;
  // A triangle's indices must name vertices that exist.
  const size_t vertices = importer->GetVertices().size();
  for (const auto& triangle : importer->GetTriangles()) {
    for (const int32_t index : triangle) {
      if (index < 0 || static_cast<size_t>(index) >= vertices) __builtin_trap();
    }
  }
}

void Trailer(const uint8_t* data, size_t size) {
  extra_info::MemorySource source(reinterpret_cast<const char*>(data), static_cast<int>(size));
  extra_info::IOTool tool(&source);
  if (tool.ReadHeader() != 0) return;
  for (const extra_info::FrameInfo& frame : tool.GetFrameInfoList()) {
    std::vector<char> payload(static_cast<size_t>(std::max(frame.size, 0)));
    (void)tool.ReadFrame(frame, payload.data(), frame.size, 0);
  }
  std::vector<uint8_t> whole;
  (void)tool.ReadExtraInfo(whole);
}

void Offset(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tvq::LensOffsets lenses;
  if (tvq::ParseOffsetString(text, lenses) == tvq::kOffsetOk) {
    std::string written;
    tvq::FormatOffsetString(lenses, written);
  }
  hqc::CameraOffset offset;
  offset.SetOffset(text);
  std::string written;
  offset.GetOffset(written);
  offset.SplitByLens();
}

}  // namespace fuzz
