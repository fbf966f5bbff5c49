#include "base/file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>
#include <utility>

#include "base/directory.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "support/files.h"
#include "support/process.h"
#include "support/trace.h"

namespace chisel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using support::EndInsideCall;
using support::TraceCalls;
using testing::ElementsAre;

constexpr uid_t kNobody = 65534;
constexpr size_t kSmallDisk = 64 << 10;
// In the exit status of a writer in a child, beside its error: the path gave the new bytes.
constexpr int kLanded = 0x80;

// What a child process found wrong, as text for the parent.
class Findings {
 public:
  template <typename Value>
  void Equal(const Value& got, const Value& expected, std::string_view what) {
    if (got == expected) return;
    std::ostringstream line;
    line << what << ": got " << got << ", expected " << expected << "\n";
    text_ += line.str();
  }
  void Errno(int expected, std::string_view what) {
    const int got = errno;
    if (got != expected) {
      text_ += std::string(what) + ": errno " + std::strerror(got) + ", expected " +
               std::strerror(expected) + "\n";
    }
  }
  void True(bool held, std::string_view what) {
    if (!held) text_ += std::string(what) + "\n";
  }
  std::string text() const { return text_; }

 private:
  std::string text_;
};

std::string Names(const std::string& folder) {
  std::string names;
  for (const auto& name : support::ListNames(folder)) names += name + " ";
  return names;
}

bool Write(const std::string& path, const std::string& bytes) {
  return WriteFile(path, bytes.data(), bytes.size());
}

bool Replace(const std::string& path, const std::string& bytes) {
  return ReplaceFile(path, bytes.data(), bytes.size());
}

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#endif

// For the rest of this process's life, the system call `call` answers `error` (0: it returns 0
// and does nothing) wherever the low 32 bits of its argument `argument`, masked, equal `value`.
// This is how a test meets a file system or a device that behaves so.
void RefuseCall(int call, int argument, uint32_t mask, uint32_t value, int error) {
  const auto load = [](size_t offset) {
    return sock_filter BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(offset));
  };
  const sock_filter program[] = {
      load(offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 0, 6),
      load(offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 4),
      load(offsetof(seccomp_data, args) + argument * sizeof(uint64_t)),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, mask),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<uint32_t>(error)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog filter = {std::size(program), const_cast<sock_filter*>(program)};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    throw std::runtime_error(std::string("installing a seccomp filter: ") + std::strerror(errno));
  }
}

// A file system that makes no file without a name, as FAT and NFS do.
void RefuseUnnamedFiles() { RefuseCall(SYS_openat, 2, O_TMPFILE, O_TMPFILE, EOPNOTSUPP); }

// What decides who may use `path`: its mode, its ACL (by getfacl, numerically) and an attribute.
std::string Describe(const std::string& path, const char* attribute) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return "missing";
  char value[256];
  const ssize_t size = getxattr(path.c_str(), attribute, value, sizeof(value));
  std::ostringstream text;
  text << "mode " << std::oct << (status.st_mode & ALLPERMS) << ", attribute "
       << (size < 0 ? std::string("none") : std::string(value, size)) << ", ACL "
       << support::CommandOutput({"getfacl", "--numeric", "--omit-header", path});
  return text.str();
}

// 0, or why a process of user 65534 and `group` alone cannot open `path` with `flags`.
int OpenAs(const std::string& path, gid_t group, int flags) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(group, group, group) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      _exit(255);
    }
    const int file = open(path.c_str(), flags | O_CLOEXEC);
    _exit(file >= 0 ? 0 : errno);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// Takes the user `user` of the group `group` and of `groups` besides, for this process's calls on
// files, until TakeRoot().
bool TakeUser(uid_t user, gid_t group, std::vector<gid_t> groups = {}) {
  return setgroups(groups.size(), groups.data()) == 0 && setegid(group) == 0 && seteuid(user) == 0;
}
bool TakeRoot() { return seteuid(0) == 0 && setegid(0) == 0; }

