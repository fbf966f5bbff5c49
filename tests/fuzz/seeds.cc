// Writes the seed inputs of the fuzz targets that our own writers can make, one folder per
// target under the folder given:
//
//   fuzz_seeds CORPUS MEDIA PLAIN_MODEL...
//
// MEDIA is a folder of small recordings that FFmpeg wrote: h264.mp4, hevc.mp4, fragmented.mp4,
// h264.h264, hevc.hevc and photo.jpg. The models come from tests/support/onnx_models.py and the
// cache files from tests/render/stabilization/cache_format.py; make_seeds runs all of them.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CubePlaylist.pb.h"
#include "LowQualityProxy.pb.h"
#include "base/byte_buffer.h"
#include "lens/offset/lens_offset.h"
#include "media/ffmpeg/mp4/box.h"
#include "media/iosource/cache/md5.h"
#include "media/iosource/file_cache/meta_persistent_util.h"
#include "media/iosource/file_cache/simple_slice_cache.h"
#include "media/iosource/format_cache/format_memcache.h"
#include "media/iosource/io_source_param.h"
#include "media/playlist/cube/cpl_deserializer.h"
#include "media/playlist/cube/cpl_serializer.h"
#include "media/playlist/edit/zar_json.h"
#include "metadata/io_tool.h"
#include "metadata/offset_serializer.h"
#include "metadata/serializer/json_serializer.h"
#include "metadata/serializer/pb_serializer.h"
#include "metadata/source/memory_source.h"
#include "render/object/model_importer.h"
#include "stabilizer/gyro_stabilizer.h"
#include "support/offsets.h"
#include "viewpath/analysis/bullet_viewport_alys.h"
#include "viewpath/footage/footage_filter_factory.h"
#include "viewpath/footage/viewport_filter.h"
#include "vision/flow/neural/model_decrypt.h"

namespace {

namespace fs = std::filesystem;

// Makes the missing parent folders too, so no caller has to prepare them. A seed of the same name
// is replaced.
void Write(const fs::path& folder, const std::string& name, const std::string& bytes) {
  fs::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary) << bytes;
}

// The length is passed explicitly, so zero bytes inside the data are kept.
std::string Bytes(const void* data, size_t size) { return {static_cast<const char*>(data), size}; }
std::string Bytes(const std::vector<char>& bytes) { return {bytes.begin(), bytes.end()}; }

// A file that cannot be opened gives an empty string, not an error; MediaSeeds tests the picture's
// size for that reason.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Little-endian, as the readers' hosts store them.
template <typename... Values>
std::string Pack(const Values&... values) {
  // Joins the raw bytes of the arguments in order, without padding, so each argument's type sets
  // its width. On a little-endian host uint16_t{3040} becomes E0 0B, while a plain 3040 would take
  // the four bytes of an int and shift all that follows.
  return (Bytes(&values, sizeof values) + ...);
}

std::string BigEndian(uint64_t value, size_t size) {
  std::string bytes;
  // Goes from the highest byte kept down to the lowest: 300 in two bytes gives 01 2C. Bits above
  // the given size are dropped. The test comes before the decrement takes effect, so the unsigned
  // index never wraps inside the loop.
  for (size_t i = size; i-- > 0;) bytes += static_cast<char>(value >> (8 * i));
  return bytes;
}

// The place in this table numbers the seeds in three folders, so a new entry belongs at the end if
// the existing names are to stay.
const char* const kOffsets[] = {
    support::kPairOffsetV1,    support::kPairOffsetV2,   support::kPairOffsetV3,
    support::kSingleOffsetV1,  support::kSingleOffsetV2, support::kSingleOffsetV3,
    support::kRingOffsetShort, support::kRingOffsetLong,
};

