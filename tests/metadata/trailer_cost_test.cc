// What a change of a large trailer costs in memory, and what it needs of the disk.
#include <gmock/gmock.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "helpers.h"
#include "metadata/source/file_source.h"

namespace extra_info {
namespace {

using support::ChainedTrailer;
using support::TrailerRecord;

constexpr size_t kBlock = 1 << 20;
const std::string kMedia = support::RandomBytes(4096, 7);
const TrailerRecord kMetadata{FrameTypeMetadata, FrameFormatProtobuf, "metadata of the clip"};

// The large record's payload: one random block over and over.
const std::string& LargeBlock() {
  static const std::string block = support::RandomBytes(kBlock, 11);
  return block;
}

// What a fresh tool finds wrong in the trailer of `path`, against the small records `expected` and
// the large one.
std::string CheckLargeTrailer(const std::string& path, const std::vector<TrailerRecord>& expected,
                              size_t large_size) {
  FileSource source(path);
  IOTool tool(&source);
  if (tool.ReadHeader() != 0) return "no trailer";
  std::vector<TrailerRecord> small;
  std::string findings;
  for (const FrameInfo& frame : tool.GetFrameInfoList()) {
    if (frame.type != FrameTypeGyro) {
      std::string payload(frame.size, '\0');
      if (tool.ReadFrame(frame, payload.data(), frame.size, 0) != 0) findings += "unreadable\n";
      small.push_back({frame.type, frame.format, payload});
      continue;
    }
    if (static_cast<size_t>(frame.size) != large_size) findings += "the large record's size\n";
    std::string block(kBlock, '\0');
    for (int done = 0; done < frame.size; done += kBlock) {
      const int count = std::min<int>(kBlock, frame.size - done);
      if (tool.ReadFrame(frame, block.data(), count, done) != 0 ||
          block.compare(0, count, LargeBlock(), 0, count) != 0) {
        return findings + "the large record's bytes at " + std::to_string(done);
      }
    }
  }
  if (!std::ranges::is_permutation(small, expected)) findings += "the small records\n";
  return findings;
}

std::string MediaOf(const std::string& path) {
  FileSource source(path);
  std::string media(kMedia.size(), '\0');
  EXPECT_EQ(source.Read(media.data(), media.size(), 0), 0);
  return media;
}

// A field of /proc/self/status in kB.
long StatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

TEST(TrailerCost, AChangeOfALargeTrailerTakesMemoryForWhatItWritesAlone) {
  // The change's own blocks and records take a few MiB; staging the trailer would take 64.
  constexpr size_t kLargeSize = 64 << 20;
  constexpr long kBoundKb = 16 << 10;
  const TrailerRecord appended{FrameTypeExposure, FrameFormatBinary,
                               support::RandomBytes(64 << 10, 3)};
  const TrailerRecord edited{FrameTypeMetadata, FrameFormatProtobuf, "edited metadata"};
  const struct {
    const char* name;
    bool metadata_in_front;
    bool append;
  } cases[] = {
      {"append behind the metadata", false, true},
      {"edit the metadata behind the large record", false, false},
      {"append behind the large record", true, true},
      // Every byte of the trailer moves.
      {"edit the metadata in front of the large record", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const support::TempDir dir;
    const std::string path = dir / "clip.mp4";
    support::WriteFile(path, kMedia);
    const std::vector<TrailerRecord> none, metadata = {kMetadata};
    support::AppendLargeChainedTrailer(path, c.metadata_in_front ? metadata : none, FrameTypeGyro,
                                       LargeBlock(), kLargeSize,
                                       c.metadata_in_front ? none : metadata);
    const std::string findings = support::InChildProcess([&]() -> std::string {
      FileSource source(path);
      IOTool tool(&source);
      if (tool.ReadHeader() != 0) return "no trailer to change";
      const TrailerRecord& record = c.append ? appended : edited;
      FrameInfo info{static_cast<FrameType>(record.type), static_cast<FrameFormat>(record.format)};
      std::ofstream("/proc/self/clear_refs") << "5";
      const long resident = StatusKb("VmRSS");
      const int result = c.append
                             ? tool.AppendFrame(info, record.payload.data(), record.payload.size())
                             : tool.WriteFrame(info, record.payload.data(), record.payload.size());
      const long growth = StatusKb("VmHWM") - resident;
      if (result != 0) return "the change gave " + std::to_string(result);
      if (growth > kBoundKb) return "the change took " + std::to_string(growth) + " kB";
      return "";
    });
    EXPECT_EQ(findings, "");
    std::vector<TrailerRecord> expected = {c.append ? kMetadata : edited};
    if (c.append) expected.push_back(appended);
    EXPECT_EQ(CheckLargeTrailer(path, expected, kLargeSize), "");
    EXPECT_EQ(MediaOf(path), kMedia);
  }
}

// Fills the disk mounted at `folder` but for about `left` bytes. A full btrfs refuses to cut the
// filler, but gives back the room of a file removed whole.
std::string FillDiskLeaving(const std::string& folder, size_t left) {
  const std::string spare = folder + "/spare";
  if (left > 0) support::WriteFile(spare, std::string(left, '\0'));
  support::FillDisk(folder);
  if (left > 0 && !std::filesystem::remove(spare)) return "the spare room stays taken";
  sync();
  return "";
}

// The change that frees room needs none: it writes the new footer, and the records behind the one
// it drops, over that one, and cuts. The clip ends on a block, so that the file's last block has no
// room to spare either. A full btrfs refuses every write and every cut; with a little room left it
// may take the write and refuse the cut, and the overwritten bytes are put back.
TEST(TrailerCost, DeletingARecordSucceedsOnAFullDisk) {
  const struct {
    support::DiskKind disk;
    size_t disk_bytes;
    size_t left;
    int version;
    size_t other_size;
    size_t gyro_size;
    bool metadata_behind;
    bool succeeds;
  } cases[] = {
      {support::DiskKind::kExt4, 64 << 20, 0, Version3, 18 << 20, 2 << 20, false, true},
      {support::DiskKind::kExt4, 64 << 20, 0, Version3, 18 << 20, 2 << 20, true, true},
      {support::DiskKind::kTmpfs, 1 << 20, 0, Version3, 4096, 300000, false, true},
      {support::DiskKind::kTmpfs, 1 << 20, 0, Version3, 4096, 300000, true, true},
      {support::DiskKind::kBtrfs, 160 << 20, 0, Version3, 18 << 20, 2 << 20, false, false},
      {support::DiskKind::kBtrfs, 160 << 20, 0, Version3, 18 << 20, 2 << 20, true, false},
      {support::DiskKind::kBtrfs, 160 << 20, 128 << 10, Version3, 18 << 20, 2 << 20, false, false},
      {support::DiskKind::kBtrfs, 160 << 20, 128 << 10, Version3, 18 << 20, 2 << 20, true, false},
      {support::DiskKind::kBtrfs, 160 << 20, 256 << 10, Version3, 18 << 20, 2 << 20, true, true},
      {support::DiskKind::kExt4, 64 << 20, 0, Version2, 0, 2 << 20, false, true},
      {support::DiskKind::kTmpfs, 1 << 20, 0, Version2, 0, 300000, false, true},
      {support::DiskKind::kBtrfs, 160 << 20, 0, Version2, 0, 2 << 20, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << support::DiskName(c.disk) << " with " << c.left << " bytes left, version "
                 << c.version << (c.metadata_behind ? ", metadata behind the gyro" : ""));
    const support::TempDir dir;
    const std::string findings = support::InChildProcess([&]() -> std::string {
      support::MountDisk(dir.path(), c.disk, c.disk_bytes);
      const std::string path = dir / "clip.mp4";
      const TrailerRecord other{FrameTypeExposure, FrameFormatBinary,
                                support::RandomBytes(c.other_size, 5)};
      const TrailerRecord gyro{FrameTypeGyro, FrameFormatBinary, std::string(c.gyro_size, 'g')};
      const std::string kept = c.version == Version2 ? support::Version2Trailer(kMetadata.payload)
                               : c.metadata_behind   ? ChainedTrailer({other, kMetadata})
                                                     : ChainedTrailer({kMetadata, other});
      const std::string trailer = c.version == Version2
                                      ? support::Version2Trailer(kMetadata.payload, gyro.payload)
                                  : c.metadata_behind ? ChainedTrailer({other, gyro, kMetadata})
                                                      : ChainedTrailer({kMetadata, other, gyro});
      const std::string media = support::RandomBytes(4096 - trailer.size() % 4096, 9);
      support::WriteFile(path, media + trailer);
      if (std::string failure = FillDiskLeaving(dir.path(), c.left); !failure.empty()) {
        return failure;
      }

      FileSource source(path);
      IOTool tool(&source);
      if (tool.ReadHeader() != 0) return "no trailer";
      const int result = tool.DeleteFrames(FrameTypeGyro);
      const std::string file = support::ReadFile(path);
      if (!c.succeeds) return result != 0 && file == media + trailer ? "" : "the file changed";
      if (result != 0) return "the deletion gave " + std::to_string(result);
      if (file != media + kept) return "the file is not the media and the rest";
      IOTool fresh(&source);
      if (fresh.ReadHeader() != 0 || fresh.GetFrameInfoList() != tool.GetFrameInfoList()) {
        return "a fresh reader finds other records";
      }
      return "";
    });
    EXPECT_EQ(findings, "");
  }
}

// Deleting a record in front of a large one copies that one behind the end first. Where the disk
// has less room than the copy, which a copy-on-write file system, once it has taken the room,
// refuses to cut off again, the change fails before writing any, and the file stays as it was.
TEST(TrailerCost, AChangeWithoutRoomForItsCopyLeavesTheFileAsItWas) {
  constexpr size_t kLeft[] = {128 << 10, 1 << 20, 2 << 20};
  for (const size_t left : kLeft) {
    SCOPED_TRACE(testing::Message() << left << " bytes left");
    const support::TempDir dir;
    const std::string findings = support::InChildProcess([&]() -> std::string {
      support::MountDisk(dir.path(), support::DiskKind::kBtrfs, 160 << 20);
      const std::string path = dir / "clip.mp4";
      const std::string trailer =
          ChainedTrailer({kMetadata,
                          {FrameTypeExposure, FrameFormatBinary, support::RandomBytes(12 << 20, 5)},
                          {FrameTypeGyro, FrameFormatBinary, support::RandomBytes(4 << 20, 6)}});
      support::WriteFile(path, kMedia + trailer);
      if (std::string failure = FillDiskLeaving(dir.path(), left); !failure.empty()) {
        return failure;
      }

      FileSource source(path);
      IOTool tool(&source);
      if (tool.ReadHeader() != 0) return "no trailer";
      const auto records = tool.GetFrameInfoList();
      if (tool.DeleteFrames(FrameTypeExposure) == 0) return "the deletion had room";
      if (support::ReadFile(path) != kMedia + trailer) return "the file changed";
      IOTool fresh(&source);
      if (fresh.ReadHeader() != 0 || fresh.GetFrameInfoList() != records) {
        return "a fresh reader finds other records";
      }
      return "";
    });
    EXPECT_EQ(findings, "");
  }
}

}  // namespace
}  // namespace extra_info