TEST(Path, NormalisesLikePythonsNtpath) {
  const std::vector<std::string> paths = {
      "a/b/../c",
      "a//b/./c/",
      "../../a",
      "/../a",
      "a/..",
      "",
      "C:/x/../y",
      "C:\\",
      "C:\\a\\..",
      "a/../..",
      "\\\\server\\share\\a\\..\\b",
  };
  const auto expected = support::Split(
      support::RunPython("import ntpath, sys\nfor p in sys.argv[1:]: print(ntpath.normpath(p))",
                         paths),
      '\n');
  ASSERT_EQ(expected.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(NormalizePath(paths[i]), expected[i]);
}

TEST(Path, SplitsAndJoinsWithEitherSeparator) {
  const struct {
    const char *path, *directory, *name;
  } cases[] = {
      {"/a/b.mp4", "/a", "b.mp4"}, {"/b", "/", "b"},           {"b", "", "b"},
      {"C:\\b", "C:\\", "b"},      {"C:\\a\\b", "C:\\a", "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DirName(c.path), c.directory);
    EXPECT_EQ(BaseName(c.path), c.name);
    EXPECT_EQ(JoinPath(c.directory, c.name), c.path);
  }
}

TEST(Path, AbsolutePathsAreThoseOfPython) {
  const std::vector<std::string> paths = {"a/..", ".", "x//y/./", "/", "/tmp/..", "a/b/../c"};
  const auto expected = support::Split(
      support::RunPython("import os, sys\nfor p in sys.argv[1:]: print(os.path.abspath(p))", paths),
      '\n');
  ASSERT_EQ(expected.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    // Only a path that ends in a separator keeps one.
    const std::string trailing = paths[i].ends_with('/') && paths[i] != "/" ? "/" : "";
    EXPECT_EQ(AbsolutePath(paths[i]), expected[i] + trailing) << paths[i];
  }
  EXPECT_EQ(AbsolutePath(""), CurrentDirectory());
  // The system would end it at the NUL; resolving what follows would name another file.
  EXPECT_EQ(AbsolutePath("x\0/../../etc/passwd"s), "");
}

TEST(Directory, CreatesListsAndRemovesATreeWithNonAsciiNames) {
  const support::TempDir dir;
  const std::string root = dir / "素材", leaf = root + "/día 1";
  ASSERT_TRUE(CreateDirectories(leaf + "/empty"));
  support::WriteFile(leaf + "/é.mp4", "abc");
  constexpr int64_t kBeyond32Bits = int64_t{5} << 30;
  fs::resize_file(support::WriteFile(leaf + "/large", ""), kBeyond32Bits);

  EXPECT_THAT(ListFileNames(leaf), testing::UnorderedElementsAre("é.mp4", "large"));
  EXPECT_EQ(ListFileInfos(leaf)->total, kBeyond32Bits + 3);
  EXPECT_EQ(ListFileInfos(dir / "missing"), nullptr);
  EXPECT_FALSE(CreateDirectories(leaf + "/é.mp4/below"));

  EXPECT_FALSE(RemovePath(root, /*recursive=*/false));
  EXPECT_TRUE(RemovePath(root, /*recursive=*/true));
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_FALSE(RemovePath(root, /*recursive=*/true));
}

TEST(Directory, RemovesNothingButWhatThePathNames) {
  const support::TempDir dir;
  ASSERT_TRUE(CreateDirectories(dir / "kept"));
  const std::string file = support::WriteFile(dir / "kept/file", "x");
  fs::create_directory_symlink(dir / "kept", dir / "link");
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());

  for (const auto* emptying : {"", ".", "./", "kept/.", "kept/..", "link/.."}) {
    EXPECT_FALSE(RemovePath(emptying, true)) << emptying;
  }
  EXPECT_FALSE(RemovePath("kept\0.tmp"s, true));
  EXPECT_TRUE(RemovePath("link/", true));
  fs::current_path(previous);
  EXPECT_TRUE(IsFile(file));
}

TEST(File, APathWithANulNamesNothing) {
  const support::TempDir dir;
  const std::string folder = dir.path() + "\0.tmp"s;
  const std::string file = support::WriteFile(dir / "file", "x") + "\0.tmp"s;
  FileStat stat;
  EXPECT_EQ(OpenFile(file, "rb"), nullptr);
  EXPECT_FALSE(IsFile(file));
  EXPECT_FALSE(GetFileStat(file, stat));
  EXPECT_FALSE(IsDirectory(folder));
  EXPECT_EQ(ListFileInfos(folder), nullptr);
  EXPECT_FALSE(IsSameFile(file, dir / "file"));
  EXPECT_FALSE(IsSameFile(dir / "file", file));
}

TEST(File, ReadsAndWritesRanges) {
  const support::TempDir dir;
  const std::string path = dir / "ファイル";
  ASSERT_TRUE(WriteFile(path, "0123", 4));
  ASSERT_TRUE(AppendFile(path, "45", 2));
  ASSERT_TRUE(WriteFileAt(path, "ab", 2, 1));
  ASSERT_TRUE(WriteFileAt(path, "z", 1, -1));
  EXPECT_EQ(support::ReadFile(path), "0ab345z");
  EXPECT_FALSE(WriteFileAt(dir / "missing", "x", 1, 0));

  std::string text(3, ' ');
  EXPECT_TRUE(ReadFileAt(path, text.data(), 3, 4));
  EXPECT_EQ(text, "45z");
  EXPECT_FALSE(ReadFileAt(path, text.data(), 3, 5));
  EXPECT_TRUE(ReadFileHeadToString(path, 2, text));
  EXPECT_EQ(text, "0a");
  EXPECT_TRUE(ReadFileHeadToString(path, 100, text));
  EXPECT_EQ(text, "0ab345z");
  EXPECT_FALSE(ReadFileToString(dir.path(), text));
  EXPECT_EQ(text, "");

  // A size below 0 is refused before the file is opened, which would cut it.
  EXPECT_EQ(CreateSizedFile(path, -1), EINVAL);
  EXPECT_EQ(CreateSizedFile(dir / "never made", -1), EINVAL);
  EXPECT_EQ(support::ReadFile(path), "0ab345z");
  EXPECT_FALSE(fs::exists(dir / "never made"));
  EXPECT_EQ(CreateSizedFile(path, 5), 0);
  EXPECT_EQ(support::ReadFile(path), std::string(5, '\0'));
  EXPECT_NE(CreateSizedFile(path, 0), 0);
  EXPECT_EQ(support::ReadFile(path), "");
}

TEST(File, SizesAndCopiesFilesWhoseNamesAreNoUtf8) {
  const support::TempDir dir;
  const std::string latin1 = dir / "caf\xE9";
  EXPECT_FALSE(WriteFile(latin1, "x", 1));
  ASSERT_EQ(CreateSizedFile(latin1, 4096), 0);
  ASSERT_TRUE(CopyFile(support::WriteFile(dir / "source", "abc"), latin1));
  EXPECT_EQ(support::ReadFile(latin1), "abc");
  ASSERT_TRUE(CopyFile(latin1, dir / "copy"));
  EXPECT_EQ(support::ReadFile(dir / "copy"), "abc");
}

// A few bytes only reach the device when the file is closed.
TEST(File, AFullDiskIsAFailureEvenAtTheClose) {
  const support::TempDir dir;
  EXPECT_FALSE(WriteFile("/dev/full", "x", 1));
  EXPECT_FALSE(AppendFile("/dev/full", "x", 1));
  EXPECT_FALSE(WriteFileAt("/dev/full", "x", 1, 0));
  EXPECT_FALSE(CopyFile(support::WriteFile(dir / "source", "x"), "/dev/full"));
}

TEST(File, CopiesButNeverOntoItselfNorFromWhatCannotBeRead) {
  const support::TempDir dir;
  const std::string bytes = support::RandomBytes(3'000'001);
  const std::string source = support::WriteFile(dir / "source", bytes);
  fs::create_symlink(source, dir / "link");

  EXPECT_FALSE(CopyFile(source, source));
  EXPECT_FALSE(CopyFile(source, dir / "link"));
  EXPECT_FALSE(CopyFile(dir.path(), dir / "copy"));
  EXPECT_FALSE(CopyFile("/proc/self/mem", dir / "copy")) << "opens, but the first read fails";
  ASSERT_TRUE(CopyFile(source, dir / "copy"));
  ASSERT_TRUE(RenameFile(dir / "copy", dir / "renamed"));
  EXPECT_TRUE(support::ReadFile(dir / "renamed") == bytes);
}

TEST(File, AFailedWriteKeepsTheOldFileAndLeavesNothingBehind) {
  // A tmpfs keeps a file's attributes in the room it keeps for its files: with one file more
  // than stand there (the filler among them), a new file has no room for two of these.
  constexpr size_t kAttributeBytes = 300, kFilesWithOneFree = 5;
  const struct {
    const char* disk;
    size_t free_bytes;
    size_t files;
    bool old_file;
    size_t attribute_bytes;  // Of each of two user attributes of the old file, as a browser sets.
    int error;
  } cases[] = {
      {"full, over an old file", 0, 64, true, 0, ENOSPC},
      {"8 KiB free, over an old file", 8 << 10, 64, true, 0, ENOSPC},
      {"full, no old file", 0, 64, false, 0, ENOSPC},
      {"room for no new file, over an old file", kSmallDisk, 2, true, 0, ENOSPC},
      {"full, no room for the attributes of the old file", 0, kFilesWithOneFree, true,
       kAttributeBytes, ENOSPC},
  };
  const std::string old_bytes = support::RandomBytes(100, 1);
  const std::string new_bytes = support::RandomBytes(20 << 10, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disk);
    const support::TempDir dir;
    const std::string report = support::InChildProcess([&] {
      support::MountSmallDisk(dir.path(), kSmallDisk, c.files);
      const std::string target = dir / "target";
      if (c.old_file) support::WriteFile(target, old_bytes);
      if (c.attribute_bytes > 0) {
        const std::string value(c.attribute_bytes, 'u');
        for (const auto* name : {"user.xdg.origin.url", "user.xdg.referrer.url"}) {
          if (setxattr(target.c_str(), name, value.data(), value.size(), 0) != 0) {
            return "setting " + std::string(name) + ": " + std::strerror(errno);
          }
        }
      }
      if (c.free_bytes < kSmallDisk) support::FillDisk(dir.path(), c.free_bytes);
      const std::string names = Names(dir.path());
      Findings findings;
      findings.True(!Write(target, new_bytes), "the write succeeded");
      findings.Errno(c.error, "the reason");
      findings.Equal(Names(dir.path()), names, "the folder");
      if (c.old_file) findings.True(support::ReadFile(target) == old_bytes, "old bytes");
      return findings.text();
    });
    EXPECT_EQ(report, "");
  }
}

