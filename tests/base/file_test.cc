#include "base/file.h"

#include <gmock/gmock.h>

#include <filesystem>

#include "base/directory.h"
#include "base/path.h"
#include "support/files.h"
#include "support/process.h"

namespace chisel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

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

}  // namespace
}  // namespace chisel