void OffsetSeeds(const fs::path& corpus) {
  for (size_t i = 0; i < std::size(kOffsets); ++i) {
    tvq::LensOffsets lenses;
    // Starts as the source text, so a string that the parser refuses still becomes a seed,
    // unchanged. One that parses is replaced by the formatter's own text, while the calibration
    // folder gets the table's string in either case.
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
  // A fixed pattern instead of random bytes, so each run writes the same seeds. It starts 0, 37,
  // 74 and repeats after 251 bytes, 251 being prime.
  for (int i = 0; i < 997; ++i) pixels += static_cast<char>((i * 37) % 251);
  // The first header stands for 32 rows and 64 columns. Between them the five cover entry points 0
  // to 3, and the last has a type index that no other uses.
  const struct {
    uint8_t rows, half_cols, type, entry;
  } headers[] = {{32, 32, 1, 0}, {32, 32, 1, 1}, {16, 16, 0, 2}, {24, 24, 1, 3}, {20, 20, 9, 0}};
  int n = 0;
  for (const auto& h : headers) {
    const char header[] = {static_cast<char>(h.rows), static_cast<char>(h.half_cols),
                           static_cast<char>(h.type), static_cast<char>(h.entry)};
    // The length of 4 is needed because the header has no terminator and may hold zero bytes, as
    // in entry point 0.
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
  // Times and orientations are matched by position, so both queues must have the same length, here
  // 12. The third argument is entry 6, the turn of 0.3 radians about Y at time 0.06.
  stabilizer.RestoreTrack(times, orientations, orientations[6]);
  std::vector<char> bytes;
  stabilizer.SerializeToBuffer(bytes);
  Write(corpus / "stabilizer_state", "seed-0", Bytes(bytes.data(), bytes.size()));
}

void MeshSeeds(const fs::path& corpus) {
  const chisel::ReadOnlyBufferRef& sphere = qelrender::BuiltinIcoSphere(0);
  // The first byte tells the two forms apart: 1 for the binary mesh, 0 for OBJ text.
  Write(corpus / "mesh", "seed-mesh", "\x01" + Bytes(sphere.Data(), sphere.Size()));
  // The zero byte needs its explicit length, since as a plain literal it would read as an empty
  // string. The text is a tetrahedron, four vertices and four faces, and OBJ counts vertices from
  // 1.
  Write(corpus / "mesh", "seed-obj",
        std::string("\x00", 1) +
            "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 3 4\nf 1 4 2\nf 2 4 3\n");
}

void TrailerSeeds(const fs::path& corpus) {
  const std::string media(300, '\x5a');
  for (const int version : {2, 3}) {
    extra_info::MemorySource source(media.data(), static_cast<int>(media.size()));
    extra_info::IOTool tool(&source);
    // A version that the tool refuses is left out, and the other one still gets its seed.
    if (tool.CreateExtraInfo(version) != 0) continue;
    // A protobuf field by hand: 0x12 is field 2 with a length in front, and 0x0c is that length,
    // the 12 characters of the text. The literal is split because the "ca" of "camera" are hex
    // digits and would otherwise be taken into the escape.
    const std::string metadata =
        "\x12\x0c"
        "camera model";
    extra_info::FrameInfo info;
    info.type = extra_info::FrameTypeMetadata;
    info.format = extra_info::FrameFormatProtobuf;
    (void)tool.WriteFrame(info, metadata.data(), static_cast<int>(metadata.size()));
    const std::string gyro(240, '\x07');
    // Cleared so that the gyro frame does not carry over the protobuf format of the frame before
    // it.
    info = {};
    info.type = extra_info::FrameTypeGyro;
    (void)tool.WriteFrame(info, gyro.data(), static_cast<int>(gyro.size()));
    uint8_t* data = nullptr;
    int length = 0;
    source.GetData(&data, &length);
    // The bytes are copied into the seed before the buffer is released. The buffer is ours to
    // free, and deleting a null pointer does nothing.
    if (data) Write(corpus / "trailer", "seed-v" + std::to_string(version), Bytes(data, length));
    delete[] data;
  }
}

// Each plain model as the loader takes it, and enciphered under the key table the target sets.
void ModelSeeds(const fs::path& corpus, const std::vector<std::string>& models) {
  auto& cipher = hqz::ModelDencrypt::Get();
  // This table must stay equal to the one in EncipheredModel, or the target could no longer
  // decipher these seeds into the models they were made from.
  if (!cipher.SetKeyTable(std::vector<std::string>(hqz::ModelDencrypt::kKeyCount,
                                                   "0123456789abcdef0123456789abcdef"))) {
    std::fprintf(stderr, "the key table was refused\n");
    return;
  }
  for (const std::string& model : models) {
    // Only the stem of the path goes into the name, so models from different folders need
    // different stems to keep separate seeds.
    const std::string name = "seed-" + fs::path(model).stem().string();
    std::ifstream in(model, std::ios::binary);
    Write(corpus / "model", name, {std::istreambuf_iterator<char>(in), {}});
    const fs::path enciphered = corpus / "enciphered_model" / name;
    // EncryptModel is given a path and writes the file itself, so the folder that Write would have
    // made must exist beforehand.
    fs::create_directories(enciphered.parent_path());
    // A model that cannot be enciphered is named on stderr, and the loop goes on; its plain seed
    // is already written.
    if (cipher.EncryptModel(model, enciphered) != 0) std::fprintf(stderr, "%s\n", name.c_str());
  }
}

void MetadataSeeds(const fs::path& corpus) {
  extra_info::CppPbSerializer pb;
  // The integer types are spelled out because the width matters: the creation time does not fit in
  // 32 bits, while 12 and 30 do.
  extra_info::MetadataMap values = {
      {"serial_number", extra_info::MetadataValue(std::string_view("TV0123456789"))},
      {"camera_type", extra_info::MetadataValue(std::string_view("Telvanor Marrow"))},
      {"offset", extra_info::MetadataValue(std::string_view(support::kPairOffsetV1))},
      {"creation_time", extra_info::MetadataValue(int64_t{1767052800000})},
      {"total_time", extra_info::MetadataValue(int32_t{12})},
      {"frame_rate", extra_info::MetadataValue(int32_t{30})},
      {"is_selfie", extra_info::MetadataValue(true)},
  };
  std::string record;
  if (pb.Serialize(&record, values)) Write(corpus / "pb_metadata", "seed-record", record);
  std::vector<uint8_t> samples(3 * 56);
  // 168 bytes that wrap at 256: index 36 gives 252 and index 37 gives 3.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 7);
  std::string wrapped;
  // PbMetadata tries both of its readers on every input, so the record and the wrapped gyro data
  // share one folder.
  if (pb.SerializeGyroData(samples, 2500, 1, wrapped)) {
    Write(corpus / "pb_metadata", "seed-gyro", wrapped);
  }

  // The values of a camera's JSON record, as the writer puts them.
  extra_info::CppJsonSerializer json;
  extra_info::MetadataMap read;
  const std::string document =
      R"({"fileType":"video","info":{"cameraType":"Telvanor Marrow","creationTime":1767052800,)"
      R"("firmwareVersion":"v1.2","gps":{"altitude":6.5,"latitude":48.1,"longitude":11.5},)"
      R"("gyro":{"ax":0.1,"ay":-9.8,"az":0.2,"gx":0.01,"gy":0.02,"gz":-0.03},"offset":")" +
      std::string(support::kSingleOffsetV1) +
      R"(","orientation":{"w":1.0,"x":0.0,"y":0.0,"z":0.0},"serialNumber":"TV01"},)"
      R"("extraData":{"euler":{"pitch":1.0,"roll":3.0,"yaw":2.0},"eulerEnabled":true}})";
  std::string written;
  // The typed document only supplies the values. The seed is what the writer makes of them, and
  // there is none if either step fails.
  if (json.Deserialize(document, &read) && json.Serialize(&written, read)) {
    Write(corpus / "json_metadata", "seed-record", written);
  }

  // No writer makes the first-generation records; these are laid out as a camera stores them.
  const auto sensor = [](int32_t base) {
    // Six 32-bit numbers and eight zero bytes, 32 bytes for each sensor.
    return Pack(base, base + 1000, base + 2000, base + 3000, base + 4000, base + 5000) +
           std::string(8, '\0');
  };
  // 96 bytes: 16 zeros, a 16-byte start of the calibration block, then two sensors. The block
  // begins at 16, where LegacyMetadata looks for it, and both 2s lie within the ranges that make
  // it demand a readable offset.
  const std::string head = std::string(16, '\0') + Pack(uint16_t{3040}, uint16_t{1520}) +
                           Pack(uint32_t{2}, uint8_t{2}) + std::string(7, '\0') + sensor(1000) +
                           sensor(-7000);
  // Three doubles and 40 zeros bring the 96 bytes to 160, where the serial number starts. Its 12
  // characters are filled up to 32, for 192 bytes in all.
  const std::string video = head + Pack(48.1, 11.5, 520.0) + std::string(40, '\0') +
                            "TV0123456789" + std::string(20, '\0');
  Write(corpus / "legacy_metadata", "seed-video", video);
  // The photo record has eight bytes and six doubles after the head, so its serial number starts
  // at 152. Appending a literal drops its terminator, so the closing zero is added separately.
  Write(corpus / "legacy_metadata", "seed-photo",
        head + Pack(int64_t{0}, 0.1, -9.8, 0.2, 0.01, 0.02, -0.03) + "TV01" + std::string(1, '\0'));

  for (size_t i = 0; i < std::size(kOffsets); ++i) {
    extra_info::LensOffsetV1 lenses;
    // Strings of a form that this parser does not read are skipped, which leaves gaps in the
    // numbering but keeps each number tied to its table entry.
    if (!extra_info::OffsetSerializer::Parse(kOffsets[i], lenses)) continue;
    std::string text;
    Write(corpus / "offset_serializer", "seed-" + std::to_string(i),
          extra_info::OffsetSerializer::Serialize(text, lenses, 3));
  }
}