TEST(File, AWriteReplacesTheWholeFileAndLeavesNothingElse) {
  const support::TempDir dir;
  const std::string target = support::WriteFile(dir / "target", support::RandomBytes(5000));
  for (const std::string& bytes : {support::RandomBytes(70'000, 3), "short"s, ""s}) {
    ASSERT_TRUE(Write(target, bytes));
    EXPECT_TRUE(support::ReadFile(target) == bytes);
    EXPECT_THAT(support::ListNames(dir.path()), ElementsAre("target"));
  }
}

TEST(File, ALinkStaysALinkAndTheFileItLeadsToGetsTheBytes) {
  const support::TempDir dir;
  fs::create_directory(dir / "sub");
  const std::string real = support::WriteFile(dir / "sub/real", "old");
  fs::create_symlink("second", dir / "first");
  fs::create_symlink("sub/real", dir / "second");
  fs::create_symlink(dir / "sub/new", dir / "dangling");
  fs::create_symlink("loop_b", dir / "loop_a");
  fs::create_symlink("loop_a", dir / "loop_b");

  ASSERT_TRUE(Write(dir / "first", "new bytes"));
  ASSERT_TRUE(Write(dir / "dangling", "made"));
  EXPECT_TRUE(fs::is_symlink(dir / "first") && fs::is_symlink(dir / "second"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_EQ(support::ReadFile(real), "new bytes");
  EXPECT_EQ(support::ReadFile(dir / "sub/new"), "made");
  EXPECT_THAT(support::ListNames(dir / "sub"), ElementsAre("new", "real"));
  EXPECT_FALSE(Write(dir / "loop_a", "x"));
  EXPECT_EQ(errno, ELOOP);
}

TEST(File, AWriteKeepsTheOwnerAndModeAndGivesANewFileThoseOfFopen) {
  const support::TempDir dir;
  const std::string report = support::InChildProcess([&] {
    Findings findings;
    umask(027);
    const std::string old = support::WriteFile(dir / "old", "old");
    chmod(old.c_str(), 04705);
    findings.True(chown(old.c_str(), kNobody, kNobody) == 0, "chown");
    chmod(old.c_str(), 04705);  // The owner's change took away the set-user bit.
    std::fclose(std::fopen((dir / "by_fopen").c_str(), "w"));
    findings.True(Write(old, "new") && Write(dir / "fresh", "new"), "the writes");

    struct stat kept, fresh, by_fopen;
    stat(old.c_str(), &kept);
    stat((dir / "fresh").c_str(), &fresh);
    stat((dir / "by_fopen").c_str(), &by_fopen);
    findings.Equal(kept.st_mode & ALLPERMS, mode_t{04705}, "the old file's mode");
    findings.Equal(kept.st_uid, kNobody, "the old file's owner");
    findings.Equal(kept.st_gid, kNobody, "the old file's group");
    findings.Equal(fresh.st_mode & ALLPERMS, by_fopen.st_mode & ALLPERMS, "the new file's mode");
    return findings.text();
  });
  EXPECT_EQ(report, "");
}

TEST(File, AFolderThatTakesNoNewFileHasTheFileWrittenInPlace) {
  const struct {
    const char* file;
    bool write_in_place;
    bool written;
    int error;
  } cases[] = {
      {"open/writable", true, true, 0},        {"sticky/writable", true, true, 0},
      {"open/readable", true, false, EACCES},  {"open/missing", true, false, EACCES},
      {"open/writable", false, false, EACCES},
  };
  const support::TempDir dir;
  const std::string report = support::InChildProcess([&] {
    support::MountSmallDisk(dir.path(), kSmallDisk);
    fs::create_directory(dir / "open");
    fs::create_directory(dir / "sticky");
    chmod((dir / "sticky").c_str(), 01777);
    Findings findings;
    for (const auto* name : {"open/writable", "sticky/writable", "open/readable"}) {
      support::WriteFile(dir / name, "old");
      chmod((dir / name).c_str(), std::string_view(name).ends_with("/writable") ? 0666 : 0644);
    }
    findings.True(
        setresgid(kNobody, kNobody, kNobody) == 0 && setresuid(kNobody, kNobody, kNobody) == 0,
        "taking another user");
    for (const auto& c : cases) {
      const std::string path = dir / c.file;
      const std::string folder = fs::path(path).parent_path();
      const std::string names = Names(folder);
      const std::string before = fs::exists(path) ? support::ReadFile(path) : "";
      const std::string bytes = std::string(c.file) + (c.write_in_place ? "" : " whole");
      const bool written = c.write_in_place ? WriteFile(path, bytes.data(), bytes.size())
                                            : ReplaceFile(path, bytes.data(), bytes.size());
      const std::string what = std::string(c.file) + (c.write_in_place ? "" : ", whole");
      findings.Equal(written, c.written, what + ": written");
      if (!written) findings.Errno(c.error, what);
      findings.Equal(Names(folder), names, what + ": the folder");
      if (fs::exists(path)) {
        findings.Equal(support::ReadFile(path), written ? bytes : before, what);
      }
    }
    return findings.text();
  });
  EXPECT_EQ(report, "");
}

// With fs.protected_regular, as systemd sets it, a user may not open another user's file in a
// world-writable sticky folder with O_CREAT, which this refusal stands for; that folder also
// keeps them from renaming over the file, so it is written in place.
TEST(File, AnotherUsersFileInAStickyFolderIsOpenedInPlaceAsItStands) {
  constexpr uid_t kOwner = 1005;
  const support::TempDir dir;
  const std::string report = support::InChildProcess([&] {
    support::MountSmallDisk(dir.path(), kSmallDisk);
    chmod(dir.path().c_str(), 01777);
    const std::string path = support::WriteFile(dir / "shared", "old");
    Findings findings;
    findings.True(chown(path.c_str(), kOwner, kOwner) == 0 && chmod(path.c_str(), 0666) == 0,
                  "setting up " + path);
    struct stat before;
    stat(path.c_str(), &before);
    findings.True(
        setresgid(kNobody, kNobody, kNobody) == 0 && setresuid(kNobody, kNobody, kNobody) == 0,
        "taking another user");
    RefuseCall(SYS_openat, 2, O_CREAT | O_EXCL, O_CREAT, EACCES);
    findings.Equal(ProbeWriteFile(path), 0, "the probe");
    findings.True(Write(path, "new"), "written");
    struct stat after;
    stat(path.c_str(), &after);
    findings.Equal(after.st_ino, before.st_ino, "the file written in place");
    findings.Equal(support::ReadFile(path), "new"s, "the bytes");
    findings.Equal(Names(dir.path()), "shared "s, "the folder");
    return findings.text();
  });
  EXPECT_EQ(report, "");
}

// A file that another user may only write stays its owner's: a new file would be the writer's,
// who could then read it, and its owner could not.
TEST(File, AnotherUserWritesOnlyWhatTheFileLetsThemWriteAndKeepsItsOwnerAndGroup) {
  constexpr uid_t kOwner = 1000, kWriter = 2000;
  constexpr gid_t kSharedGroup = 3000;
  const struct {
    const char* file;
    mode_t mode;
    bool write_in_place;
    bool written;
    int error;
  } cases[] = {
      {"read-only", 0644, true, false, EACCES},
      {"read-only", 0644, false, false, EACCES},
      {"group-writable", 0620, true, true, 0},
      {"group-writable", 0620, false, false, EPERM},
  };
  const support::TempDir dir;
  const std::string report = support::InChildProcess([&] {
    support::MountSmallDisk(dir.path(), kSmallDisk);
    const std::string folder = dir / "shared";
    fs::create_directory(folder);
    chmod(folder.c_str(), 0777);
    Findings findings;
    for (const auto& c : cases) {
      const std::string path = folder + "/" + c.file + (c.write_in_place ? "" : ", whole");
      support::WriteFile(path, "old");
      findings.True(
          chown(path.c_str(), kOwner, kSharedGroup) == 0 && chmod(path.c_str(), c.mode) == 0,
          "setting up " + path);
    }
    for (const auto& c : cases) {
      const std::string what = std::string(c.file) + (c.write_in_place ? "" : ", whole");
      const std::string path = folder + "/" + what;
      struct stat before;
      stat(path.c_str(), &before);
      findings.True(TakeUser(kWriter, kWriter, {kSharedGroup}), "taking the writer");
      errno = 0;
      const bool written =
          c.write_in_place ? Write(path, what) : ReplaceFile(path, what.data(), what.size());
      const int error = errno;
      const UniqueFd read_by_writer(open(path.c_str(), O_RDONLY | O_CLOEXEC));
      findings.True(TakeRoot(), "taking root again");
      findings.Equal(written, c.written, what + ": written");
      if (!written) findings.Equal(error, c.error, what + ": the reason");
      findings.Equal(support::ReadFile(path), c.written ? what : "old"s, what);
      struct stat status;
      stat(path.c_str(), &status);
      findings.Equal(status.st_ino, before.st_ino, what + ": the file where it stands");
      findings.Equal(status.st_uid, kOwner, what + ": the owner");
      findings.Equal(status.st_gid, kSharedGroup, what + ": the group");
      findings.Equal(status.st_mode & ALLPERMS, c.mode, what + ": the mode");
      findings.True(!read_by_writer || c.mode & S_IROTH, what + ": read by the writer");
    }
    findings.Equal(Names(folder),
                   "group-writable group-writable, whole read-only read-only, whole "s,
                   "the folder");
    return findings.text();
  });
  EXPECT_EQ(report, "");
}

TEST(File, AWriteOfWhichTheSystemTakesNothingFails) {
  constexpr size_t kTakenNothingOf = 12347;  // No other write of the child is of this length.
  constexpr unsigned kDeadlineSeconds = 10;  // Asking again for ever ends here.
  const support::TempDir dir;
  const std::string report = support::InChildProcess([&] {
    alarm(kDeadlineSeconds);
    RefuseCall(SYS_write, 2, ~0u, kTakenNothingOf, 0);
    Findings findings;
    findings.True(!Write(dir / "target", std::string(kTakenNothingOf, 'x')), "written");
    findings.Errno(EIO, "the reason");
    findings.Equal(Names(dir.path()), ""s, "the folder");
    return findings.text();
  });
  EXPECT_EQ(report, "");
}

TEST(File, AReplacedFileKeepsItsAclAndAttributesAndSoWhoMayUseIt) {
  constexpr gid_t kOwningGroup = 1002, kListedGroup = 1003;
  constexpr char kAttribute[] = "user.note";
  const struct {
    const char* file;
    bool whole;
  } cases[] = {{"acl", false}, {"acl whole", true}, {"plain", false}, {"plain whole", true}};
  const support::TempDir dir;
  const std::string report = support::InChildProcess([&] {
    support::MountSmallDisk(dir.path(), kSmallDisk);
    Findings findings;
    for (const auto& c : cases) {
      const std::string path = support::WriteFile(dir / c.file, "old");
      findings.True(chown(path.c_str(), 0, kOwningGroup) == 0 && chmod(path.c_str(), 0600) == 0,
                    "setting up " + path);
      if (std::string_view(c.file).starts_with("acl")) {
        support::CommandOutput(
            {"setfacl", "-m", "g:" + std::to_string(kListedGroup) + ":rw-", path});
        findings.True(setxattr(path.c_str(), kAttribute, "kept", 4, 0) == 0, "a user attribute");
      }
    }
    // What the folder gives new files must not reach a file that stood there without it.
    support::CommandOutput({"setfacl", "-d", "-m", "u:1005:rwx", dir.path()});
    for (const auto& c : cases) {
      const std::string path = dir / c.file, bytes = std::string(c.file) + ", new";
      const std::string before = Describe(path, kAttribute);
      findings.True(c.whole ? Replace(path, bytes) : Write(path, bytes), "writing " + path);
      findings.Equal(support::ReadFile(path), bytes, path);
      findings.Equal(Describe(path, kAttribute), before, path + ": its access");
      const bool listed = std::string_view(c.file).starts_with("acl");
      findings.Equal(OpenAs(path, kOwningGroup, O_RDONLY), EACCES, path + ": the owning group");
      findings.Equal(OpenAs(path, kListedGroup, O_RDWR), listed ? 0 : EACCES,
                     path + ": the listed group");
    }
    findings.Equal(Names(dir.path()), "acl acl whole plain plain whole "s, "the folder");
    return findings.text();
  });
  EXPECT_EQ(report, "");
}

// A user attribute is read as the file's bytes are: the owner of a file of mode 0200 may write
// it but not read the attribute. An ACL gives the owner and the owning group entries of their
// own, which on a file that another user gets would give that user the owner's rights.
TEST(File, AccessThatCannotBeCarriedOverKeepsTheFileWhereItStands) {
  constexpr uid_t kOtherUser = 1005;
  const struct {
    const char* access;
    uid_t owner;
    mode_t mode;
    const char* acl;  // Entries for setfacl, or none.
    int reason;
  } cases[] = {
      {"an attribute the writer may not read", kNobody, 0200, nullptr, EACCES},
      {"an ACL on a file of another user", kOtherUser, 0600, "u:65534:rw-", EPERM},
  };
  constexpr char kAttribute[] = "user.note";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.access);
    const support::TempDir dir;
    const std::string report = support::InChildProcess([&] {
      support::MountSmallDisk(dir.path(), kSmallDisk);
      Findings findings;
      chmod(dir.path().c_str(), 0777);
      for (const auto* name : {"in place", "whole"}) {
        const std::string path = support::WriteFile(dir / name, "old");
        findings.True(setxattr(path.c_str(), kAttribute, "kept", 4, 0) == 0 &&
                          chown(path.c_str(), c.owner, c.owner) == 0 &&
                          chmod(path.c_str(), c.mode) == 0,
                      "setting up " + path);
        if (c.acl) support::CommandOutput({"setfacl", "-m", c.acl, path});
      }
      struct stat before;
      stat((dir / "in place").c_str(), &before);
      const std::string access = Describe(dir / "in place", kAttribute);
      findings.True(setgroups(0, nullptr) == 0 && setegid(kNobody) == 0 && seteuid(kNobody) == 0,
                    "taking another user");
      findings.True(Write(dir / "in place", "new"), "written in place");
      findings.True(!Replace(dir / "whole", "new"), "replaced whole");
      findings.Errno(c.reason, "the reason");
      findings.True(seteuid(0) == 0 && setegid(0) == 0, "taking root again");
      struct stat after;
      stat((dir / "in place").c_str(), &after);
      findings.Equal(after.st_ino, before.st_ino, "the file written in place");
      findings.Equal(after.st_uid, c.owner, "its owner");
      findings.Equal(after.st_gid, gid_t{c.owner}, "its group");
      findings.Equal(support::ReadFile(dir / "in place"), "new"s, "the bytes written in place");
      findings.Equal(support::ReadFile(dir / "whole"), "old"s, "the file not replaced");
      for (const auto* name : {"in place", "whole"}) {
        findings.Equal(Describe(dir / name, kAttribute), access, std::string(name) + ": access");
      }
      findings.Equal(Names(dir.path()), "in place whole "s, "the folder");
      return findings.text();
    });
    EXPECT_EQ(report, "");
  }
}

// Only a refusal to give the new file the old one's access (EPERM, EACCES, ENOTSUP) lets the file
// be written where it stands, which a failure may cut short; a full disk, a quota or a failing
// device meets that write too, and keeps the file as it was.
TEST(File, AnAccessStepThatFailsUnlessRefusedKeepsTheOldFile) {
  const struct {
    const char* step;
    int call;
  } steps[] = {
      {"fchown", SYS_fchown},
      {"llistxattr", SYS_llistxattr},
      {"lgetxattr", SYS_lgetxattr},
      {"fsetxattr", SYS_fsetxattr},
      {"fremovexattr", SYS_fremovexattr},
      {"fchmod", SYS_fchmod},
  };
  struct Case {
    const char* step;
    int call;
    int error;
    bool in_place;
  };
  std::vector<Case> cases;
  for (const auto& step : steps) {
    for (const int error : {ENOSPC, EDQUOT, EIO})
      cases.push_back({step.step, step.call, error, false});
  }
  cases.push_back({"fsetxattr", SYS_fsetxattr, EPERM, true});
  cases.push_back({"fsetxattr", SYS_fsetxattr, ENOTSUP, true});
  cases.push_back({"lgetxattr", SYS_lgetxattr, EACCES, true});
  const std::string old_bytes = support::RandomBytes(100, 8);
  const std::string new_bytes = support::RandomBytes(10 << 10, 9);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " fails with " + std::strerror(c.error));
    const support::TempDir dir;
    const std::string report = support::InChildProcess([&] {
      support::MountSmallDisk(dir.path(), kSmallDisk);
      const std::string target = support::WriteFile(dir / "target", old_bytes);
      Findings findings;
      findings.True(setxattr(target.c_str(), "user.note", "kept", 4, 0) == 0, "a user attribute");
      struct stat before;
      stat(target.c_str(), &before);
      RefuseCall(c.call, 0, 0, 0, c.error);
      const bool written = Write(target, new_bytes);
      findings.Equal(written, c.in_place, "written");
      if (!written) findings.Errno(c.error, "the reason");
      struct stat after;
      stat(target.c_str(), &after);
      findings.Equal(after.st_ino, before.st_ino, "the file where it stands");
      findings.True(support::ReadFile(target) == (c.in_place ? new_bytes : old_bytes), "the bytes");
      findings.Equal(Names(dir.path()), "target "s, "the folder");
      return findings.text();
    });
    EXPECT_EQ(report, "");
  }
}

