// Text of the current thread's call stack, for assertion reports.
#pragma once

#include <cstddef>

namespace qelengine {

// Walks the calling thread's stack and reports what it finds as lines of text through OnOutput:
// first the symbol set-up and the system's version, then one line per loaded module, then one
// per frame, innermost first. Symbols come from the dynamic symbol table, so programs link with
// -rdynamic to see their own function names.
class CallStackWalker {
 public:
  struct Entry {
    const void* address = nullptr;
    const char* moduleName = nullptr;    // null when unknown
    const char* functionName = nullptr;  // null when unknown
    const char* fileName = nullptr;      // source file; null when unknown
    int lineNumber = 0;
  };

  CallStackWalker() = default;
  CallStackWalker(const CallStackWalker&) = delete;
  CallStackWalker& operator=(const CallStackWalker&) = delete;
  virtual ~CallStackWalker() = default;

  // Walks the calling thread. False if the stack could not be read.
  bool ShowCallstack();

 protected:
  virtual void OnSymbolSetup(int options, const char* userName);
  virtual void OnModule(const char* image, const char* module, const void* base, size_t size);
  virtual void OnFrame(const Entry& entry);
  virtual void OnLookupError(const char* function, int error, const void* address);
  // Where every line goes; the walker itself drops them.
  virtual void OnOutput(const char* text);

 private:
  void ReportModules();
};

// Captures the walker's lines in a caller's buffer, always zero-terminated. The buffer's last
// byte is never written: once full it holds size - 2 characters and the terminator. A buffer of
// one byte gets the terminator alone; a null buffer, or a size below 1, gets nothing. A null text
// counts as an empty one.
class CallStackCapture : public CallStackWalker {
 public:
  CallStackCapture(char* buffer, int size);

  void OnOutput(const char* text) override;

 private:
  char* cursor;
  char* end;
};

// Fills `buffer` with the calling thread's call stack, zero-terminated, under the capture's rules.
void WriteCallStack(char* buffer, int size);

}  // namespace qelengine
