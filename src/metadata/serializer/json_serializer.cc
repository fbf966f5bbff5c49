#include "metadata/serializer/json_serializer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <string_view>

#include "base/log.h"
#include "metadata/gyro/gyro_sample.h"

namespace extra_info {
namespace {

using Json = nlohmann::json;

constexpr int kDocumentVersion = 1;
constexpr double kStandardGravity = 9.80665;  // m/s^2
// Printing recurses, so a hostile document could exhaust the stack.
constexpr int kMaxNesting = 256;

// How a member's JSON value and a key's bytes translate. `read` gives nothing for a member that
// counts as absent.
struct Form {
  std::optional<MetadataValue> (*read)(const Json& member);
  void (*write)(const MetadataValue& value, Json& member);
};

// A missing number is read as null, which throws the library's type error.
double Number(const Json& object, const char* name) {
  const auto member = object.find(name);
  return member != object.end() ? member->get<double>() : Json().get<double>();
}

// An object keeps its other members.
Json& AsObject(Json& member) {
  if (!member.is_object()) member = Json::object();
  return member;
}

constexpr Form kText = {
    [](const Json& member) -> std::optional<MetadataValue> {
      if (member.empty()) return std::nullopt;
      return MetadataValue(member.get<std::string>());
    },
    [](const MetadataValue& value, Json& member) { member = value.GetString(); }};

constexpr Form kFlag = {
    [](const Json& member) -> std::optional<MetadataValue> {
      if (member.empty()) return std::nullopt;
      return MetadataValue(member.get<bool>());
    },
    [](const MetadataValue& value, Json& member) { member = value.Get<bool>(); }};

constexpr Form kInteger = {
    [](const Json& member) -> std::optional<MetadataValue> {
      if (!member.is_number_integer()) return std::nullopt;
      return MetadataValue(member.get<int64_t>());
    },
    [](const MetadataValue& value, Json& member) { member = value.Get<int64_t>(); }};

// An object of named numbers, held as that many doubles.
template <const auto& kNames, bool kSkipEmpty>
std::optional<MetadataValue> ReadNumbers(const Json& member) {
  if (!member.is_object() || (kSkipEmpty && member.empty())) return std::nullopt;
  std::array<double, kNames.size()> numbers;
  for (size_t i = 0; i < numbers.size(); ++i) numbers[i] = Number(member, kNames[i]);
  return MetadataValue(numbers);
}

template <const auto& kNames>
void WriteNumbers(const MetadataValue& value, Json& member) {
  const auto numbers = value.Get<std::array<double, kNames.size()>>();
  for (size_t i = 0; i < numbers.size(); ++i) AsObject(member)[kNames[i]] = numbers[i];
}

template <const auto& kNames, bool kSkipEmpty = true>
constexpr Form kNumbers = {ReadNumbers<kNames, kSkipEmpty>, WriteNumbers<kNames>};

constexpr std::array kGpsNames = {"latitude", "longitude", "altitude"};
constexpr std::array kOrientationNames = {"x", "y", "z", "w"};
constexpr std::array kEulerNames = {"pitch", "yaw", "roll"};
// Despite their letters: acceleration in m/s^2, then angular rate in degrees per second.
constexpr std::array kAccelerationNames = {"gx", "gy", "gz"};
constexpr std::array kAngularRateNames = {"ax", "ay", "az"};

double AccelerationRead(double stored) { return stored / kStandardGravity; }
double AngularRateRead(double stored) { return stored / 180 * std::numbers::pi; }

// The number stored for a value held in other units: of the doubles within a few units in the last
// place of `stored`, the nearest that reads back as `held`, so that a value read is written as a
// number that reads as it again; `stored` itself where none does.
double StoredFor(double held, double stored, double (*read)(double)) {
  if (!std::isfinite(stored) || read(stored) == held) return stored;
  double down = stored;
  double up = stored;
  for (int step = 0; step < 4; ++step) {
    down = std::nextafter(down, -HUGE_VAL);
    up = std::nextafter(up, HUGE_VAL);
    if (read(down) == held) return down;
    if (read(up) == held) return up;
  }
  return stored;
}

constexpr Form kMotionSample = {
    [](const Json& member) -> std::optional<MetadataValue> {
      if (!member.is_object() || member.empty()) return std::nullopt;
      GyroSample sample;
      for (size_t i = 0; i < kAccelerationNames.size(); ++i) {
        sample.acc[i] = AccelerationRead(Number(member, kAccelerationNames[i]));
        sample.gyro[i] = AngularRateRead(Number(member, kAngularRateNames[i]));
      }
      return MetadataValue(sample);
    },
    [](const MetadataValue& value, Json& member) {
      const auto sample = value.Get<GyroSample>();
      for (size_t i = 0; i < kAccelerationNames.size(); ++i) {
        AsObject(member)[kAccelerationNames[i]] =
            StoredFor(sample.acc[i], sample.acc[i] * kStandardGravity, AccelerationRead);
        AsObject(member)[kAngularRateNames[i]] =
            StoredFor(sample.gyro[i], sample.gyro[i] / std::numbers::pi * 180, AngularRateRead);
      }
    }};

struct Member {
  const char* section;  // The top-level object that holds it; null for the top level itself.
  const char* name;
  std::string_view key;
  Form form;
};

// In the order of the JSON names, which decides what has been stored when a member throws.
constexpr Member kVocabulary[] = {
    {"extraData", "befilter", "befilter", kText},
    {"extraData", "euler", "euler", kNumbers<kEulerNames, /*kSkipEmpty=*/false>},
    {"extraData", "eulerEnabled", "euler_enable", kFlag},
    {"extraData", "filter", "filter", kText},
    {"extraData", "gyroEnabled", "gyro_calibrate_mode", kFlag},
    {"extraData", "rmPurple", "rm_purple", kFlag},
    {nullptr, "fileType", "file_type", kText},
    {"info", "cameraType", "camera_type", kText},
    {"info", "creationTime", "creation_time", kInteger},
    {"info", "exportTime", "export_time", kInteger},
    {"info", "firmwareVersion", "fw_version", kText},
    {"info", "gps", "gps", kNumbers<kGpsNames>},
    {"info", "gyro", "gyro", kMotionSample},
    {"info", "ip", "ip", kText},
    {"info", "offset", "offset", kText},
    {"info", "orientation", "orientation", kNumbers<kOrientationNames>},
    {"info", "serialNumber", "serial_number", kText},
};

const Member* FindMember(std::string_view key) {
  const Member* member = std::ranges::find(kVocabulary, key, &Member::key);
  return member != std::end(kVocabulary) ? member : nullptr;
}

// Null also if `parent` is null or no object.
const Json* Child(const Json* parent, const char* name) {
  return parent && parent->contains(name) ? &parent->at(name) : nullptr;
}

// The text ends at its first NUL byte.
std::optional<Json> Parse(const std::string& buffer) {
  Json root = Json::parse(buffer.c_str(), nullptr, /*allow_exceptions=*/false);
  if (!root.is_discarded()) return root;
  LOG(E) << "v2 parse json error";
  return std::nullopt;
}

void ReadMembers(const Json& root, MetadataMap& values) {
  // Asking for a member's name is what makes the library reject a root without names.
  if (!root.is_object() && !root.is_null()) root.begin().key();
  for (const Member& member : kVocabulary) {
    const Json* json = Child(member.section ? Child(&root, member.section) : &root, member.name);
    if (!json) continue;
    if (auto value = member.form.read(*json)) {
      values.insert_or_assign(std::string(member.key), std::move(*value));
    }
  }
}

Json& SectionOf(const Member& member, Json& root) {
  return member.section ? AsObject(root[member.section]) : root;
}

void WriteMember(const std::string& key, const MetadataValue& value, Json& root) {
  if (const Member* member = FindMember(key)) {
    member->form.write(value, SectionOf(*member, root)[member->name]);
  }
}

void EraseMember(const std::string& key, Json& root) {
  if (const Member* member = FindMember(key)) SectionOf(*member, root).erase(member->name);
}

bool NestsDeeperThan(const Json& json, int levels) {
  if (!json.is_structured()) return false;
  return levels == 0 || std::any_of(json.begin(), json.end(), [levels](const Json& child) {
           return NestsDeeperThan(child, levels - 1);
         });
}

// JSON has no such numbers: the library prints them as null, which no reader takes for a number.
bool HasNonFiniteNumber(const Json& json) {
  if (json.is_number_float()) return !std::isfinite(json.get<double>());
  return json.is_structured() && std::any_of(json.begin(), json.end(), HasNonFiniteNumber);
}

Json NewDocument() { return {{"version", kDocumentVersion}}; }

bool Fail(std::string_view reason) {
  LOG(E) << "failed to write json metadata: " << reason;
  return false;
}

}  // namespace

bool CppJsonSerializer::Deserialize(const std::string& buffer, MetadataMap* values) {
  const std::optional<Json> root = Parse(buffer);
  if (!root) return false;
  ReadMembers(*root, *values);
  return true;
}

bool CppJsonSerializer::Serialize(std::string* out, const MetadataMap& values) try {
  Json root = NewDocument();
  for (const auto& [key, value] : values) WriteMember(key, value, root);
  if (HasNonFiniteNumber(root)) return Fail("a number is not finite");
  *out = root.dump();
  return true;
} catch (const Json::exception& error) {
  return Fail(error.what());
}

bool CppJsonSerializer::SerializeOver(const std::string& stored, const MetadataMap& values,
                                      std::string* out) try {
  std::optional<Json> root = stored.empty() ? Json() : Parse(stored);
  if (!root) return false;
  if (root->is_null()) root = NewDocument();
  if (NestsDeeperThan(*root, kMaxNesting)) return Fail("the record is nested too deeply");

  MetadataMap stored_values;
  ReadMembers(*root, stored_values);
  ForEachChange(
      stored_values, values, [&](const std::string& key) { EraseMember(key, *root); },
      [&](const std::string& key, const MetadataValue& value) { WriteMember(key, value, *root); });

  if (HasNonFiniteNumber(*root)) return Fail("a number is not finite");
  *out = root->dump();
  return true;
} catch (const Json::exception& error) {
  return Fail(error.what());
}

bool CppJsonSerializer::DebugStringOfBuffer(const std::string& buffer, std::string* out) {
  *out = buffer;
  return true;
}

}  // namespace extra_info