// A umask of 0222 makes the new file read-only for its owner, who may give a read-only file no
// user attribute.
TEST(File, AUmaskWithoutTheOwnersWriteBitStillReplacesTheWholeFile) {
  constexpr char kAttribute[] = "user.note";
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "ReplaceFile" : "WriteFile");
    const support::TempDir dir;
    const std::string report = support::InChildProcess([&] {
      support::MountSmallDisk(dir.path(), kSmallDisk);
      Findings findings;
      const std::string folder = dir / "own", path = folder + "/picture";
      fs::create_directory(folder);
      support::WriteFile(path, "old");
      findings.True(chown(folder.c_str(), kNobody, kNobody) == 0 &&
                        chown(path.c_str(), kNobody, kNobody) == 0 &&
                        chmod(path.c_str(), 0644) == 0 &&
                        setxattr(path.c_str(), kAttribute, "kept", 4, 0) == 0,
                    "setting up " + path);
      struct stat before;
      stat(path.c_str(), &before);
      const std::string access = Describe(path, kAttribute);
      findings.True(
          setresgid(kNobody, kNobody, kNobody) == 0 && setresuid(kNobody, kNobody, kNobody) == 0,
          "taking another user");
      umask(0222);
      findings.True(whole ? Replace(path, "new") : Write(path, "new"), "written");
      umask(022);  // For the files of the programs that describe it.
      struct stat after;
      stat(path.c_str(), &after);
      findings.True(after.st_ino != before.st_ino, "the file was written in place");
      findings.Equal(support::ReadFile(path), "new"s, "the bytes");
      findings.Equal(Describe(path, kAttribute), access, "its access");
      findings.Equal(Names(folder), "picture "s, "the folder");
      return findings.text();
    });
    EXPECT_EQ(report, "");
  }
}

