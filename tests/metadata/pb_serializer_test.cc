/*
 * Checks that metadata records survive the trip between protobuf bytes and a map of named values,
 * in both directions. The fixture is built twice, as wire bytes by field number and as protobuf
 * text by field name, and protoc translates between the two as an independent judge. Read, Write
 * and WriteOver wrap the serializer, while Decode turns records into text so that they compare
 * equal whatever order their fields were written in. The tables of keys feed the fixtures as well
 * as the expected defaults, so a new key has to be entered there or in CarriedFields, and the
 * expected totals adjusted.
 */
#include "metadata/serializer/pb_serializer.h"

#include <gmock/gmock.h>

#include <cctype>
#include <cstdio>
#include <sstream>
#include <thread>

#include "helpers.h"
#include "metadata/serializer/pb_field_table.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace extra_info {
namespace {

using namespace std::string_literals;
using support::LittleEndian;
using support::WireMessage;
using ::testing::HasSubstr;

// The fixture is spelt out by field number, so that the schema is not its own witness.
struct Key {
  // The number used on the wire; shifted by 40 or added to 1000 it also supplies a value that
  // differs from field to field.
  int field;
  // Serves both as the schema's field name and as the key in the metadata map. Fields whose two
  // names differ cannot go in these tables and are spelt out in CarriedFields and TextFields.
  const char* name;
};

// clang-format off
constexpr Key kTexts[] = {
    {1, "serial_number"}, {2, "camera_type"}, {3, "fw_version"}, {4, "file_type"}, {5, "offset"},
    {6, "ip"}, {11, "gps"}, {12, "orientation"}, {14, "gyro"}, {16, "hdr_identifier"},
    {17, "original_offset"}, {22, "gamma_mode"}, {33, "zibb_status_id"}, {34, "original_offset_3d"},
    {53, "offset_v2"}, {54, "offset_v3"}, {55, "original_offset_v2"}, {56, "original_offset_v3"}};
// The value under these keys is eight little-endian bytes.
constexpr Key kWideNumbers[] = {
    {7, "creation_time"}, {8, "export_time"}, {9, "file_size"}, {24, "first_frame_timestamp"},
    {36, "first_gps_timestamp"}};
// The value under these keys is four little-endian bytes. Except for timelapse_interval, they are
// expected even from an empty record.
constexpr Key kNumbers[] = {
    {10, "total_time"}, {15, "hdr_state"}, {18, "trigger_source"}, {20, "frame_rate"},
    {30, "timelapse_interval"}, {32, "zibb_status_mode"}, {40, "total_frames"},
    {45, "battery_type"}, {46, "cam_posture"}, {47, "fov_type"}, {50, "gyro_filter_type"},
    {51, "gyro_type"}, {52, "media_data_rotate_angel"}, {57, "focusSensor"},
    {58, "expectOutputType"}, {61, "audio_mode"}, {63, "raw_capture_type"}, {64, "pts_type"},
    {68, "offset_states"}, {73, "time_scale"}, {74, "hdr_process_type"}, {75, "thumbnail_type"},
    {76, "glowtake_process_type"}, {79, "pano_record_type"}, {80, "pano_record_multi_track_order"},
    {81, "thumbnail_stitch_type"}, {82, "image_stitch_type"}, {83, "scene_type"},
    {85, "reprocessing_type"}, {88, "file_split_type"}, {90, "edit_version"}, {93, "total_time_ms"},
    {104, "guard_detected_type"}, {105, "cooling_shell_selected_state"},
    {106, "cooling_shell_algo_state"}};
// The value under these keys is one byte. The fixture sets them all to 1, which cannot reveal two
// swapped flags, so they are also tried one at a time further down.
constexpr Key kFlags[] = {
    {41, "is_selfie"}, {42, "is_calmtrack_online"}, {43, "is_dewarp"},
    {59, "timelapse_interval_in_millisecond"}, {62, "is_raw_gyro"}, {84, "Is_Cutting_Thumbnail"},
    {87, "bHighLightEidted"}, {89, "bFavorite"}, {92, "bInsideEditorExport"},
    {94, "bContinueRecord"}, {95, "bPausedRecord"}, {96, "bTorchmode"}};
// clang-format on

// A message with these values in its fields 1, 2, ...
WireMessage Numbers(std::initializer_list<int64_t> values) {
  WireMessage message;
  int field = 0;
  for (const int64_t value : values) message.Varint(++field, value);
  return message;
}

// One content in two forms: reading `record` has to give exactly `keys`, so a change to one needs
// the matching change to the other.
struct Fixture {
  std::string record;
  PlainMap keys;
};

// Every field that has a key, each with a value of its own.
Fixture CarriedFields() {
  WireMessage record;
  PlainMap keys;
  // The assignment yields the string stored in the map, so the record and the expected key take
  // their bytes from one expression.
  for (const auto& [field, name] : kTexts) record.Bytes(field, keys[name] = "<"s + name + ">");
  for (const auto& [field, name] : kWideNumbers) {
    // The shift leaves the low five bytes zero: field 7 becomes 00 00 00 00 00 07 00 00, which
    // would turn into 0 if just 32 bits were kept.
    record.Varint(field, int64_t{field} << 40);
    keys[name] = LittleEndian(int64_t{field} << 40, 8);
  }
  for (const auto& [field, name] : kNumbers) {
    // Field 10 gets 1010, expected as the bytes F2 03 00 00, so more than one byte of the value
    // matters.
    record.Varint(field, 1000 + field);
    keys[name] = LittleEndian(1000 + field, 4);
  }
  for (const auto& [field, name] : kFlags) {
    record.Varint(field, 1);
    keys[name] = "\1";
  }

  // Three doubles, 24 bytes. The euler key also depends on flag 6 of the options, which is why
  // that flag is set below although it has no key of its own.
  const std::string euler = Pack(0.5, 1.5, 2.5);
  WireMessage options;
  options.Bytes(1, "f").Bytes(2, "be").Bytes(3, euler).Varint(4, 1).Varint(5, 55).Varint(6, 1);
  options.Varint(7, 2).Bytes(8, "adjust").Bytes(9, "lut").Bytes(10, "\4\6");
  WireMessage clip;
  // The nested version is flattened into the auto_clip_para key: 1 and 2, then 3 to 5 and 6 to 8
  // from its two inner messages, then 9.5, then 10 to 17 from the loop. That makes 17 values of
  // four bytes, 68 in all.
  clip.Message(1, Numbers({1, 2}).Message(3, Numbers({3, 4, 5})).Message(4, Numbers({6, 7, 8})));
  clip.Float(2, 9.5f);
  for (int field = 3; field <= 10; ++field) clip.Varint(field, 7 + field);

  record.Message(13, options).Message(19, Numbers({3840, 1920})).Message(21, Numbers({-3, 4}));
  // Fields 25 and 28 yield their keys just when flag 29 is set, as the next statement does.
  record.Message(23, Numbers({-1, int64_t{1} << 33})).Double(25, 15.5).Double(28, -2.25);
  record.Message(26, Numbers({18, 2}).Bytes(3, "group").Varint(4, 5)).Varint(29, 1);
  record.Message(27, Numbers({1, 2, 3, 4, -5, -6})).Bytes(35, "\1\2").Message(44, Numbers({7, 8}));
  record.Bytes(60, Pack(1.5f, -2.5f)).Message(65, Numbers({16, 1000})).Message(71, clip);
  keys.insert({
      {"filter", "f"},
      {"befilter", "be"},
      {"euler", euler},
      {"rm_purple", "\1"},
      {"gyro_calibrate_mode", Pack(55)},
      {"logo_type", Pack(2)},
      {"adjust_filters", "adjust"},
      {"lut_filter", "lut"},
      {"offset_convert_states", Pack(4, 6)},
      {"dimension", Pack(3840, 1920)},
      {"image_translate", Pack(-3, 4)},
      {"thumbnail_gyro_info", Pack(int64_t{-1}, int64_t{1} << 33)},
      {"sweep_time", Pack(15.5)},
      {"gyro_delay_time", Pack(-2.25)},
      {"sub_media_type", Pack(18)},
      {"file_group_info_index", Pack(2)},
      {"file_group_info_identify", "group"},
      {"file_group_info_total", Pack(5)},
      {"window_crop_info", Pack(1, 2, 3, 4, -5, -6)},
      {"gps_sources", Pack(1, 2)},
      {"resolution_size", Pack(7, 8)},
      {"photo_rot", Pack(1.5f, -2.5f)},
      {"gyro_cfg_info", Pack(16, 1000)},
      {"auto_clip_para", Pack(1, 2, 3, 4, 5, 6, 7, 8, 9.5f, 10, 11, 12, 13, 14, 15, 16, 17)},
  });
  return {record.str(), keys};
}

// Every field without a key. Appended to a record, these merge into it.
std::string UncarriedKnownFields() {
  WireMessage record;
  record.Bytes(31, "gyro calibration").Bytes(37, "orientation calibration");
  for (const int field : {38, 77, 99, 101, 102}) record.Varint(field, 1);
  for (const int field : {39, 66, 67, 86, 97, 100}) record.Varint(field, field);
  record.Double(48, 1.5).Double(49, 2.5).Bytes(69, Pack(1.0f)).Bytes(70, Pack(2.0f));
  record.Message(72, Numbers({1, 2, 3})).Message(78, Numbers({30000, 1001})).Bytes(91, Pack(3.0));
  record.Message(98, Numbers({1, 2, 3, 4, 5, 1, 99})).Message(103, Numbers({640, 480}));
  // Fields 13 and 71 are carried in part, so these two fragments hold just the members without a
  // key: 11 in the first, 11 to 14 in the second.
  record.Message(13, WireMessage().Double(11, 4.5));
  record.Message(71, WireMessage().Varint(11, 1).Bytes(12, "\2").Varint(13, 3).Varint(14, 4));
  return record.str();
}

// The same, and some fields that the schema does not know.
std::string UncarriedFields() {
  // One unknown field sits at the top level, 107, and one inside a known message, 20 within field
  // 19, so keeping unknown fields is tried at both depths.
  return UncarriedKnownFields() +
         WireMessage().Varint(107, 7).Message(19, WireMessage().Varint(20, 1)).str();
}

// Bytes as a string literal of the protobuf text format.
std::string Quoted(std::string_view bytes) {
  std::string text = "\"";
  for (const char byte : bytes) {
    // Room for a backslash, three octal digits and the terminating zero.
    char escape[5];
    // The cast keeps bytes from 0x80 up from being sign-extended where char is signed; 0xFF has to
    // print as \377, not as a longer number cut off by the buffer.
    std::snprintf(escape, sizeof(escape), "\\%03o", static_cast<unsigned char>(byte));
    text += escape;
  }
  return text + "\"";
}

// The fields of CarriedFields by name, in the protobuf text format; with `uncarried`, also those of
// UncarriedKnownFields.
std::string TextFields(bool uncarried = false) {
  std::ostringstream text;
  for (const auto& [field, name] : kTexts) text << name << ": \"<" << name << ">\"\n";
  for (const auto& [field, name] : kWideNumbers)
    text << name << ": " << (int64_t{field} << 40) << "\n";
  // Addition binds tighter than the stream operator, so field 10 prints 1010 without parentheses;
  // the shift above does need them.
  for (const auto& [field, name] : kNumbers) text << name << ": " << 1000 + field << "\n";
  for (const auto& [field, name] : kFlags) text << name << ": true\n";
  // From here on the schema's names are used where they differ from the map's keys:
  // rolling_shutter_time is read as sweep_time, gyro_timestamp as gyro_delay_time, and
  // thumbnail_gyro_index as thumbnail_gyro_info. Enum values are given by name, so that their
  // numbers are checked too: Protect and FpvProtect must come out as 4 and 6.
  text << "user_options { filter: \"f\" befilter: \"be\" euler: " << Quoted(Pack(0.5, 1.5, 2.5))
       << " rm_purple: true gyro_calibrate_mode: 55 euler_enable: true logo_type: TELVA_LOGO"
          " adjustFilters: \"adjust\" lut_filter: \"lut\""
       << " offset_convert_states: [Protect, FpvProtect]"
       << (uncarried ? " play_trim_recommend_timestamp: 4.5" : "")
       << " }\n"
          "dimension { x: 3840 y: 1920 }\n"
          "image_translate { x: -3 y: 4 }\n"
          "thumbnail_gyro_index { index: -1 timestamp: 8589934592 }\n"
          "rolling_shutter_time: 15.5\n"
          "gyro_timestamp: -2.25\n"
          "is_has_gyro_timestamp: true\n"
          "file_group_info { type: VIDEO_SELFIE index: 2 identify: \"group\" total: 5 }\n"
          "window_crop_info { src_width: 1 src_height: 2 dst_width: 3 dst_height: 4"
          " crop_offset_x: -5 crop_offset_y: -6 }\n"
          "gps_sources: [DASHBOARD, REMOTE]\n"
          "resolution_size { x: 7 y: 8 }\n"
          "photo_rot: [1.5, -2.5]\n"
          "gyro_cfg_info { acc_range: 16 gyro_range: 1000 }\n"
          "auto_clip_para { version { platform: CV22 algorithm: 2"
          " model_ver { major: 3 minor: 4 patch: 5 } svc_ver { major: 6 minor: 7 patch: 8 } }"
          " sample_rate: 9.5 img_w: 10 img_h: 11 img_pitch: 12 autoclip_data_storage: 13 fps: 14"
          " seq_diff: 15 pts_diff: 16 total_frame: 17"
       << (uncarried ? " resumeNum: 1 last_frame_id: 2 direction_seq_diff: 3 first_cap_pts: 4" : "")
       << " }\n";
  // The same values that UncarriedKnownFields writes by number. The members belonging to
  // user_options and auto_clip_para were added inside their braces above.
  if (uncarried)
    text << R"(
    gyro_calib: "gyro calibration"
    orientation_calib: "orientation calibration"
    is_collected: true pre_rec_time_flag: true bDropFrameOccur: true recovery: true
    has_pb_resolution: true
    recycle_time: 39 lens_283M_type1: 66 lens_283M_type2: 67 online_calmtrack_level: 86
    hdr_mode_type: 97 photoGroupNum: 100
    distance: 1.5 fov: 2.5 q_i_uav: 1 r_uav_i: 2
    meta_track_para { ImuDataSize: 1 AAADataSize: 2 Compress: 3 }
    frame_rate_av_rational { num: 30000 den: 1001 }
    q_i_wnew: 3
    continue_record_info { first_frame_timestamp: 1 end_frame_timestamp: 2
      first_gps_timestamp: 3 end_gps_timestamp: 4 total_frames: 5 time_scale: TIMESCALE_4X
      submediatype: 99 }
    pb_resolution_size { x: 640 y: 480 }
  )";
  return text.str();
}

