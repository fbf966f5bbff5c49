#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>

namespace tvq {

// Ticks per second of every time that this layer makes itself.
inline constexpr int64_t kPwTimebase = 9000000;

// Times no further apart than this are equal.
inline constexpr double kPwToleranceMs = 1e-5;

// A point or span of media time: a tick count, which may be negative or fractional, in a timebase
// of ticks per second. A timebase of 0 is a fatal check.
//
// Sums and differences are in kPwTimebase; negation and scaling keep the timebase. A bare double
// beside a time means milliseconds, except as a factor.
class PwTime {
 public:
  struct TickTag {};

  PwTime() = default;
  PwTime(double ms, int64_t timebase);
  PwTime(double tick, int64_t timebase, TickTag);

  static PwTime FromMs(double ms, int64_t timebase = kPwTimebase) { return {ms, timebase}; }
  static PwTime FromTick(double tick, int64_t timebase) { return {tick, timebase, TickTag()}; }
  // -1 ms, which the sample records hold until a time is known.
  static constexpr PwTime Unset() { return PwTime(-kPwTimebase / 1000); }

  static PwTime Rescale(const PwTime& time, int64_t timebase);
  // Returns one of its operands unchanged. Within the tolerance of a bound counts as inside.
  static PwTime Clamp(const PwTime& time, const PwTime& low, const PwTime& high);

  double ToMs() const { return tick_ * 1000 / static_cast<double>(timebase_); }
  // Truncated toward zero.
  int64_t GetTick() const;
  double GetTickDouble() const { return tick_; }
  int64_t GetTimebase() const { return timebase_; }

  double Ratio(const PwTime& other) const;
  double Ratio(double ms) const { return Ratio(FromMs(ms)); }

  PwTime operator-() const { return FromMs(-ToMs(), timebase_); }
  PwTime operator+(const PwTime& other) const { return FromMs(ToMs() + other.ToMs()); }
  PwTime operator-(const PwTime& other) const { return *this + -other; }
  PwTime operator+(double ms) const { return *this + FromMs(ms); }
  PwTime operator-(double ms) const { return *this - FromMs(ms); }
  PwTime& operator+=(const PwTime& other) { return *this = *this + other; }
  PwTime& operator-=(const PwTime& other) { return *this = *this - other; }
  PwTime operator*(double factor) const { return FromTick(factor * tick_, timebase_); }
  PwTime operator/(double divisor) const { return *this * (1 / divisor); }

  // Tolerant, hence not transitive: no order for a sorted container.
  std::partial_ordering operator<=>(const PwTime& other) const;
  std::partial_ordering operator<=>(double ms) const { return *this <=> FromMs(ms, timebase_); }
  bool operator==(const PwTime& other) const { return std::is_eq(*this <=> other); }
  bool operator==(double ms) const { return std::is_eq(*this <=> ms); }
  // Only times further apart than the tolerance differ, so NaN is neither equal nor unequal.
  bool operator!=(const PwTime& other) const;
  bool operator!=(double ms) const { return *this != FromMs(ms, timebase_); }

 private:
  constexpr explicit PwTime(double tick) : tick_(tick) {}

  double tick_ = 0;
  int64_t timebase_ = kPwTimebase;
};

// Writes "{tick=9e+06, tb=9000000, ms=1000}" in the stream's number format.
std::ostream& operator<<(std::ostream& out, const PwTime& time);

}  // namespace tvq