// Where the file system makes no file without a name, the new file is there to be opened from its
// start; whoever opens it then keeps it open.
TEST(File, ANamedNewFileIsForItsOwnerAloneUntilItHasTheOldAccess) {
  const support::TempDir dir;
  const std::string report = support::InChildProcess([&] {
    support::MountSmallDisk(dir.path(), kSmallDisk);
    umask(022);
    const std::string target = support::WriteFile(dir / "secret", "old");
    chmod(target.c_str(), 0600);
    std::string open_to_others;
    const std::string end = TraceCalls(
        [&] {
          RefuseUnnamedFiles();
          if (!Write(target, "new")) _exit(EXIT_FAILURE);
        },
        [&](pid_t, const __ptrace_syscall_info& info) {
          for (const auto& name : support::ListNames(dir.path())) {
            struct stat status;
            if (name == "secret" || stat((dir / name).c_str(), &status) != 0) continue;
            if ((status.st_mode & (S_IRWXG | S_IRWXO)) == 0) continue;
            std::ostringstream line;
            line << "mode " << std::oct << (status.st_mode & ALLPERMS) << std::dec
                 << " as the writer enters call " << info.entry.nr << "\n";
            open_to_others += line.str();
          }
          return 0;
        });
    Findings findings;
    findings.Equal(end, "exit 0"s, "the writer");
    findings.Equal(open_to_others, ""s, "the new file");
    struct stat status;
    stat(target.c_str(), &status);
    findings.Equal(status.st_mode & ALLPERMS, mode_t{0600}, "the mode");
    findings.Equal(support::ReadFile(target), "new"s, "the bytes");
    findings.Equal(Names(dir.path()), "secret "s, "the folder");
    return findings.text();
  });
  EXPECT_EQ(report, "");
}

// A writer outside the file's group cannot give the new file that group: it would get the
// writer's own, or the folder's where the folder passes its group on, with the old group's
// rights. The file is written where it stands, as for an ACL that cannot be kept.
TEST(File, AGroupThatTheNewFileCannotKeepKeepsTheFileWhereItStands) {
  constexpr uid_t kWriter = 1000;
  constexpr gid_t kFileGroup = 3000, kFolderGroup = 2000;
  for (const bool passes_group_on : {false, true}) {
    SCOPED_TRACE(passes_group_on ? "a set-group-ID folder" : "a plain folder");
    const support::TempDir dir;
    const std::string report = support::InChildProcess([&] {
      support::MountSmallDisk(dir.path(), kSmallDisk);
      Findings findings;
      const std::string folder = dir / "work";
      fs::create_directory(folder);
      findings.True(chown(folder.c_str(), kWriter, kFolderGroup) == 0 &&
                        chmod(folder.c_str(), passes_group_on ? 02775 : 0775) == 0,
                    "setting up the folder");
      for (const auto* name : {"in place", "whole"}) {
        const std::string path = support::WriteFile(folder + "/" + name, "old");
        findings.True(
            chown(path.c_str(), kWriter, kFileGroup) == 0 && chmod(path.c_str(), 0640) == 0,
            "setting up " + path);
      }
      const std::string in_place = folder + "/in place", whole = folder + "/whole";
      struct stat before;
      stat(in_place.c_str(), &before);
      findings.True(setgroups(0, nullptr) == 0 && setegid(kWriter) == 0 && seteuid(kWriter) == 0,
                    "taking the writer");
      findings.True(Write(in_place, "new"), "written in place");
      findings.True(!Replace(whole, "new"), "replaced whole");
      findings.Errno(EPERM, "the reason");
      findings.True(seteuid(0) == 0 && setegid(0) == 0, "taking root again");
      struct stat after;
      stat(in_place.c_str(), &after);
      findings.Equal(after.st_ino, before.st_ino, "the file written in place");
      findings.Equal(support::ReadFile(in_place), "new"s, "the bytes written in place");
      findings.Equal(support::ReadFile(whole), "old"s, "the file not replaced");
      for (const std::string& path : {in_place, whole}) {
        stat(path.c_str(), &after);
        findings.Equal(after.st_gid, kFileGroup, path + ": the group");
        findings.Equal(after.st_mode & ALLPERMS, mode_t{0640}, path + ": the mode");
        for (const gid_t group : {gid_t{kWriter}, kFolderGroup}) {
          findings.Equal(OpenAs(path, group, O_RDONLY), EACCES,
                         path + ": opened by group " + std::to_string(group));
        }
      }
      findings.Equal(Names(folder), "in place whole "s, "the folder");
      return findings.text();
    });
    EXPECT_EQ(report, "");
  }
}

