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

// The lines keep the forms of the Windows walker's reports. Where a field exists only there, the
// nearest fact of this system stands in or the field is left out, as noted at each report.

// Symbols come from each loaded object's own dynamic symbol table, so there is no search path.
void CallStackWalker::OnSymbolSetup(int options, const char* userName) {
  char line[kLineLength];
  std::snprintf(line, sizeof line,
                "SymInit: Symbol-SearchPath: '%s', symOptions: %d, UserName: '%s'\n", "", options,
                userName);
  OnOutput(line);
  // The kernel's release numbers stand for the Windows version, its name, release and machine for
  // the service pack; the suite mask and product type have no counterpart and are left out.
  utsname name{};
  int major = 0, minor = 0, patch = 0;
  if (uname(&name) == 0 && std::sscanf(name.release, "%d.%d.%d", &major, &minor, &patch) == 3) {
    std::snprintf(line, sizeof line, "OS-Version: %d.%d.%d (%s %s %s)\n", major, minor, patch,
                  name.sysname, name.release, name.machine);
    OnOutput(line);
  }
}

// A module's symbols are its exported (dynamic) ones and need no loading, so the result is always
// 0; the debug database (PDB) field is left out, as nothing here has one.
void CallStackWalker::OnModule(const char* image, const char* module, const void* base,
                               size_t size) {
  char line[kLineLength];
  std::snprintf(line, sizeof line, "%s:%s (%p), size: %zu (result: %d), SymType: '%s'\n", image,
                module, base, size, 0, "-exported-");
  OnOutput(line);
}

void CallStackWalker::OnFrame(const Entry& entry) {
  char line[kLineLength];
  const char* function = entry.functionName ? entry.functionName : "(function-name not available)";
  if (entry.fileName) {
    std::snprintf(line, sizeof line, "%s (%d): %s\n", entry.fileName, entry.lineNumber, function);
  } else {
    std::snprintf(line, sizeof line, "%p (%s): %s: %s\n", entry.address,
                  entry.moduleName ? entry.moduleName : "(module-name not available)",
                  "(filename not available)", function);
  }
  OnOutput(line);
}

// The failed call's errno stands for the Windows last-error code.
void CallStackWalker::OnLookupError(const char* function, int error, const void* address) {
  char line[kLineLength];
  std::snprintf(line, sizeof line, "ERROR: %s, errno: %d (Address: %p)\n", function, error,
                address);
  OnOutput(line);
}

void CallStackWalker::OnOutput(const char*) {}

// A buffer too small for one character (or none at all) takes only a terminator, or nothing.
CallStackCapture::CallStackCapture(char* buffer, int size)
    : cursor(buffer), end(buffer && size > 0 ? buffer + size : buffer) {
  if (cursor != end) *cursor = 0;
}

void CallStackCapture::OnOutput(const char* text) {
  if (end - cursor < 2) return;
  if (text == nullptr) text = "";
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
