// Writes the seed inputs of the fuzz targets that our own writers can make, one folder per
// target under the folder given:
//
//   fuzz_seeds CORPUS PLAIN_MODEL...
//
// The models come from tests/support/onnx_models.py and the cache files from
// tests/render/stabilization/cache_format.py; make_seeds runs all three.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lens/offset/lens_offset.h"
#include "metadata/io_tool.h"
#include "metadata/source/memory_source.h"
#include "render/object/model_importer.h"
#include "stabilizer/gyro_stabilizer.h"
#include "support/offsets.h"
#include "vision/flow/neural/model_decrypt.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& folder, const std::string& name, const std::string& bytes) {
  fs::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary) << bytes;
}

std::string Bytes(const void* data, size_t size) { return {static_cast<const char*>(data), size}; }

const char* const kOffsets[] = {
    support::kPairOffsetV1,    support::kPairOffsetV2,   support::kPairOffsetV3,
    support::kSingleOffsetV1,  support::kSingleOffsetV2, support::kSingleOffsetV3,
    support::kRingOffsetShort, support::kRingOffsetLong,
};

void OffsetSeeds(const fs::path& corpus) {
  for (size_t i = 0; i < std::size(kOffsets); ++i) {
    tvq::LensOffsets lenses;
    std::string written = kOffsets[i];
    if (tvq::ParseOffsetString(kOffsets[i], lenses) == tvq::kOffsetOk) {
      tvq::FormatOffsetString(lenses, written);
    }
    Write(corpus / "offset", "seed-" + std::to_string(i), written);
    Write(corpus / "calibration", "seed-" + std::to_string(i), kOffsets[i]);
  }
}

// Rows, half the columns, a type index, an entry point, then pixel bytes.
void PictureSeeds(const fs::path& corpus) {
  std::string pixels;
  for (int i = 0; i < 997; ++i) pixels += static_cast<char>((i * 37) % 251);
  const struct {
    uint8_t rows, half_cols, type, entry;
  } headers[] = {{32, 32, 1, 0}, {32, 32, 1, 1}, {16, 16, 0, 2}, {24, 24, 1, 3}, {20, 20, 9, 0}};
  int n = 0;
  for (const auto& h : headers) {
    const char header[] = {static_cast<char>(h.rows), static_cast<char>(h.half_cols),
                           static_cast<char>(h.type), static_cast<char>(h.entry)};
    Write(corpus / "blend_picture", "seed-" + std::to_string(n++), Bytes(header, 4) + pixels);
  }
}

void StateSeeds(const fs::path& corpus) {
  tvq::Stabilizer::GyroStabilizer stabilizer(24, 10, 0);
  tvq::Deque<double> times;
  tvq::Deque<Eigen::Quaterniond> orientations;
  for (int i = 0; i < 12; ++i) {
    times.push_back(0.01 * i);
    orientations.push_back(
        Eigen::Quaterniond(Eigen::AngleAxisd(0.05 * i, Eigen::Vector3d::UnitY())));
  }
  stabilizer.RestoreTrack(times, orientations, orientations[6]);
  std::vector<char> bytes;
  stabilizer.SerializeToBuffer(bytes);
  Write(corpus / "stabilizer_state", "seed-0", Bytes(bytes.data(), bytes.size()));
}

void MeshSeeds(const fs::path& corpus) {
  const chisel::ReadOnlyBufferRef& sphere = qelrender::BuiltinIcoSphere(0);
  Write(corpus / "mesh", "seed-mesh", "\x01" + Bytes(sphere.Data(), sphere.Size()));
  Write(corpus / "mesh", "seed-obj",
        std::string("\x00", 1) +
            "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 3 4\nf 1 4 2\nf 2 4 3\n");
}

void TrailerSeeds(const fs::path& corpus) {
  const std::string media(300, '\x5a');
  for (const int version : {2, 3}) {
    extra_info::MemorySource source(media.data(), static_cast<int>(media.size()));
    extra_info::IOTool tool(&source);
    if (tool.CreateExtraInfo(version) != 0) continue;
    const std::string metadata =
        "\x12\x0c"
        "camera model";
    extra_info::FrameInfo info;
    info.type = extra_info::FrameTypeMetadata;
    info.format = extra_info::FrameFormatProtobuf;
    (void)tool.WriteFrame(info, metadata.data(), static_cast<int>(metadata.size()));
    const std::string gyro(240, '\x07');
    info = {};
    info.type = extra_info::FrameTypeGyro;
    (void)tool.WriteFrame(info, gyro.data(), static_cast<int>(gyro.size()));
    uint8_t* data = nullptr;
    int length = 0;
    source.GetData(&data, &length);
    if (data) Write(corpus / "trailer", "seed-v" + std::to_string(version), Bytes(data, length));
    delete[] data;
  }
}

// Each plain model as the loader takes it, and enciphered under the key table the target sets.
void ModelSeeds(const fs::path& corpus, const std::vector<std::string>& models) {
  auto& cipher = hqz::ModelDencrypt::Get();
  if (!cipher.SetKeyTable(std::vector<std::string>(hqz::ModelDencrypt::kKeyCount,
                                                   "0123456789abcdef0123456789abcdef"))) {
    std::fprintf(stderr, "the key table was refused\n");
    return;
  }
  for (const std::string& model : models) {
    const std::string name = "seed-" + fs::path(model).stem().string();
    std::ifstream in(model, std::ios::binary);
    Write(corpus / "model", name, {std::istreambuf_iterator<char>(in), {}});
    const fs::path enciphered = corpus / "enciphered_model" / name;
    fs::create_directories(enciphered.parent_path());
    if (cipher.EncryptModel(model, enciphered) != 0) std::fprintf(stderr, "%s\n", name.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS [PLAIN_MODEL...]\n", argv[0]);
    return 2;
  }
  const fs::path corpus = argv[1];
  OffsetSeeds(corpus);
  PictureSeeds(corpus);
  StateSeeds(corpus);
  MeshSeeds(corpus);
  TrailerSeeds(corpus);
  ModelSeeds(corpus, {argv + 2, argv + argc});
  return 0;
}