// Puts what the file system that holds `folder` has been given on its device, so that the room
// of what was removed is free again.
void FlushDisk(const std::string& folder) {
  const UniqueFd handle(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!handle || syncfs(handle.get()) != 0) throw std::runtime_error("flushing " + folder);
}

// A file written where it stands keeps its bytes until the room for the new ones is had: on a full
// disk, and on one with less room than the write needs, which would take the first of the new
// bytes. On a file system that keeps a file's blocks in place the old blocks take the new bytes,
// so only what the file grows by needs room; Btrfs writes them anew, so that every new byte does.
TEST(File, AWriteInPlaceKeepsTheFileUntilItHasTheRoom) {
  constexpr uid_t kOwner = 1000, kOtherUser = 2000;
  constexpr gid_t kFileGroup = 3000;
  // The file grows by more than the room left, or shrinks to more than it. Btrfs takes a write
  // for which it has no room in steps of 2 MiB, so that one of more than that is part done.
  constexpr size_t kOldBytes = 3'500'000, kGrown = 6'500'000, kShrunk = 3'000'000,
                   kRoomForLess = 5 << 19;
  const struct {
    support::DiskKind kind;
    size_t bytes;
  } disks[] = {
      {support::DiskKind::kTmpfs, 16 << 20},
      {support::DiskKind::kExt4, 16 << 20},
      {support::DiskKind::kBtrfs, 32 << 20},
  };
  const struct Road {
    const char* file;  // In the folder "open" (0777) or "closed" (0555).
    uid_t writer;
    std::vector<gid_t> writer_groups;
    mode_t mode;
  } roads[] = {
      {"open/of a group the writer is not in", kOwner, {}, 0664},
      {"closed/in a folder that takes no new file", kOwner, {}, 0664},
      {"open/of another owner", kOtherUser, {kFileGroup}, 0620},
  };
  const std::string old_bytes = support::RandomBytes(kOldBytes, 11);
  for (const auto& disk : disks) {
    SCOPED_TRACE(support::DiskName(disk.kind));
    const support::TempDir dir;
    const std::string report = support::InChildProcess([&] {
      support::MountDisk(dir.path(), disk.kind, disk.bytes);
      Findings findings;
      for (const auto* folder : {"open", "closed"}) fs::create_directory(dir / folder);
      chmod((dir / "open").c_str(), 0777);
      chmod((dir / "closed").c_str(), 0555);
      for (const auto& road : roads) {
        for (const size_t length : {kGrown, kShrunk}) {
          for (const size_t room : {size_t{0}, kRoomForLess}) {
            const std::string path = dir / road.file;
            const std::string what = std::string(road.file) + ", to " + std::to_string(length) +
                                     (room ? " bytes, room for less" : " bytes, full");
            fs::remove(dir / "filler");
            support::WriteFile(path, old_bytes);
            findings.True(
                chown(path.c_str(), kOwner, kFileGroup) == 0 && chmod(path.c_str(), road.mode) == 0,
                "setting up " + what);
            // Filled but for the room of a spare file.
            support::WriteFile(dir / "spare", std::string(room, 's'));
            FlushDisk(dir.path());
            support::FillDisk(dir.path());
            fs::remove(dir / "spare");
            FlushDisk(dir.path());

            struct stat before;
            stat(path.c_str(), &before);
            const std::string names = Names(fs::path(path).parent_path());
            const std::string new_bytes = support::RandomBytes(length, length);
            const bool fits = length < kOldBytes && disk.kind != support::DiskKind::kBtrfs;
            findings.True(TakeUser(road.writer, road.writer, road.writer_groups),
                          "taking the writer");
            bool landed = false;
            errno = 0;
            const bool written = WriteFile(path, new_bytes.data(), new_bytes.size(), landed);
            const int error = errno;
            findings.True(TakeRoot(), "taking root again");
            findings.Equal(written, fits, what + ": written");
            findings.Equal(landed, fits, what + ": landed");
            if (!fits) findings.Equal(error, ENOSPC, what + ": the reason");
            findings.True(support::ReadFile(path) == (fits ? new_bytes : old_bytes),
                          what + ": the bytes");
            struct stat after;
            stat(path.c_str(), &after);
            findings.Equal(after.st_ino, before.st_ino, what + ": the file where it stands");
            findings.Equal(after.st_uid, kOwner, what + ": the owner");
            findings.Equal(after.st_gid, kFileGroup, what + ": the group");
            findings.Equal(after.st_mode & ALLPERMS, road.mode, what + ": the mode");
            findings.Equal(Names(fs::path(path).parent_path()), names, what + ": the folder");
          }
        }
      }
      return findings.text();
    });
    EXPECT_EQ(report, "");
  }
}

// On overlayfs a file of the lower layer is copied up into the upper one when it is first opened
// for writing. Where the upper layer is full, that copy is what fails the write in place, and its
// reason is the one given, not the folder's refusal of a new file that sent the write there.
TEST(File, AWriteInPlaceThatCannotCopyItsFileUpGivesTheSystemsReason) {
  constexpr uid_t kOwner = 1000;
  const support::TempDir dir;
  const std::string report = support::InChildProcess([&] {
    support::MountDisk(dir.path(), support::DiskKind::kExt4, 16 << 20);
    Findings findings;
    for (const auto* folder : {"lower", "lower/closed", "upper", "work", "merged"}) {
      fs::create_directory(dir / folder);
    }
    const std::string old_bytes = support::RandomBytes(300000, 12);
    const std::string lower_file = support::WriteFile(dir / "lower/closed/clip", old_bytes);
    findings.True(chown(lower_file.c_str(), kOwner, kOwner) == 0 &&
                      chmod(lower_file.c_str(), 0644) == 0 &&
                      chmod((dir / "lower/closed").c_str(), 0555) == 0,
                  "setting up the lower layer");
    const std::string options = "lowerdir=" + (dir / "lower") + ",upperdir=" + (dir / "upper") +
                                ",workdir=" + (dir / "work");
    findings.True(mount("overlay", (dir / "merged").c_str(), "overlay", 0, options.c_str()) == 0,
                  "mounting the overlay");
    FlushDisk(dir.path());
    support::FillDisk(dir.path());
    FlushDisk(dir.path());

    const std::string path = dir / "merged/closed/clip";
    const std::string new_bytes = support::RandomBytes(200000, 13);
    findings.True(TakeUser(kOwner, kOwner), "taking the writer");
    bool landed = false;
    errno = 0;
    const bool written = WriteFile(path, new_bytes.data(), new_bytes.size(), landed);
    const int error = errno;
    findings.True(TakeRoot(), "taking root again");
    findings.Equal(written, false, "written");
    findings.Equal(landed, false, "landed");
    findings.Equal(std::string(std::strerror(error)), std::string(std::strerror(ENOSPC)),
                   "the reason");
    findings.True(support::ReadFile(path) == old_bytes, "the bytes");
    return findings.text();
  });
  EXPECT_EQ(report, "");
}

