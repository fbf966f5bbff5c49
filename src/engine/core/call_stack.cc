#include "engine/core/call_stack.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qelengine {
namespace {

constexpr int kMaxFrames = 128;
constexpr int kSymbolNamesOnly = 1;
constexpr int kLineLength = 1024;

}  // namespace

bool CallStackWalker::ShowCallstack() {
  const char* user = getlogin();
  OnSymbolSetup(kSymbolNamesOnly, user ? user : "");
  ReportModules();

  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  if (count <= 0) {
    OnLookupError("backtrace", errno, nullptr);
    return false;
  }
  // The first frame is this function.
  for (int i = 1; i < count; ++i) {
    Entry entry;
    entry.address = frames[i];
    Dl_info info{};
    char* demangled = nullptr;
    if (dladdr(frames[i], &info) != 0) {
      if (info.dli_fname && info.dli_fname[0]) {
        const char* slash = std::strrchr(info.dli_fname, '/');
        entry.moduleName = slash ? slash + 1 : info.dli_fname;
      }
      if (info.dli_sname) {
        int status = 0;
        demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        entry.functionName = status == 0 && demangled ? demangled : info.dli_sname;
      }
    } else {
      OnLookupError("dladdr", 0, frames[i]);
    }
    OnFrame(entry);
    std::free(demangled);
  }
  return true;
}

void CallStackWalker::ReportModules() {
  auto visit = [](dl_phdr_info* info, size_t, void* data) -> int {
    auto* walker = static_cast<CallStackWalker*>(data);
    size_t size = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
      const auto& header = info->dlpi_phdr[i];
      if (header.p_type == PT_LOAD && header.p_vaddr + header.p_memsz > size)
        size = header.p_vaddr + header.p_memsz;
    }
    const char* image =
        info->dlpi_name && info->dlpi_name[0] ? info->dlpi_name : program_invocation_name;
    const char* slash = std::strrchr(image, '/');
    walker->OnModule(image, slash ? slash + 1 : image,
                     reinterpret_cast<const void*>(info->dlpi_addr), size);
    return 0;
  };
  dl_iterate_phdr(visit, this);
}

void CallStackWalker::OnSymbolSetup(int options, const char* userName) {
  char line[kLineLength];
  std::snprintf(line, sizeof line, "symbols: dynamic symbol table, options: %d, user: '%s'\n",
                options, userName);
  OnOutput(line);
  utsname name{};
  if (uname(&name) == 0) {
    std::snprintf(line, sizeof line, "system: %s %s %s\n", name.sysname, name.release,
                  name.machine);
    OnOutput(line);
  }
}

void CallStackWalker::OnModule(const char* image, const char* module, const void* base,
                               size_t size) {
  char line[kLineLength];
  std::snprintf(line, sizeof line, "module %s: %s (%p), size: %zu\n", module, image, base, size);
  OnOutput(line);
}

void CallStackWalker::OnFrame(const Entry& entry) {
  char line[kLineLength];
  const char* function = entry.functionName ? entry.functionName : "(function-name not available)";
  if (entry.fileName) {
    std::snprintf(line, sizeof line, "%s (%d): %s\n", entry.fileName, entry.lineNumber, function);
  } else {
    std::snprintf(line, sizeof line, "%p (%s): %s\n", entry.address,
                  entry.moduleName ? entry.moduleName : "(module-name not available)", function);
  }
  OnOutput(line);
}

void CallStackWalker::OnLookupError(const char* function, int error, const void* address) {
  char line[kLineLength];
  std::snprintf(line, sizeof line, "ERROR: %s failed, errno: %d (address: %p)\n", function, error,
                address);
  OnOutput(line);
}

void CallStackWalker::OnOutput(const char*) {}

CallStackCapture::CallStackCapture(char* buffer, int size) : cursor(buffer), end(buffer + size) {
  *cursor = 0;
}

void CallStackCapture::OnOutput(const char* text) {
  char* const limit = end - 1;
  if (cursor < limit && text[0] != 0) {
    while (cursor < limit && *text) *cursor++ = *text++;
  }
  if (cursor == limit) --cursor;
  *cursor = 0;
}

void WriteCallStack(char* buffer, int size) {
  CallStackCapture capture(buffer, size);
  capture.ShowCallstack();
}

}  // namespace qelengine
