/*
 * Fixes a path of its own for the process, rewrites that file whole for each input, and removes it
 * when the object goes.
 */
#include "fuzz/scratch_file.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fuzz {

ScratchFile::ScratchFile(const std::string& name)
    : path_((std::filesystem::temp_directory_path() /
             ("telvanor-fuzz-" + name + "-" + std::to_string(getpid())))
                .string()) {}

ScratchFile::~ScratchFile() { std::remove(path_.c_str()); }

bool ScratchFile::Write(const uint8_t* data, size_t size) const {
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Flushing first brings out errors that buffering would still hide.
  return static_cast<bool>(out.flush());
}

}  // namespace fuzz