// A file-size limit (ulimit -f) below the new length would stop a write in place in the middle of
// the old bytes: it is met before the first of them changes, as it is by a new file.
TEST(File, AFileSizeLimitKeepsTheFileOnEveryRoad) {
  constexpr rlim_t kLimit = 40000;
  const struct {
    const char* folder;
    mode_t mode;
  } cases[] = {{"open", 0777}, {"closed", 0555}};
  const std::string old_bytes = support::RandomBytes(30000, 13);
  const std::string new_bytes = support::RandomBytes(50000, 14);
  const support::TempDir dir;
  const std::string report = support::InChildProcess([&] {
    Findings findings;
    chmod(dir.path().c_str(), 0755);
    for (const auto& c : cases) {
      const std::string folder = dir / c.folder, path = folder + "/file";
      fs::create_directory(folder);
      support::WriteFile(path, old_bytes);
      findings.True(
          chown(path.c_str(), kNobody, kNobody) == 0 && chmod(folder.c_str(), c.mode) == 0,
          "setting up " + folder);
    }
    const struct rlimit limit = {kLimit, kLimit};
    findings.True(std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &limit) == 0,
                  "setting a file-size limit");
    for (const auto& c : cases) {
      const std::string folder = dir / c.folder, path = folder + "/file";
      findings.True(TakeUser(kNobody, kNobody), "taking another user");
      errno = 0;
      findings.Equal(Write(path, new_bytes), false, std::string(c.folder) + ": written");
      findings.Errno(EFBIG, c.folder);
      findings.True(TakeRoot(), "taking root again");
      findings.True(support::ReadFile(path) == old_bytes, std::string(c.folder) + ": the bytes");
      findings.Equal(Names(folder), "file "s, std::string(c.folder) + ": the folder");
    }
    return findings.text();
  });
  EXPECT_EQ(report, "");
}

// A file system that counts no blocks has no room that a write could run out of, and the files of
// proc keep nothing to flush: a write in place there is done once the bytes are.
TEST(File, AFileSystemThatCountsNoBlocksTakesAWriteInPlace) {
  const support::TempDir dir;
  const std::string report = support::InChildProcess([&] {
    Findings findings;
    // This thread's name, in a folder that takes no new file.
    const std::string name = "renamed";
    findings.True(Write("/proc/thread-self/comm", name), "proc: written");
    findings.Equal(support::ReadFile("/proc/thread-self/comm"), name + "\n", "proc: the name");

    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("ramfs", dir.path().c_str(), "ramfs", MS_NOSUID | MS_NODEV, nullptr) != 0) {
      return "mounting a ramfs: "s + std::strerror(errno);
    }
    const std::string folder = dir / "closed", path = folder + "/file";
    fs::create_directory(folder);
    support::WriteFile(path, "old");
    findings.True(chown(path.c_str(), kNobody, kNobody) == 0 && chmod(folder.c_str(), 0555) == 0,
                  "setting up the ramfs");
    findings.True(TakeUser(kNobody, kNobody), "taking another user");
    const std::string bytes = support::RandomBytes(5000, 12);
    errno = 0;
    findings.True(Write(path, bytes), "ramfs: written");
    findings.Errno(0, "ramfs");
    findings.True(TakeRoot(), "taking root again");
    findings.True(support::ReadFile(path) == bytes, "ramfs: the bytes");
    findings.Equal(Names(folder), "file "s, "ramfs: the folder");
    return findings.text();
  });
  EXPECT_EQ(report, "");
}

// Until the folder that holds the new name is on the device, a power cut may give the old file
// back. A folder that its user may not read is flushed with its whole file system, and a file
// written where it stands, in a folder that takes no new file, itself. Where that flush fails the
// path gives the new bytes all the same, which the caller can learn.
TEST(File, TheNewBytesAreOnTheDeviceBeforeTheWriteSucceeds) {
  const struct {
    const char* folder;
    mode_t mode;
    const char* flush;
    int error;  // Of the flush.
  } cases[] = {
      {"a folder its user may read", 0755, "the folder", 0},
      {"a folder its user may only write to", 0333, "the file system", 0},
      {"a folder whose flush fails", 0755, "the folder", EIO},
      {"a folder that takes no new file", 0555, "the file", 0},
      {"a folder that takes no new file, and a flush that fails", 0555, "the file", EIO},
  };
  const std::string new_bytes = support::RandomBytes(5000, 10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const support::TempDir dir;
    const std::string report = support::InChildProcess([&] {
      support::MountSmallDisk(dir.path(), kSmallDisk);
      Findings findings;
      const std::string folder = fs::canonical(dir.path()) / "box", target = folder + "/target";
      fs::create_directory(folder);
      support::WriteFile(target, "old");
      findings.True(chown(folder.c_str(), kNobody, kNobody) == 0 &&
                        chown(target.c_str(), kNobody, kNobody) == 0 &&
                        chmod(folder.c_str(), c.mode) == 0,
                    "setting up the folder");
      std::string flushed;  // What was flushed, and whether the name gave the new bytes then.
      const std::string end = TraceCalls(
          [&] {
            if (setresgid(kNobody, kNobody, kNobody) != 0 ||
                setresuid(kNobody, kNobody, kNobody) != 0) {
              _exit(255);
            }
            bool landed = false;
            errno = 0;
            const bool written = WriteFile(target, new_bytes.data(), new_bytes.size(), landed);
            _exit((landed ? kLanded : 0) | (written ? 0 : errno));
          },
          [&](pid_t child, const __ptrace_syscall_info& info) {
            std::string what;
            if (info.entry.nr == SYS_syncfs) what = "the file system";
            if (info.entry.nr == SYS_fsync || info.entry.nr == SYS_fdatasync) {
              const std::string descriptor =
                  "/proc/" + std::to_string(child) + "/fd/" + std::to_string(info.entry.args[0]);
              std::error_code error;
              const fs::path flushed_path = fs::read_symlink(descriptor, error);
              if (flushed_path == folder) what = "the folder";
              if (flushed_path == target) what = "the file";
            }
            if (what.empty()) return 0;
            flushed += what + (support::ReadFile(target) == new_bytes ? ", new bytes; " : "; ");
            return c.error;
          });
      findings.Equal(end, "exit " + std::to_string(kLanded | c.error), "the writer");
      findings.Equal(flushed, std::string(c.flush) + ", new bytes; ", "the flush");
      // Even where the flush fails, the name gives the new bytes.
      findings.True(support::ReadFile(target) == new_bytes, "the bytes");
      findings.Equal(Names(folder), "target "s, "the folder");
      return findings.text();
    });
    EXPECT_EQ(report, "");
  }
}

// Stopped at its flush, the write has put all its bytes into the new file.
TEST(File, AWriteEndedBySignalLeavesNothingBehind) {
  constexpr size_t kDisk = 16 << 20;
  const std::string old_bytes = support::RandomBytes(1000, 4);
  const std::string new_bytes = support::RandomBytes(2 << 20, 5);
  for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
    for (const bool old_file : {true, false}) {
      SCOPED_TRACE(std::string(strsignal(signal)) + (old_file ? ", over an old file" : ""));
      const support::TempDir dir;
      const std::string report = support::InChildProcess([&] {
        support::MountSmallDisk(dir.path(), kDisk);
        const std::string target = dir / "panorama.png";
        if (old_file) support::WriteFile(target, old_bytes);
        const std::string names = Names(dir.path());
        Findings findings;
        findings.Equal(
            EndInsideCall([&] { std::ignore = Write(target, new_bytes); }, SYS_fsync, signal),
            "signal " + std::to_string(signal), "the end of the writer");
        findings.Equal(Names(dir.path()), names, "the folder");
        if (old_file) findings.True(support::ReadFile(target) == old_bytes, "old bytes");
        return findings.text();
      });
      EXPECT_EQ(report, "");
    }
  }
}