// The name includes the package, as protoc expects it for --decode and --encode.
constexpr char kExtraMetadata[] = "telvanor.messages.ExtraMetadata";

std::string Decode(const std::string& record) {
  // protoc prints known fields by name in the order of their numbers, and unknown ones as bare
  // numbers, so records whose bytes are ordered differently still give the same text.
  return support::CommandOutput(
      {PROTOC, "-I" SCHEMA_DIR, "--decode="s + kExtraMetadata, "extra_info.proto"}, record);
}

// `text` in the protobuf text format, as a message of `type` in `file`.
std::string Encode(const std::string& text, const std::string& type = kExtraMetadata,
                   const char* file = "extra_info.proto") {
  // `type` has to be reachable from `file`, so a message declared elsewhere needs the third
  // argument as well.
  return support::CommandOutput({PROTOC, "-I" SCHEMA_DIR, "--encode=" + type, file}, text);
}

// The numbers of the outermost fields, in the order written.
std::vector<int> OuterFieldNumbers(const std::string& record) {
  std::vector<int> numbers;
  for (const std::string& line :
       support::Split(support::CommandOutput({PROTOC, "--decode_raw"}, record), '\n')) {
    // Lines of nested fields are indented and closing braces are no digits, so a leading digit
    // marks an outermost field. std::stoi stops after the number: "13 {" gives 13. An empty line
    // is harmless, since line[0] is then the terminating zero.
    if (std::isdigit(static_cast<unsigned char>(line[0]))) numbers.push_back(std::stoi(line));
  }
  return numbers;
}

