// What a change of a large trailer costs in memory, and what it needs of the disk.
#include <gmock/gmock.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "helpers.h"
#include "metadata/source/file_source.h"
#include "support/trace.h"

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

// The records that a fresh tool and the independent reader find in the trailer of `path`, besides
// type-0 records, outdated indexes whose bytes nobody reads. What stopped them, or empty.
std::string FindRecords(const std::string& path, std::vector<TrailerRecord>* by_tool,
                        std::vector<TrailerRecord>* by_independent) {
  const auto outdated = [](const TrailerRecord& record) { return record.type == FrameTypeIndex; };
  FileSource source(path);
  IOTool tool(&source);
  if (tool.ReadHeader() != 0) return "no trailer\n";
  for (const FrameInfo& frame : tool.GetFrameInfoList()) {
    std::string payload(frame.size, '\0');
    if (tool.ReadFrame(frame, payload.data(), frame.size, 0) != 0) {
      return "a record is unreadable\n";
    }
    by_tool->push_back({frame.type, frame.format, payload});
  }
  const auto independent = support::ReadTrailer(support::ReadFile(path));
  if (!independent) return "no trailer for the independent reader\n";
  *by_independent = independent->records;
  std::erase_if(*by_tool, outdated);
  std::erase_if(*by_independent, outdated);
  return "";
}

// `found`, each record marked where it is none of `known`.
std::string Describe(const std::vector<TrailerRecord>& found,
                     const std::vector<TrailerRecord>& known) {
  std::string text;
  for (const TrailerRecord& record : found) {
    text += " {type " + std::to_string(record.type) + ", " + std::to_string(record.payload.size()) +
            " bytes" +
            (std::ranges::find(known, record) != known.end() ? "}" : " with other bytes}");
  }
  return text;
}

// What is wrong in the trailer of `path`, which is to hold every record of `kept` as it was and
// `dropped` whole or not at all.
std::string CheckKeptOrDropped(const std::string& path, const std::vector<TrailerRecord>& kept,
                               const TrailerRecord& dropped) {
  std::vector<TrailerRecord> by_tool, by_independent;
  if (std::string failure = FindRecords(path, &by_tool, &by_independent); !failure.empty()) {
    return failure;
  }
  std::string findings;
  for (auto [found, reader] :
       {std::pair(by_tool, "the tool"), std::pair(by_independent, "the independent reader")}) {
    const std::vector<TrailerRecord> listed = found;
    if (const auto whole = std::ranges::find(found, dropped); whole != found.end()) {
      found.erase(whole);
    }
    if (!std::ranges::is_permutation(found, kept)) {
      std::vector<TrailerRecord> known = kept;
      known.push_back(dropped);
      findings += reader + std::string(" lists") + Describe(listed, known) + "\n";
    }
  }
  return findings;
}

// Runs `change` on the clip at `path`, which a disk of its own holds, in a traced child, once for
// each system call that it makes, killed at that call; each time on the clip made `content` again,
// and on a full disk where `fill` is set. `check` tells what is wrong with what a kill leaves. The
// findings, each with its call, and the count of calls in `calls`.
std::string KillAtEveryCall(const std::string& path, const std::string& content, bool fill,
                            const std::function<int(IOTool&)>& change,
                            const std::function<std::string()>& check, int* calls) {
  const std::string folder = std::filesystem::path(path).parent_path();
  std::string findings;
  for (bool killed = true; killed; ++*calls) {
    // ext4 wants more room for a new file than it takes, so the filler makes way for it.
    std::filesystem::remove(path);
    if (const std::string filler = folder + "/filler"; std::filesystem::exists(filler)) {
      const uintmax_t size = std::filesystem::file_size(filler);
      std::filesystem::resize_file(filler, size - std::min<uintmax_t>(size, 4 << 20));
    }
    support::WriteFile(path, content);
    if (fill) support::FillDisk(folder);
    // The change's calls are counted from this one on.
    constexpr long kChangeBegins = SYS_getppid;
    int call = 0;
    const std::string end = support::TraceCalls(
        [&] {
          FileSource source(path);
          IOTool tool(&source);
          if (tool.ReadHeader() != 0) _exit(EXIT_FAILURE);
          syscall(kChangeBegins);
          _exit(change(tool) == 0 ? EXIT_SUCCESS : EXIT_FAILURE);
        },
        [&](pid_t child, const __ptrace_syscall_info& info) {
          if (call > 0 || info.entry.nr == kChangeBegins) ++call;
          if (call == *calls + 2) kill(child, SIGKILL);
          return 0;
        });
    killed = end == "signal " + std::to_string(SIGKILL);
    if (!killed && end != "exit 0") return findings + "the change ended with " + end + "\n";
    if (const std::string found = check(); !found.empty()) {
      findings += "killed at call " + std::to_string(*calls + 1) + ": " + found;
    }
  }
  return findings;
}