// A kernel before 6.10 links a descriptor only for a process with CAP_DAC_READ_SEARCH, and where
// /proc is not mounted it answers ENOENT, as this refusal does.
void RefuseLinkingUnnamedFiles() { RefuseCall(SYS_linkat, 0, 0, 0, ENOENT); }

TEST(File, WhereNoFileIsMadeOrLinkedInWithoutANameTheNewFileHasAHiddenOne) {
  const struct {
    const char* system;
    void (*refuse)();
  } cases[] = {
      {"no file without a name", RefuseUnnamedFiles},
      {"no link of a file without a name", RefuseLinkingUnnamedFiles},
  };
  const std::string old_bytes = support::RandomBytes(100, 6);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.system);
    const support::TempDir dir;
    const std::string report = support::InChildProcess([&] {
      support::MountSmallDisk(dir.path(), kSmallDisk);
      c.refuse();
      Findings findings;
      const std::string target = support::WriteFile(dir / "target", old_bytes);
      chmod(target.c_str(), 0640);
      findings.True(Write(target, "new") && Write(dir / "fresh", "made"), "the writes");
      findings.Equal(support::ReadFile(target), "new"s, "the bytes");
      findings.Equal(support::ReadFile(dir / "fresh"), "made"s, "the new file");
      findings.Equal(Names(dir.path()), "fresh target "s, "the folder");
      struct stat status;
      stat(target.c_str(), &status);
      findings.Equal(status.st_mode & ALLPERMS, mode_t{0640}, "the mode");
      support::FillDisk(dir.path());
      const std::string names = Names(dir.path());
      findings.True(!Write(target, support::RandomBytes(20 << 10, 7)), "written on a full disk");
      findings.Errno(ENOSPC, "the reason");
      findings.Equal(Names(dir.path()), names, "the folder");
      findings.Equal(support::ReadFile(target), "new"s, "the bytes after the failure");
      return findings.text();
    });
    EXPECT_EQ(report, "");
  }
}

// The probe answers what the writer then does, and neither it nor anything else makes, renames
// or removes a name in the folders meanwhile.
TEST(File, TheProbeForeseesTheWriterAndTouchesNoName) {
  constexpr int kLinksFollowed = 40;
  constexpr size_t kRoomyInodes = 256;
  const struct {
    const char* path;
    int error;
  } cases[] = {
      {"open/writable", 0},           {"open/new", 0},          {"open/read-only", EACCES},
      {"closed/writable", 0},         {"closed/new", EACCES},   {"open/40 links", 0},
      {"open/41 links", ELOOP},       {"open", EISDIR},         {"none/new", ENOENT},
      {"open/writable/new", ENOTDIR}, {"open/caf\xE9", EINVAL},
  };
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "files without a name" : "no files without a name");
    const support::TempDir dir;
    const std::string report = support::InChildProcess([&] {
      support::MountSmallDisk(dir.path(), kSmallDisk, kRoomyInodes);
      for (const auto* folder : {"open", "closed"}) fs::create_directory(dir / folder);
      chmod((dir / "open").c_str(), 0777);
      chmod((dir / "closed").c_str(), 0555);
      for (const auto* name : {"open/writable", "closed/writable", "open/read-only"}) {
        support::WriteFile(dir / name, "old");
        chmod((dir / name).c_str(), std::string_view(name).ends_with("/writable") ? 0666 : 0644);
      }
      for (const int links : {kLinksFollowed, kLinksFollowed + 1}) {
        const std::string chain = std::to_string(links) + " links";
        for (int link = 0; link < links; ++link) {
          const std::string name = link == 0 ? chain : chain + " " + std::to_string(link);
          const std::string next =
              link + 1 < links ? chain + " " + std::to_string(link + 1) : "end of " + chain;
          fs::create_symlink(next, dir / ("open/" + name));
        }
      }
      if (!unnamed) RefuseUnnamedFiles();
      Findings findings;
      findings.True(
          setresgid(kNobody, kNobody, kNobody) == 0 && setresuid(kNobody, kNobody, kNobody) == 0,
          "taking another user");
      const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      constexpr uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
      for (const auto* folder : {"", "open", "closed"}) {
        findings.True(inotify_add_watch(watch, (dir / folder).c_str(), kNameEvents) >= 0,
                      std::string("watching ") + folder);
      }
      for (const auto& c : cases) {
        const std::string path = dir / c.path;
        findings.Equal(ProbeWriteFile(path), c.error, std::string(c.path) + ": the probe");
        char events[4096];
        findings.True(read(watch, events, sizeof(events)) < 0 && errno == EAGAIN,
                      std::string(c.path) + ": the probe touched a name");
        errno = 0;
        const bool written = Write(path, "new");
        findings.Equal(written ? 0 : errno, c.error, std::string(c.path) + ": the writer");
        while (read(watch, events, sizeof(events)) > 0) {
        }
      }
      close(watch);
      return findings.text();
    });
    EXPECT_EQ(report, "");
  }
}

TEST(File, AFailedWriteGivesTheSystemsReason) {
  const support::TempDir dir;
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {dir / "missing/file", ENOENT},
      {dir.path(), EISDIR},
      {dir / "caf\xE9", EINVAL},
      {"/dev/full", ENOSPC},
  };
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_FALSE(Write(c.path, "x"));
    EXPECT_EQ(errno, c.error) << c.path;
  }
  EXPECT_THAT(support::ListNames(dir.path()), testing::IsEmpty());
}

// The program takes no SIGPIPE, which would end it.
TEST(File, AFifoWhoseReaderLeftFailsTheWriteAndTheProgramGoesOn) {
  const support::TempDir dir;
  const std::string bytes(1 << 20, 'x');
  const std::string source = support::WriteFile(dir / "source", bytes);
  const std::pair<const char*, std::function<bool(const std::string&)>> writers[] = {
      {"whole",
       [&](const std::string& fifo) { return WriteFile(fifo, bytes.data(), bytes.size()); }},
      {"append",
       [&](const std::string& fifo) { return AppendFile(fifo, bytes.data(), bytes.size()); }},
      {"at the end",
       [&](const std::string& fifo) { return WriteFileAt(fifo, bytes.data(), bytes.size(), -1); }},
      {"copy", [&](const std::string& fifo) { return CopyFile(source, fifo); }},
  };
  for (const auto& [name, write] : writers) {
    SCOPED_TRACE(name);
    const std::string fifo = support::MakeFifo(dir / name);
    // Takes a byte and goes, while the writer still has most of its bytes to write.
    std::thread reader([&] {
      const UniqueFd end(open(fifo.c_str(), O_RDONLY | O_CLOEXEC));
      char byte;
      std::ignore = read(end.get(), &byte, 1);
    });
    errno = 0;
    EXPECT_FALSE(write(fifo));
    // Only the whole-file write promises its reason.
    if (std::string_view(name) == "whole") {
      EXPECT_EQ(errno, EPIPE);
    }
    reader.join();
    sigset_t pending;
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  }
}

}  // namespace
}  // namespace chisel
