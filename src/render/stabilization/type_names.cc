/*
 * Turns numeric type codes into names by looking them up in one table per kind of type. Every
 * printer shares the same lookup, which writes a fallback text for an unknown number and does not
 * fail, so the printers can be used on unchecked values. The string versions run the matching
 * printer on a temporary stream, which keeps both forms identical. The same number means different
 * things in different tables, so the caller must pick the printer that fits the value.
 */
#include "render/stabilization/type_names.h"

#include <initializer_list>
#include <map>
#include <sstream>
#include <utility>

namespace qelrender {
namespace {

using Names = std::map<int, const char*>;

// Of repeated keys the first listed is kept.
Names MakeTable(std::initializer_list<std::pair<int, const char*>> pairs) {
  // emplace leaves an existing key alone; assigning through operator[] would let the last name
  // win. The map stores only pointers, which works because the names are string literals that live
  // as long as the program.
  Names names;
  for (const auto& [value, name] : pairs) names.emplace(value, name);
  return names;
}

std::ostream& PrintName(std::ostream& out, const Names& names, int value) {
  // The stream is returned in both cases, so calls can be chained.
  if (const auto found = names.find(value); found != names.end()) return out << found->second;
  return out << "Not named(" << value << ")";
}

// Takes the printer as a parameter, so a new string version needs only one line that names its
// printer.
template <typename Printer>
std::string Text(Printer print, int value) {
  std::ostringstream out;
  print(out, value);
  return out.str();
}

}  // namespace

std::ostream& PrintStabTypeName(std::ostream& out, int value) {
  // The table is built on the first call, once even if threads race for it, and is only read
  // afterwards, so it needs no lock. The order of entries with distinct keys has no effect. Gaps
  // in the numbering take the fallback: 3 prints as "Not named(3)".
  static const Names names = MakeTable({
      {-1, "kStabOff"},
      {0, "kStill"},
      {1, "kZDirectional"},
      {2, "kFullDirectional"},
      {4, "kFreeFootage"},
      {5, "kBulletTime"},
      {6, "kBulletTime_Offline"},
      {7, "kBulletTimeZDirectional"},
      {12, "kBulletTimePomu"},
      {13, "kStabOffWIthGravityAdjust"},
      {14, "kStabHyperlapse"},
      {15, "kStabSwingMotion"},
      {9, "TVQ_ABSOLUTE_HORIZON_LINE_REFINE"},
      {8, "TVQ_RELATIVE_HORIZON_LINE_REFINE"},
  });
  return PrintName(out, names, value);
}

std::ostream& PrintGyroEstimatorName(std::ostream& out, int value) {
  // Here -1 has a name of its own, so it does not reach the fallback; 11 does, and prints as "Not
  // named(11)".
  static const Names names = MakeTable({
      {0, "TVQ_MAHONY_FILTER"},
      {1, "TVQ_COMPLEMENT_FILTER"},
      {2, "TVQ_MADGWICK_FILTER"},
      {3, "TVQ_KALMAN_FILTER"},
      {4, "TVQ_CARDBOARD_EKF"},
      {5, "TVQ_MIXED_FILTER"},
      {6, "TVQ_AKF_FILTER"},
      {7, "TVQ_UKF_FILTER"},
      {8, "TVQ_BATCH_OPTIMIZE"},
      {9, "TVQ_BLOCK_OPTIMIZE"},
      {10, "TVQ_BRUTE_INTEGRATE"},
      {-1, "TVQ_UNKNOWN"},
  });
  return PrintName(out, names, value);
}

std::ostream& PrintFootageFilterName(std::ostream& out, int value) {
  // The numbering has gaps: 3 and 5 to 9 take the fallback.
  static const Names names = MakeTable({
      {-1, "Unknown"},
      {0, "Viewport"},
      {1, "Orient"},
      {2, "Euler Orient"},
      {10, "Orient Cascade KF"},
      {11, "Orient ESKF"},
      {4, "Auto Fov"},
  });
  return PrintName(out, names, value);
}

std::ostream& PrintOnlineFilterName(std::ostream& out, int value) {
  // These codes are separate from the footage filters: 0 is "Gimbal" here but "Viewport" there.
  static const Names names = MakeTable({
      {-1, "Unknown"},
      {0, "Gimbal"},
      {1, "Nonlinear Sliding Window Filter"},
      {2, "Nonlinear Filter"},
      {3, "Nonlinear Sliding Window Filter Pro"},
      {4, "Pathplan Sliding Window Filter"},
  });
  return PrintName(out, names, value);
}

std::ostream& PrintGyroTypeName(std::ostream& out, int value) {
  // Several numbers are listed more than once, so the order of the entries matters: 7 prints as
  // TVQ_WEARABLE_B2I, 18 as TVQ_MARROW_WIDEANGLE_283 and 32 as TVQ_MARROW_WIDEANGLE. Moving a
  // later duplicate up changes the printed name.
  static const Names names = MakeTable({
      {0, "TVQ_QUILL2_GYRO"},
      {1, "TVQ_QUILL1_IPHONE"},
      {2, "TVQ_MOTT_GYRO"},
      {3, "TVQ_VARN_GYRO"},
      {4, "TVQ_QUILL_S"},
      {6, "TVQ_WEARABLE"},
      {7, "TVQ_WEARABLE_B2I"},
      {7, "TVQ_WEARABLE_Z90"},
      {8, "TVQ_ZIBB"},
      {9, "TVQ_ZIBB_B2I"},
      {10, "TVQ_ZIBB_3D"},
      {16, "TVQ_DORVEL"},
      {26, "TVQ_PELLOR"},
      {27, "TVQ_VOSSA_REVERSE"},
      {28, "TVQ_VOSSA_Z180"},
      {30, "TVQ_RADDLE"},
      {33, "TVQ_MARROW_FISHEYE"},
      {17, "TVQ_MARROW_FISHEYE_577"},
      {19, "TVQ_MARROW_FISHEYE_577_REVERSE"},
      {36, "TVQ_MARROW_PANO_283"},
      {37, "TVQ_MARROW_PANO_283_REVERSE"},
      {35, "TVQ_MARROW_PTZ_586"},
      {32, "TVQ_MARROW_WIDEANGLE"},
      {18, "TVQ_MARROW_WIDEANGLE_283"},
      {20, "TVQ_MARROW_WIDEANGLE_283_REVERSE"},
      {18, "TVQ_MARROW_WIDEANGLE_577"},
      {20, "TVQ_MARROW_WIDEANGLE_577_REVERSE"},
      {32, "TVQ_MARROW_WIDEANGLE_586"},
      {32, "TVQ_MARROW_WIDE_586"},
      {50, "TVQ_TWYLA"},
      {17, "TVQ_SORREL_FISHEYE"},
      {18, "TVQ_SORREL_WIDEANGLE"},
      {19, "TVQ_SORREL_FISHEYE_REVERSE"},
      {20, "TVQ_SORREL_WIDEANGLE_REVERSE"},
      {21, "TVQ_VARN_SINGLE"},
      {23, "TVQ_VARN2_SINGLE"},
      {24, "TVQ_VARN2_CALMTRACK"},
      {25, "TVQ_BRAKKO"},
      {125, "TVQ_FENN_SINGLE"},
      {128, "TVQ_FENN_SINGLE_FRONT"},
      {129, "TVQ_FENN_SINGLE_BACK"},
      {130, "TVQ_FENN_SINGLE_BACK_Z90"},
      {-1, "TVQ_UNKNOW"},
  });
  return PrintName(out, names, value);
}

std::string StabTypeName(int value) { return Text(PrintStabTypeName, value); }
std::string FootageFilterName(int value) { return Text(PrintFootageFilterName, value); }
std::string OnlineFilterName(int value) { return Text(PrintOnlineFilterName, value); }

std::string BoolToString(bool value) { return value ? "true" : "false"; }

std::string QuaternionToString(const glm::quat& q) {
  // Eigen's constructor takes w first, although the text puts it last. Going through the double
  // version keeps one format for both types.
  return QuaternionToString(Eigen::Quaterniond(q.w, q.x, q.y, q.z));
}

std::string QuaternionToString(const Eigen::Quaterniond& q) {
  // The leading space lets the text follow a label directly. The identity rotation gives "
  // 0.000000 0.000000 0.000000 1.000000".
  return " " + std::to_string(q.x()) + " " + std::to_string(q.y()) + " " + std::to_string(q.z()) +
         " " + std::to_string(q.w());
}

}  // namespace qelrender