PlainMap Read(const std::string& record) {
  MetadataMap values;
  EXPECT_TRUE(CppPbSerializer().Deserialize(record, &values));
  return Plain(values);
}

std::string Write(const PlainMap& keys) {
  // Starts out filled so that a serializer which appended to its output, or left it alone, would
  // be noticed.
  std::string record = "stale";
  EXPECT_TRUE(CppPbSerializer().Serialize(&record, Values(keys)));
  return record;
}

// A key missing from `keys` is taken out of the stored record, while fields without a key are
// carried over from it.
std::string WriteOver(const std::string& stored, const PlainMap& keys) {
  std::string record;
  EXPECT_TRUE(CppPbSerializer().SerializeOver(stored, Values(keys), &record));
  return record;
}

// The keys of an empty record, with these on top.
PlainMap WithDefaults(PlainMap keys) {
  // merge leaves entries that are already there, so the caller's values win over the defaults:
  // with trigger_source given as -1, the default 0 is not taken.
  keys.merge(Read(""));
  return keys;
}

TEST(PbSerializer, CarriesEveryKeyBothWays) {
  const Fixture carried = CarriedFields();
  ASSERT_EQ(carried.keys.size(), 94);
  EXPECT_EQ(Read(carried.record + UncarriedFields()), carried.keys);
  // Compared as text because the fixture does not write its fields in ascending order, so the
  // bytes may differ.
  EXPECT_EQ(Decode(Write(carried.keys)), Decode(carried.record));

  // The pattern allows leading spaces because field 20 is printed indented inside dimension. A
  // fixture field missing from the schema would add a third numbered line.
  const std::string known = Decode(carried.record + UncarriedFields());
  EXPECT_THAT(support::Split(known, '\n'),
              testing::Contains(testing::ContainsRegex("^ *[0-9]")).Times(2))
      << "only the two fields that are meant to be unknown show as numbers";
}

