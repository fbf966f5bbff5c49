#include "support/files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace support {
namespace {

std::string Write(const std::string& path, std::string_view bytes, std::ios::openmode mode) {
  std::ofstream file(path, std::ios::binary | mode);
  if (!(file << bytes << std::flush)) throw std::runtime_error("cannot write " + path);
  return path;
}

}  // namespace

TempDir::TempDir() : path_(std::filesystem::temp_directory_path() / "telvanor-XXXXXX") {
  if (!mkdtemp(path_.data())) throw std::runtime_error("cannot create " + path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return std::move(bytes).str();
}

std::string WriteFile(const std::string& path, std::string_view bytes) {
  return Write(path, bytes, std::ios::trunc);
}

std::string AppendFile(const std::string& path, std::string_view bytes) {
  return Write(path, bytes, std::ios::app);
}

std::string RandomBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

}  // namespace support
