#pragma once

#include <clocale>

namespace chisel {

// Switches the calling thread's C locale for one scope. Other threads are unaffected.
class [[nodiscard]] ScopedLocale {
 public:
  // The "C" locale, in which strtod() and printf() use a decimal point.
  static ScopedLocale Classic() { return ScopedLocale(ClassicHandle(), /*owned=*/false); }

  // The text encoding that the environment names, or the classic one if that is not installed.
  static ScopedLocale UserEncoding() {
    const locale_t user = newlocale(LC_CTYPE_MASK, "", nullptr);
    return ScopedLocale(user ? user : ClassicHandle(), /*owned=*/user != nullptr);
  }

  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;
  ~ScopedLocale() {
    const locale_t ours = uselocale(previous_);
    if (owned_) freelocale(ours);
  }

 private:
  ScopedLocale(locale_t locale, bool owned) : previous_(uselocale(locale)), owned_(owned) {}

  static locale_t ClassicHandle() {
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", nullptr);
    return classic;
  }

  locale_t previous_;
  bool owned_;
};

}  // namespace chisel