TEST(PbSerializer, SchemaGivesEveryFieldItsNameNumberAndType) {
  const Fixture carried = CarriedFields();
  // This record is built from names alone and the fixture from numbers alone, so a name attached
  // to the wrong number shows up as a difference.
  const std::string by_name = Encode(TextFields(/*uncarried=*/true));
  EXPECT_EQ(Decode(by_name), Decode(carried.record + UncarriedKnownFields()));
  EXPECT_EQ(Read(by_name), carried.keys);

  // Passing through the map drops the fields without a key, hence the comparison with the text
  // that leaves them out.
  const std::string written = Write(Read(by_name));
  EXPECT_EQ(Decode(written), Decode(Encode(TextFields())));
  std::vector<int> carried_numbers = OuterFieldNumbers(carried.record);
  std::ranges::sort(carried_numbers);
  carried_numbers.erase(std::ranges::unique(carried_numbers).begin(), carried_numbers.end());
  // Fewer than the 94 keys because several share a field: nine come from field 13 and four from
  // field 26, which takes away 11, while flag 29 adds a field without a key.
  EXPECT_EQ(carried_numbers.size(), 84);
  // The numbers come back in the order written, so matching the sorted list also requires the
  // writer to emit fields in ascending order.
  EXPECT_EQ(OuterFieldNumbers(written), carried_numbers);

  // Flags hold the same value, so each is tried alone, in a list of records.
  const std::pair<std::string, WireMessage> flags[] = {
      {"is_has_gyro_timestamp: true", WireMessage().Varint(29, 1)},
      {"is_collected: true", WireMessage().Varint(38, 1)},
      {"pre_rec_time_flag: true", WireMessage().Varint(77, 1)},
      {"bDropFrameOccur: true", WireMessage().Varint(99, 1)},
      {"recovery: true", WireMessage().Varint(101, 1)},
      {"has_pb_resolution: true", WireMessage().Varint(102, 1)},
      {"user_options { rm_purple: true }", WireMessage().Message(13, WireMessage().Varint(4, 1))},
      {"user_options { euler_enable: true }",
       WireMessage().Message(13, WireMessage().Varint(6, 1))},
  };
  std::string list_text;
  WireMessage list;
  // Text and bytes grow in step, one mediaData entry per flag. A flag with another number in the
  // schema changes the bytes of its own entry.
  for (const auto& [text, record] : flags) {
    list_text += "mediaData { " + text + " }\n";
    list.Message(2, record);
  }
  for (const auto& [field, name] : kFlags) {
    list_text += "mediaData { "s + name + ": true }\n";
    list.Message(2, WireMessage().Varint(field, 1));
  }
  EXPECT_EQ(Encode(list_text, "telvanor.messages.FileExtraMetadataResp"), list.str());
}