// A full disk leaves no room for a copy of the trailer, so a deletion writes over the record it
// drops. Killed at any of its system calls, it leaves each record that stays as it was, and the
// dropped one whole or gone: never listed with other bytes.
TEST(TrailerCost, ADeletionKilledAtAnySystemCallOnAFullDiskListsNoRecordWithOtherBytes) {
  const TrailerRecord gyro{FrameTypeGyro, FrameFormatBinary, support::RandomBytes(1 << 20, 3)};
  const TrailerRecord exposure{FrameTypeExposure, FrameFormatBinary,
                               support::RandomBytes(100000, 4)};
  const struct {
    const char* layout;
    std::string trailer;
    std::vector<TrailerRecord> kept;
    TrailerRecord dropped;
  } cases[] = {
      {"a record behind the gyro",
       ChainedTrailer({kMetadata, gyro, exposure}),
       {kMetadata, exposure},
       gyro},
      {"the gyro last", ChainedTrailer({kMetadata, exposure, gyro}), {kMetadata, exposure}, gyro},
      // Its reader gives the formats that the layout implies.
      {"version 2",
       support::Version2Trailer(kMetadata.payload, gyro.payload),
       {{FrameTypeMetadata, FrameFormatJson, kMetadata.payload}},
       {FrameTypeGyro, FrameFormatProtobuf, gyro.payload}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    const std::string media = support::RandomBytes(4096 - c.trailer.size() % 4096, 9);
    TestSource roomy(media + c.trailer);
    IOTool reference(&roomy);
    ASSERT_EQ(reference.ReadHeader(), 0);
    ASSERT_EQ(reference.DeleteFrames(FrameTypeGyro), 0);
    const support::TempDir dir;
    const std::string findings = support::InChildProcess([&]() -> std::string {
      support::MountDisk(dir.path(), support::DiskKind::kExt4, 32 << 20);
      const std::string path = dir / "clip.mp4";
      int calls = 0;
      std::string findings = KillAtEveryCall(
          path, media + c.trailer, true,
          [](IOTool& tool) { return tool.DeleteFrames(FrameTypeGyro); },
          [&] { return CheckKeptOrDropped(path, c.kept, c.dropped); }, &calls);
      if (support::ReadFile(path) != roomy.Content()) {
        findings += "the deletion gave other bytes than with room\n";
      }
      return calls > 10 ? findings : findings + "only " + std::to_string(calls) + " calls\n";
    });
    EXPECT_EQ(findings, "");
  }
}

// With room for its copy of the trailer, an append, an edit or a deletion killed at any of its
// system calls leaves the old records or the new ones, all as they were written; or, killed while
// it writes the copy, the old trailer whole in front of part of the copy, where readers find none.
TEST(TrailerCost, AChangeKilledAtAnySystemCallLeavesTheOldRecordsOrTheNewOnes) {
  const TrailerRecord gyro{FrameTypeGyro, FrameFormatBinary, support::RandomBytes(300000, 3)};
  const TrailerRecord exposure{FrameTypeExposure, FrameFormatBinary, support::RandomBytes(9000, 4)};
  const TrailerRecord edited{FrameTypeMetadata, FrameFormatProtobuf, "edited metadata"};
  using Change = std::function<int(IOTool&)>;
  const Change append = [&](IOTool& tool) {
    FrameInfo info{FrameTypeExposure, FrameFormatBinary};
    return tool.AppendFrame(info, exposure.payload.data(), exposure.payload.size());
  };
  const Change edit = [&](IOTool& tool) {
    FrameInfo info{FrameTypeMetadata, FrameFormatProtobuf};
    return tool.WriteFrame(info, edited.payload.data(), edited.payload.size());
  };
  const Change write_gyro = [&](IOTool& tool) {
    FrameInfo info{FrameTypeGyro, FrameFormatProtobuf};
    return tool.WriteFrame(info, exposure.payload.data(), exposure.payload.size());
  };
  const Change remove = [](IOTool& tool) { return tool.DeleteFrames(FrameTypeGyro); };
  const std::string metadata_in_front = ChainedTrailer({kMetadata, gyro, exposure});
  const std::string metadata_behind = ChainedTrailer({gyro, exposure, kMetadata});
  const std::string version2 = support::Version2Trailer(kMetadata.payload, gyro.payload);
  const struct {
    const char* name;
    const std::string& trailer;
    Change change;
  } cases[] = {
      {"an append", metadata_in_front, append},
      {"an edit in front of the large record", metadata_in_front, edit},
      {"an edit behind the large record", metadata_behind, edit},
      {"a deletion", metadata_in_front, remove},
      {"a version-2 edit", version2, edit},
      {"a version-2 gyro write", version2, write_gyro},
      {"a version-2 deletion", version2, remove},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestSource roomy(kMedia + c.trailer);
    IOTool reference(&roomy);
    ASSERT_EQ(reference.ReadHeader(), 0);
    const std::vector<TrailerRecord> before = ListedRecords(reference);
    ASSERT_EQ(c.change(reference), 0);
    IOTool changed(&roomy);
    ASSERT_EQ(changed.ReadHeader(), 0);
    const std::vector<TrailerRecord> after = ListedRecords(changed);
    const support::TempDir dir;
    const std::string findings = support::InChildProcess([&]() -> std::string {
      support::MountDisk(dir.path(), support::DiskKind::kExt4, 32 << 20);
      const std::string path = dir / "clip.mp4";
      const auto check = [&]() -> std::string {
        std::vector<TrailerRecord> by_tool, by_independent;
        if (std::string failure = FindRecords(path, &by_tool, &by_independent); !failure.empty()) {
          // Killed inside the copy behind the end: the old trailer stands in front of it, whole.
          const std::string file = support::ReadFile(path);
          const std::string original = kMedia + c.trailer;
          if (file.size() > original.size() && file.starts_with(original)) return "";
          return failure;
        }
        const auto known = [&](const std::vector<TrailerRecord>& found) {
          return std::ranges::is_permutation(found, before) ||
                 std::ranges::is_permutation(found, after);
        };
        std::vector<TrailerRecord> all = before;
        all.insert(all.end(), after.begin(), after.end());
        std::string findings;
        if (!known(by_tool)) findings += "the tool lists" + Describe(by_tool, all) + "\n";
        if (!known(by_independent)) {
          findings += "the independent reader lists" + Describe(by_independent, all) + "\n";
        }
        return findings;
      };
      int calls = 0;
      std::string findings =
          KillAtEveryCall(path, kMedia + c.trailer, false, c.change, check, &calls);
      if (support::ReadFile(path) != roomy.Content()) findings += "the change gave other bytes\n";
      return calls > 10 ? findings : findings + "only " + std::to_string(calls) + " calls\n";
    });
    EXPECT_EQ(findings, "");
  }
}

// On a copy-on-write disk every overwritten block takes new room. With less left than the records
// behind the dropped one, the deletion cannot move them down over it; nor, part-way, put back what
// it overwrote.
TEST(TrailerCost, ADeletionThatRunsOutOfRoomListsNoRecordWithOtherBytes) {
  const struct {
    size_t left;
    size_t behind;
  } cases[] = {{512 << 10, 600000}, {384 << 10, 600000}, {768 << 10, 900000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.left << " bytes left, " << c.behind << " behind the gyro");
    const support::TempDir dir;
    const std::string findings = support::InChildProcess([&]() -> std::string {
      support::MountDisk(dir.path(), support::DiskKind::kBtrfs, 300 << 20);
      const std::string path = dir / "clip.mp4";
      const TrailerRecord gyro{FrameTypeGyro, FrameFormatBinary, support::RandomBytes(2000000, 3)};
      const TrailerRecord exposure{FrameTypeExposure, FrameFormatBinary,
                                   support::RandomBytes(c.behind, 4)};
      const std::string trailer = ChainedTrailer({kMetadata, gyro, exposure});
      const std::string media = support::RandomBytes(4096 - trailer.size() % 4096, 9);
      support::WriteFile(path, media + trailer);
      if (std::string failure = FillDiskLeaving(dir.path(), c.left); !failure.empty()) {
        return failure;
      }
      FileSource source(path);
      IOTool tool(&source);
      if (tool.ReadHeader() != 0) return "no trailer";
      const int result = tool.DeleteFrames(FrameTypeGyro);
      std::string findings = CheckKeptOrDropped(path, {kMetadata, exposure}, gyro);
      IOTool fresh(&source);
      if (fresh.ReadHeader() != 0 || fresh.GetFrameInfoList() != tool.GetFrameInfoList()) {
        findings += "the tool lists other records than a fresh reader\n";
      }
      if (result != 0 && support::ReadFile(path) != media + trailer) {
        findings += "the deletion gave " + std::to_string(result) + " and changed the file\n";
      }
      const auto records = tool.GetFrameInfoList();
      if (result == 0 &&
          std::ranges::find(records, FrameTypeGyro, &FrameInfo::type) != records.end()) {
        findings += "the deletion succeeded and the gyro is listed\n";
      }
      return findings;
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