std::string Gzip(const std::string& text) {
  z_stream stream{};
  // 15 is zlib's largest window, and adding 16 asks for a gzip header and trailer instead of the
  // zlib ones.
  constexpr int kGzipWindow = 15 + 16;
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return {};
  }
  // The one deflate call below must finish the stream, so the buffer has to hold the whole output
  // from the start.
  std::string out(deflateBound(&stream, text.size()) + 32, '\0');
  // zlib declares its input pointer without const but does not write through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  // Only Z_STREAM_END means a complete stream; with any other result the partial output is thrown
  // away and the string is empty.
  return result == Z_STREAM_END ? out : std::string();
}

void PlaylistSeeds(const fs::path& corpus) {
  // The last segment is flagged false where the other two are true, so both states of the flag are
  // in the seed.
  const std::vector<tvq::EmSegment> segments = {{"clip_000.mp4", 1000.0, true},
                                                {"clip_001.mp4", 2500.5, true},
                                                {"clip_002.mp4", 40.0, false}};
  Write(corpus / "zar_json", "seed-plain",
        tvq::ZarJsonSerializer::SerializeInternal(segments, false));
  Write(corpus / "zar_json", "seed-remote",
        tvq::ZarJsonSerializer::SerializeInternal(
            {{"http://example.com/a.mp4", 1500.0, true}, {"b.mp4", 3000.0, true}}, true));

  // Used twice: as a nested object in the JSON document, and as gzipped text in the binary
  // message.
  const nlohmann::json urls = {{"tileVideoUrls", {"t/0.mp4", "t/1.mp4"}},
                               {"backgroundVideoUrls", {"b.mp4"}},
                               {"audioUrl", "a.m4a"}};
  // In nlohmann's brace lists, a list made up only of pairs that begin with a string becomes an
  // object, and one like the two tile URLs an array. Losing or adding a pair of braces therefore
  // changes the document's shape without a compile error.
  const nlohmann::json document = {
      {"majorVersion", 2},
      {"minorVersion", 0},
      {"serverUrls", urls},
      {"playConfig",
       {{"baseVideoConfig",
         {{"panoWidth", 7680},
          {"cubeWidthExtend", 3},
          {"enableEac", true},
          {"hasAudio", true},
          {"durationMs", 1500.5},
          {"framerate", {{"num", 30000}, {"den", 1001}}}}},
        {"tiledVideoConfig",
         {{"sliceWidth", 256},
          {"sliceOverlap", 1},
          {"pyramidLayers",
           {{{"resizeRate", "1.000000"},
             {"sliceGridCol", 27},
             {"sliceGridRow", 18},
             {"bitrate", 5000000}},
            {{"resizeRate", "0.700000"},
             {"sliceGridCol", 19},
             {"sliceGridRow", 13},
             {"bitrate", 20}}}}}},
        {"backgroundVideoConfig",
         {{"layers",
           {{{"projectionType", 3}, {"width", 1536}, {"height", 1024}, {"bitrate", 30}}}}}}}}};
  const std::string text = document.dump();
  chisel::ByteBuffer content;
  content.SetData(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  tvq::CplDeserializer reader("seed.ctpl", tvq::kNoNetworkId);
  // The reader returns a true value on failure, hence the negation. The seed is written from the
  // playlist that was read, so it has the writer's form and not that of the document above.
  if (!reader.DeserializeContent(content, tvq::kCubePlaylistJson)) {
    Write(corpus / "cube_json", "seed-0",
          tvq::CplSerializer::SerializeInternal(reader.GetPlaylist(), false));
  } else {
    std::fprintf(stderr, "the cube playlist was refused\n");
  }

  hqm::CubePlaylist message;
  message.set_serverurls(Gzip(urls.dump()));
  hqm::PlayConfig& config = *message.mutable_playconfig();
  hqm::BaseVideoConfig& base = *config.mutable_basevideoconfig();
  base.set_enableeac(true);
  base.set_cubewidthextend(3);
  base.set_hasaudio(true);
  base.set_panowidth(7680);
  base.set_durationms(1500.5);
  base.mutable_framerate()->set_num(30000);
  base.mutable_framerate()->set_den(1001);
  hqm::TiledVideoConfig& tiled = *config.mutable_tilevideoconfig();
  tiled.set_sliceoverlap(1);
  tiled.set_slicewidth(256);
  // Unlike the JSON layers, these give no slice grid, and both carry the same bitrate.
  for (const char* rate : {"1", "0.7"}) {
    hqm::DynsVideoLayerTiled& layer = *tiled.add_pyramidlayers();
    layer.set_resizerate(rate);
    layer.set_bitrate(5000000);
  }
  hqm::DynsVideoLayerNormal& layer = *config.mutable_backgroundvideoconfig()->add_layers();
  layer.set_projectiontype(3);
  layer.set_width(1536);
  layer.set_height(1024);
  layer.set_bitrate(30);
  const std::string binary = message.SerializeAsString();
  // The header is 16 bytes: the four letters, two 16-bit numbers, the message's length in 32 bits
  // and four zeros. The numbers are big-endian, so Pack would not do here. The length must be that
  // of the message alone.
  Write(corpus / "cube_binary", "seed-0",
        "ctbn" + BigEndian(2, 2) + BigEndian(0, 2) + BigEndian(binary.size(), 4) +
            std::string(4, '\0') + binary);
}

void CacheSeeds(const fs::path& corpus) {
  tvq::FormatMemcache cache("http://example.com/clips/a.mp4?token=1", "");
  cache.SetSourceInfo({.filesize = 1 << 20, .seekable = 1});
  // The two writes touch both ends of the file and leave a gap between them: 600 bytes from 0, and
  // 300 from 1048276 up to the last byte of 1048576.
  const std::vector<uint8_t> head(600, 0x11), tail(300, 0x22);
  (void)cache.WriteData(0, head);
  (void)cache.WriteData((1 << 20) - 300, tail);
  // The size test also keeps the subtraction below from wrapping round on a blob shorter than its
  // first eight bytes.
  if (const auto blob = cache.SerializeToMemory(); blob && blob->size() > 8) {
    // The target puts the checksum in front. The time of writing is fixed, so that the seed does
    // not change from one run to the next.
    std::string content = Bytes(blob->data() + 8, blob->size() - 8);
    const std::string key = "\"createTime\":";
    if (const size_t at = content.find(key); at != std::string::npos) {
      // Looks for the first digit after the key, so a space before the number does no harm, and
      // then replaces the whole run of digits whatever its length.
      const size_t digits = content.find_first_of("0123456789", at);
      content.replace(digits, content.find_first_not_of("0123456789", digits) - digits,
                      "1767052800");
    }
    Write(corpus / "format_cache_blob", "seed-0", content);
  }

  auto info = std::make_shared<tvq::BasicMetaInfo>("http://example.com/clips/a.mp4", 5000000, 1);
  info->createTime = 1767052800;
  auto slices = std::make_shared<tvq::SimpleSliceCache>(info);
  // Entries 0 and 2 are made and 1 is passed over, so the stored slices are not contiguous.
  slices->GetOrCreateSliceEntries(0)->WriteData(0, 4096);
  slices->GetOrCreateSliceEntries(2)->WriteData(100, 5000);
  slices->RebuildBlockList();
  // Taken only after both slices are written and the block list is rebuilt, and before the file is
  // saved.
  info->diskSpaceSize = slices->DiskSpaceSize();
  info->lastAccessTime = 1767056400;
  // The serializer writes to a path, so the result goes through a temporary file that is read back
  // and removed, even when saving fails.
  const fs::path saved = fs::temp_directory_path() / "telvanor-fuzz-seed-meta.json";
  if (tvq::MetaPersistentUtil::Serialize(saved.string(), slices)) {
    const std::string file = Read(saved);
    // The target appends the checksum; the whole file is a seed too.
    Write(corpus / "slice_cache_meta", "seed-0", file.substr(0, file.size() - tvq::Md5HexLength()));
    Write(corpus / "slice_cache_meta", "seed-whole", file);
  }
  fs::remove(saved);
}

void ViewpathSeeds(const fs::path& corpus) {
  const auto orientation = [](double t) {
    // A steady turn of 0.17 radians per unit of time about Z, with a small shake about X of at
    // most 0.02 radians. The samples below run from time 0 to 0.3.
    return Eigen::Quaterniond(Eigen::AngleAxisd(0.17 * t, Eigen::Vector3d::UnitZ()) *
                              Eigen::AngleAxisd(0.02 * std::sin(30 * t), Eigen::Vector3d::UnitX()));
  };
  tvq::FootageViewportFilter_FIR viewport;
  for (int i = 0; i < 10; ++i) viewport.Feed(orientation(i / 30.0), i / 30.0, -1);
  (void)viewport.Process();
  std::vector<char> state;
  viewport.GetMemorySize(&state);
  // The first byte says whose state follows: 0 for the viewport filter, 1 for the bullet analysis.
  Write(corpus / "viewport_state", "seed-viewport", std::string(1, '\0') + Bytes(state));

  tvq::BulletViewportAlys analysis(150, 1);
  analysis.mode = tvq::BulletViewportAlys::kPitchOutOfSwingPlane;
  // The members go in pairs: two grid times with the two entries of the angle series at the same
  // times, and two track directions with two track times. Change their lengths together.
  analysis.grid_times = {0.5, 0.52};
  analysis.axis = Eigen::Vector3d::UnitZ();
  analysis.camera_axis = Eigen::Vector3d::UnitX();
  analysis.track_directions = {{1, 0, 0}, {0, 1, 0}};
  analysis.track_times = {0.25, 0.3};
  analysis.segment_start = 0;
  analysis.segment_end = 1;
  analysis.angle_series = {{0.5, 0.1}, {0.52, 0.2}};
  // Eigen fills the matrix row by row, so these six numbers make two equal columns of (0, 0, 1),
  // the same direction as the axis.
  analysis.plane_normals = (Eigen::Matrix<double, 3, 2>() << 0, 0, 0, 0, 1, 1).finished();
  std::vector<char> bullet;
  if (analysis.Serialize(bullet)) {
    Write(corpus / "viewport_state", "seed-bullet", std::string(1, '\1') + Bytes(bullet));
  }

  for (const int type : {tvq::kFootageViewport, tvq::kFootageRotation,
                         tvq::kFootageAdaptiveViewport, tvq::kFootageSpline, tvq::TVQ_AUTO_FOV}) {
    const auto filter =
        std::dynamic_pointer_cast<tvq::FootageFilterBase_FIR>(tvq::CreateFootageFilter(type));
    // The cast gives null for a filter that is not built on this base, and such a type gets no
    // seed.
    if (!filter) continue;
    (void)filter->SetLensOffset(support::kSingleOffsetV1, true);
    for (int i = 0; i < 10; ++i) filter->Feed(orientation(i / 30.0), i / 30.0, 8);
    (void)filter->Process();
    tvq::ByteArchiveWriter writer;
    if (!filter->Serialize(writer)) continue;
    // The type number names the seed and also leads its bytes, where it has to fit in a single
    // byte.
    Write(corpus / "footage_filter_state", "seed-" + std::to_string(type),
          std::string(1, static_cast<char>(type)) + Bytes(writer.bytes()));
  }
}

// EXIF of one directory with the model, and a sub-directory with the maker note, in front of the
// picture; XMP with the panorama's projection after it.
std::string PhotoWithMetadata(const std::string& picture, const std::string& model,
                              const std::string& maker_note, bool panorama) {
  // A TIFF directory entry, always 12 bytes: two 16-bit and two 32-bit numbers. The explicit
  // parameter types hold it to that.
  const auto entry = [](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    return Pack(tag, type, count, value);
  };
  constexpr uint16_t kAscii = 2, kLong = 4, kUndefined = 7;
  constexpr uint32_t kFirstDirectory = 8;
  // Offsets count from the start of the TIFF header. The directory takes a 2-byte count, two
  // 12-byte entries and a 4-byte link, so the model is at 38. With "Telvanor Marrow", 16 bytes
  // with its zero, the sub-directory is at 54 and the note at 72. These sums must follow any
  // change to the layout below.
  const uint32_t model_at = kFirstDirectory + 2 + 2 * 12 + 4;
  const uint32_t sub_at = model_at + static_cast<uint32_t>(model.size() + 1);
  const uint32_t note_at = sub_at + 2 + 12 + 4;
  std::string tiff = std::string("II*\0", 4) + Pack(kFirstDirectory);
  // TIFF wants entries in rising tag order, and a link of zero ends the chain of directories. A
  // value of four bytes or fewer would belong in the entry itself, so the model needs at least
  // four characters.
  tiff += Pack(uint16_t{2}) +
          entry(0x110, kAscii, static_cast<uint32_t>(model.size() + 1), model_at) +
          entry(0x8769, kLong, 1, sub_at) + Pack(uint32_t{0});
  tiff += model + std::string(1, '\0');
  tiff += Pack(uint16_t{1}) +
          entry(0x927C, kUndefined, static_cast<uint32_t>(maker_note.size()), note_at) +
          Pack(uint32_t{0}) + maker_note;
  const auto segment = [](const std::string& payload) {
    // A JPEG segment's length counts its own two bytes but not the marker: a payload of 100 bytes
    // is stored as 102. With only 16 bits for it, a payload can have at most 65533 bytes.
    return "\xFF\xE1" + BigEndian(payload.size() + 2, 2) + payload;
  };
  std::string segments = segment(std::string("Exif\0\0", 6) + tiff);
  if (panorama) {
    // The zero that ends the identifier is added as a character, since appending it as a literal
    // would add nothing.
    segments += segment(std::string("http://ns.adobe.com/xap/1.0/") + '\0' +
                        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                        "rdf:about='' xmlns:GPano='http://ns.google.com/photos/1.0/panorama/' "
                        "GPano:ProjectionType='equirectangular' GPano:PoseHeadingDegrees='90/1'/>"
                        "</rdf:RDF></x:xmpmeta>");
  }
  // The segments go directly behind the two-byte marker that opens a JPEG. A picture of fewer than
  // two bytes would make the second substr throw, so the caller checks the size first.
  return picture.substr(0, 2) + segments + picture.substr(2);
}

// The recording followed by a version-3 trailer that holds one metadata record.
std::string WithTrailer(const std::string& recording, const std::string& metadata) {
  extra_info::MemorySource source(recording.data(), static_cast<int>(recording.size()));
  extra_info::IOTool tool(&source);
  // Any refusal by the tool gives an empty string instead of a recording without its trailer.
  if (tool.CreateExtraInfo(3) != 0) return {};
  extra_info::FrameInfo info;
  info.type = extra_info::FrameTypeMetadata;
  info.format = extra_info::FrameFormatProtobuf;
  if (tool.WriteFrame(info, metadata.data(), static_cast<int>(metadata.size())) != 0) return {};
  uint8_t* data = nullptr;
  int length = 0;
  source.GetData(&data, &length);
  std::string bytes = data ? Bytes(data, length) : std::string();
  delete[] data;
  return bytes;
}

void MediaSeeds(const fs::path& corpus, const fs::path& media) {
  const std::string picture = Read(media / "photo.jpg");
  if (picture.size() > 2) {
    // Here the offset stands in the camera model's place, with XMP added. The next seed has a true
    // model name and puts the offset in the maker note, followed by six numbers, without XMP.
    Write(corpus / "photo", "seed-model-offset",
          PhotoWithMetadata(picture, support::kPairOffsetV1, "", true));
    Write(corpus / "photo", "seed-maker-note",
          PhotoWithMetadata(picture, "Telvanor Marrow",
                            std::string(support::kSingleOffsetV1) + " 0.1_-9.8_0.2_0.01_0.02_-0.03",
                            false));
  }

  for (const char* name : {"h264.mp4", "hevc.mp4", "fragmented.mp4"}) {
    const std::string recording = Read(media / name);
    const std::string stem = fs::path(name).stem().string();
    Write(corpus / "mp4_boxes", "seed-" + stem, recording);
    // The fragmented recording serves the box reader only; everything below is for the other two.
    if (stem == "fragmented") continue;
    Write(corpus / "service_source", "seed-" + stem, recording);
    if (stem == "h264") {
      extra_info::CppPbSerializer pb;
      std::string metadata;
      if (pb.Serialize(
              &metadata,
              {{"camera_type", extra_info::MetadataValue(std::string_view("Telvanor Marrow"))},
               {"offset", extra_info::MetadataValue(std::string_view(support::kPairOffsetV1))}})) {
        Write(corpus / "service_source", "seed-h264-trailer", WithTrailer(recording, metadata));
      }
    }

    // The first source of a request of each mode.
    service::LowQualityProxy::LowQualityProxyRequest request;
    request.set_requestid(7);
    request.set_uuid("5f0c8e1a-3b7d-4c2e-9a61-0d4f2b8c7e35");
    request.mutable_sourcegroup()->add_sourcefile("/footage/" + std::string(name));
    // The two recordings ask for different modes, so both are among the seeds.
    request.set_proxymode(stem == "h264" ? service::LowQualityProxy::k720P
                                         : service::LowQualityProxy::k480P);
    request.set_footagetype(service::LowQualityProxy::kPano);
    request.set_outputpath("/proxies/" + stem + ".mp4");
    const std::string message = request.SerializeAsString();
    // The length in front, four bytes in host order, marks where the request ends and the
    // recording begins.
    Write(corpus / "proxy_request", "seed-" + stem,
          Pack(static_cast<uint32_t>(message.size())) + message + recording);

    // Extradata as the MP4 configuration record, and the same parameter sets in Annex B.
    const char codec = stem == "h264" ? '\0' : '\1';
    const tvq::mp4::Bytes bytes(reinterpret_cast<const uint8_t*>(recording.data()),
                                recording.size());
    using tvq::mp4::FourCc;
    const auto entry = tvq::mp4::FindBox(bytes, {FourCc("moov"), FourCc("trak"), FourCc("mdia"),
                                                 FourCc("minf"), FourCc("stbl"), FourCc("stsd")});
    if (entry) {
      // A visual sample entry holds 78 bytes of fields before its boxes; 'stsd' 8 before it.
      constexpr size_t kEntryFields = 8 + 8 + 78;
      const auto configuration =
          tvq::mp4::FindBox(entry->payload.subspan(std::min(entry->payload.size(), kEntryFields)),
                            {FourCc(stem == "h264" ? "avcC" : "hvcC")});
      if (configuration) {
        // The payload alone is stored, without the box's own header, behind a codec byte of 0 for
        // H.264 or 1 for HEVC.
        Write(corpus / "parameter_sets", "seed-" + stem + "-record",
              codec + Bytes(configuration->payload.data(), configuration->payload.size()));
      }
    }
  }
  for (const char* name : {"h264.h264", "hevc.hevc"}) {
    const std::string stream = Read(media / name);
    const char codec = fs::path(name).extension() == ".h264" ? '\0' : '\1';
    // Only the start of the stream is kept, 4096 bytes or the whole of a shorter one, behind the
    // same codec byte as the records above.
    Write(corpus / "parameter_sets", "seed-" + fs::path(name).stem().string() + "-annexb",
          codec + stream.substr(0, 4096));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The models are optional, so two arguments are enough.
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CORPUS MEDIA [PLAIN_MODEL...]\n", argv[0]);
    return 2;
  }
  const fs::path corpus = argv[1];
  // None of these calls reads what another has written, and no two share a folder, so their order
  // is free.
  OffsetSeeds(corpus);
  PictureSeeds(corpus);
  StateSeeds(corpus);
  MeshSeeds(corpus);
  TrailerSeeds(corpus);
  MetadataSeeds(corpus);
  PlaylistSeeds(corpus);
  CacheSeeds(corpus);
  ViewpathSeeds(corpus);
  MediaSeeds(corpus, argv[2]);
  // Without models the two pointers are equal and the list is empty.
  ModelSeeds(corpus, {argv + 3, argv + argc});
  return 0;
}