TEST(PbSerializer, SchemaWritesKnownBytes) {
  // A negative int32 or enum value is sign-extended to 64 bits on the wire, and 64 bits in groups
  // of seven take ten bytes.
  const std::string ten_byte_minus_one = std::string(9, '\xFF') + "\x01";
  // 56 bytes, 0x38 as a length. With the headers of count, type and data, two bytes each, the
  // inner message takes 62 bytes, 0x3E.
  const std::string samples(56, 'g');
  // Literals with a zero byte need the s suffix, or the string would end at that byte. The tag is
  // the field number times 8 plus the wire type: window_crop_info is 27 * 8 + 2 = 218, written DA
  // 01. Scalars equal to their default produce no bytes, whereas an empty message still writes its
  // tag and a zero length.
  const struct {
    std::string type;
    std::string text;
    std::string bytes;
  } cases[] = {
      {kExtraMetadata, "gps_sources: [DASHBOARD, REMOTE]", "\x9A\x02\x02\x01\x02"},
      {kExtraMetadata, "photo_rot: 1", "\xE2\x03\x04\x00\x00\x80\x3F"s},
      {kExtraMetadata, "window_crop_info {}", "\xDA\x01\x00"s},
      {kExtraMetadata, "gyro_cfg_info {}", "\x8A\x04\x00"s},
      {kExtraMetadata, "hdr_state: 7", "\x78\x07"},
      {kExtraMetadata, "trigger_source: -1", "\x90\x01" + ten_byte_minus_one},
      {kExtraMetadata, "offset_states: Protect_Auto", "\xA0\x04\x06"},
      {kExtraMetadata, "media_data_rotate_angel: MEDIA_DATA_ROTATE_ANGLE_270", "\xA0\x03\x08"},
      {kExtraMetadata, "serial_number: \"\" frame_rate: 0 fov: 0", ""},
      {"telvanor.messages.ExtraMetadata.Vector2", "x: 3840 y: 1920", "\x08\x80\x1E\x10\x80\x0F"},
      {"telvanor.messages.ExtraMetadata.ExtraUserOptions",
       "offset_convert_states: [Protect, FpvProtect]", "\x52\x02\x04\x06"},
      {"telvanor.messages.ExtraMetadata.AutoClipParam", "last_frame_id: -1",
       "\x62\x0A" + ten_byte_minus_one},
      {"telvanor.messages.WindowCropInfo", "crop_offset_x: -1", "\x28" + ten_byte_minus_one},
      {"PBExtraData", "gyrodata {}", "\x0A\x00"s},
      {"PBExtraData",
       "gyrodata { count: 1 type: PBGyroDataType_mott gyroData: \"" + samples + "\" }",
       "\x0A\x3E\x18\x01\x20\x02\x3A\x38" + samples},
  };
  for (const auto& c : cases) {
    const char* file = c.type == "PBExtraData" ? "PBExtraData.proto" : "extra_info.proto";
    EXPECT_EQ(Encode(c.text, c.type, file), c.bytes) << c.text;
  }
}

TEST(PbSerializer, EmptyRecordYieldsTheAlwaysPresentKeys) {
  // 17 zero values of four bytes: this key is expected even when the record has no field 71.
  PlainMap zeros = {{"auto_clip_para", std::string(68, '\0')}};
  for (const Key& key : kWideNumbers) zeros[key.name] = LittleEndian(0, 8);
  for (const Key& key : kNumbers) zeros[key.name] = LittleEndian(0, 4);
  for (const Key& key : kFlags) zeros[key.name] = LittleEndian(0, 1);
  // The one number in the table that an empty record does not yield.
  zeros.erase("timelapse_interval");
  // 5 wide numbers, 35 numbers and 12 flags, plus auto_clip_para and minus timelapse_interval.
  ASSERT_EQ(zeros.size(), 52);
  EXPECT_EQ(Read(""), zeros);
}

TEST(PbSerializer, KeysDependOnTheirFlagsAndParents) {
  // These three keys follow from the presence of the options message, even when none of its fields
  // behind them is set.
  const PlainMap options = {
      {"rm_purple", Pack(false)}, {"gyro_calibrate_mode", Pack(0)}, {"logo_type", Pack(0)}};
  // One stored double is filled up with zeros to the three that the key holds.
  PlainMap short_euler = options;
  short_euler["euler"] = Pack(1.5, 0.0, 0.0);
  // An empty Bytes value for 26 or 65 makes the message present without content, which is enough
  // for its numeric keys, but not for file_group_info_identify. Euler needs both its flag and
  // readable doubles: five bytes of text or the flag alone give no key. The case with field 35
  // mixes one plain and one packed element, which a parser must accept for a repeated number and
  // join in order.
  const std::pair<WireMessage, PlainMap> cases[] = {
      {WireMessage().Double(25, 1).Double(28, 2), {}},
      {WireMessage().Varint(29, 1), {{"gyro_delay_time", Pack(0.0)}, {"sweep_time", Pack(0.0)}}},
      {WireMessage().Message(13, WireMessage().Bytes(3, "euler")), options},
      {WireMessage().Message(13, WireMessage().Varint(6, 1)), options},
      {WireMessage().Message(13, WireMessage().Bytes(3, Pack(1.5)).Varint(6, 1)), short_euler},
      {WireMessage().Bytes(26, ""),
       {{"sub_media_type", Pack(0)},
        {"file_group_info_index", Pack(0)},
        {"file_group_info_total", Pack(0)}}},
      {WireMessage().Bytes(65, ""), {{"gyro_cfg_info", Pack(0, 0)}}},
      {WireMessage().Varint(35, 1).Bytes(35, "\2"), {{"gps_sources", Pack(1, 2)}}},
      {WireMessage().Varint(18, -1), {{"trigger_source", Pack(-1)}}},
  };
  for (const auto& [record, keys] : cases) EXPECT_EQ(Read(record.str()), WithDefaults(keys));
}

TEST(PbSerializer, WritesShortAndLongValuesToKnownBytes) {
  // Short input is treated by kind. A message key with too few bytes leaves an empty message, as
  // dimension does with 4 of 8. A wide number is filled up with zero bytes, so four bytes FF read
  // as 4294967295 and not as -1. Lists keep their whole elements, so "abc" gives none and two
  // bytes after 1 and 2 are dropped. Excess bytes are ignored: creation_time uses the first 8 of
  // 12, and is_selfie just its first byte, here 0.
  const struct {
    const char* key;
    std::string value;
    std::string record;
  } cases[] = {
      {"no such key", "x", ""},
      {"dimension", Pack(3840, 1920), "\x9A\x01\x06\x08\x80\x1E\x10\x80\x0F"},
      {"dimension", Pack(3840), "\x9A\x01\x00"s},
      {"window_crop_info", "", "\xDA\x01\x00"s},
      {"thumbnail_gyro_info", Pack(int64_t{5}), "\xBA\x01\x00"s},
      {"creation_time", Pack(-1), "\x38\xFF\xFF\xFF\xFF\x0F"},
      {"creation_time", Pack(1, 0, 9), "\x38\x01"},
      {"gps_sources", Pack(1, 2, int16_t{3}), "\x9A\x02\x02\x01\x02"},
      {"photo_rot", Pack(1.0f), "\xE2\x03\x04\x00\x00\x80\x3F"s},
      {"offset_convert_states", "abc", ""},
      {"is_selfie", "\0\1"s, ""},
      {"sweep_time", Pack(2.0), "\xC9\x01" + Pack(2.0)},
      {"rm_purple", "", "\x6A\x00"s},
      {"auto_clip_para", std::string(68, '\0'), "\xBA\x04\x06\x0A\x04\x1A\x00\x22\x00"s},
  };
  // One key per record, so that the expected bytes hold nothing else. An unknown key is skipped
  // and is not a failure.
  for (const auto& c : cases) EXPECT_EQ(Write({{c.key, c.value}}), c.record) << c.key;
}

TEST(PbSerializer, WritingOverARecordKeepsWhatHasNoKey) {
  const Fixture carried = CarriedFields();
  const std::string stored = carried.record + UncarriedFields();
  EXPECT_EQ(Decode(WriteOver(stored, carried.keys)), Decode(stored));

  PlainMap changed = carried.keys;
  // Flipping the lowest bit changes every value yet keeps text valid: "<" becomes "=", and a flag
  // of 1 becomes 0. It relies on no value in the fixture being empty.
  for (auto& [key, value] : changed) value[0] ^= 1;
  const std::string rewritten = WriteOver(stored, changed);
  EXPECT_EQ(Read(rewritten), changed);
  EXPECT_EQ(Decode(rewritten), Decode(Write(changed) + UncarriedFields()));

  EXPECT_EQ(Decode(WriteOver(stored, {})), Decode(UncarriedFields()));
  // Flags 6 and 29 have no key of their own, yet they have to go along with the keys that depend
  // on them.
  EXPECT_EQ(WriteOver(carried.record, {}), "");

  // Here the euler bytes and fields 25 and 28 yield no key because their flags are off. Their
  // absence from the map must not count as removal, so the record comes back byte for byte.
  WireMessage disabled;
  disabled.Message(13, WireMessage().Bytes(3, "euler")).Double(25, 1).Double(28, 2);
  EXPECT_EQ(WriteOver(disabled.str(), Read(disabled.str())), disabled.str());
}

TEST(PbSerializer, RemovingAKeyActsAsInAFreshRecord) {
  const Fixture carried = CarriedFields();
  for (const auto& [key, value] : carried.keys) {
    PlainMap rest = carried.keys;
    rest.erase(key);
    // The expectation is not `rest` itself, because a removed key may return with its default:
    // without frame_rate, both sides read 0 for it.
    EXPECT_EQ(Read(WriteOver(carried.record, rest)), Read(Write(rest))) << key;
  }
}

TEST(PbSerializer, UnreadableRecordIsRefusedAndNeverProduced) {
  // 0xC3 opens a sequence of two bytes, but 0x28 cannot continue one.
  const std::string not_utf8 = "\xC3\x28";
  const support::LogCapture log;
  MetadataMap values = Values({{"offset", "kept"}});
  std::string out = "untouched";
  // Three ways to be unreadable: a length of 5 with nothing behind it, text that is not UTF-8, and
  // packed floats of 3 bytes where a multiple of 4 is needed.
  for (const std::string& record : {"\x0A\x05"s, WireMessage().Bytes(1, not_utf8).str(),
                                    WireMessage().Bytes(60, "abc").str()}) {
    EXPECT_FALSE(CppPbSerializer().Deserialize(record, &values));
    EXPECT_FALSE(CppPbSerializer().SerializeOver(record, values, &out));
    EXPECT_FALSE(CppPbSerializer().DebugStringOfBuffer(record, &out));
  }
  EXPECT_TRUE(log.Contains("failed to parse pb metadata"));
  for (const char* key : {"ip", "serial_number"}) {
    // Bad text is refused on the way out too, as the record could not be read back.
    EXPECT_FALSE(CppPbSerializer().SerializeOver("", Values({{key, not_utf8}}), &out)) << key;
    EXPECT_FALSE(CppPbSerializer().Serialize(&out, Values({{key, "\xff\xfe"}}))) << key;
  }
  EXPECT_EQ(out, "untouched");

  // Field 14 holds raw bytes, so the same two bytes are accepted there. The offset entry is still
  // present because reading adds to the map, and the refused records before left nothing in it.
  ASSERT_TRUE(CppPbSerializer().Deserialize(WireMessage().Bytes(14, not_utf8).str(), &values));
  EXPECT_EQ(Plain(values), WithDefaults({{"offset", "kept"}, {"gyro", not_utf8}}));
}

TEST(PbSerializer, DamagedRecordIsReadOrRefusedWhole) {
  const support::LogCapture quiet;
  const Fixture carried = CarriedFields();
  for (const std::string& damaged : Damaged(carried.record + UncarriedFields())) {
    MetadataMap values = Values({{"offset", "kept"}});
    std::string text;
    if (!CppPbSerializer().Deserialize(damaged, &values)) {
      // A refusal must leave the map as it was, without the fields parsed before the damage.
      ASSERT_EQ(Plain(values), (PlainMap{{"offset", "kept"}}));
      ASSERT_FALSE(CppPbSerializer().DebugStringOfBuffer(damaged, &text));
      continue;
    }
    std::string record;
    // What can be read must also be writable. If the damage removed the offset, the map still
    // holds "kept", which is written too, so the comparison below holds in either case.
    ASSERT_TRUE(CppPbSerializer().SerializeOver(damaged, values, &record));
    ASSERT_EQ(Read(record), Plain(values));
  }

  std::string wrapped;
  ASSERT_TRUE(CppPbSerializer().SerializeGyroData(std::vector<uint8_t>(112, 'g'), 9, 2, wrapped));
  for (const std::string& damaged : Damaged(wrapped)) {
    // Recognisable starting values for the three outputs, which a refused record must leave alone.
    std::vector<uint8_t> samples = {1, 2, 3};
    int64_t time_offset = 5;
    int32_t type = 6;
    if (!CppPbSerializer().DeserializeGyroData({damaged.begin(), damaged.end()}, samples,
                                               time_offset, type)) {
      ASSERT_EQ(samples, (std::vector<uint8_t>{1, 2, 3}));
      ASSERT_EQ(time_offset + type, 11);
    }
  }
}

TEST(PbSerializer, DebugTextUsesSchemaNamesAndShowsDefaults) {
  std::string text = "before";
  // The text is appended to what the string already holds, hence the check for "before" at its
  // start.
  ASSERT_TRUE(CppPbSerializer().DebugStringOfBuffer(
      WireMessage().Bytes(1, "SN").Varint(52, 6).str(), &text));
  EXPECT_THAT(text, testing::StartsWith("before{\n"));
  EXPECT_THAT(text, HasSubstr(R"("serial_number": "SN")"));
  EXPECT_THAT(text, HasSubstr(R"("media_data_rotate_angel": "MEDIA_DATA_ROTATE_ANGLE_90")"));
  EXPECT_THAT(text, HasSubstr(R"("bHighLightEidted": false)"));
}

TEST(PbSerializer, SerializersMadeAtOnceShareOneWholeTable) {
  const Fixture carried = CarriedFields();
  // Sized up front and never resized, so each thread can hold a reference to its own element
  // without locking.
  std::vector<std::string> records(8);
  {
    // The inner scope ends the threads: std::jthread joins on destruction, so every record is
    // finished before it is read below.
    std::vector<std::jthread> threads;
    for (std::string& record : records) {
      threads.emplace_back([&] { CppPbSerializer().Serialize(&record, Values(carried.keys)); });
    }
  }
  for (const std::string& record : records) EXPECT_EQ(Read(record), carried.keys);
  // Eight serializers made at once must not enter their fields twice or leave some out.
  EXPECT_EQ(GetPbFieldTable().size(), 94);
  EXPECT_EQ(GetPbFieldErasers().size(), 94);

  // A getter that would betray itself by its value, registered under a name that is already taken.
  const auto get = [](const telvanor::messages::ExtraMetadata&, MetadataMap& values) {
    values["serial_number"] = MetadataValue("replaced");
  };
  RegisterPbField("serial_number", get, [](const MetadataValue&, auto&) {});
  EXPECT_EQ(Read(carried.record), carried.keys) << "the first registration stands";
}

TEST(PbSerializer, WrapsGyroSamples) {
  std::string wrapped;
  // The time offset of 0 is left out, 56 bytes count as one sample, and the type is 2.
  ASSERT_TRUE(CppPbSerializer().SerializeGyroData(std::vector<uint8_t>(56, 'g'), 0, 2, wrapped));
  EXPECT_EQ(wrapped, "\x0A\x3E\x18\x01\x20\x02\x3A\x38" + std::string(56, 'g'));
  // Two bytes are no whole sample, so count is 0 and is omitted, like type 0. What remains is the
  // offset 9 and the data, 2 + 4 = 6 bytes, which replace the earlier content of `wrapped`.
  ASSERT_TRUE(CppPbSerializer().SerializeGyroData({1, 2}, 9, 0, wrapped));
  EXPECT_EQ(wrapped, "\x0A\x06\x08\x09\x3A\x02\x01\x02");
}

}  // namespace
}  // namespace extra_info
