/*
 * Gives each metadata key a getter, a setter and an eraser over ExtraMetadata and registers them
 * in the shared table. Small factories build these accessors from field paths and differ mainly in
 * when a key counts as present; EnabledBy and Euler wrap the accessors of another factory.
 * BuildPbFieldTable lists the keys, and Register turns each group into table entries. The
 * accessors own copies of their PbFields, so they outlive the factories that made them.
 */
#include "metadata/serializer/pb_field_table.h"

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "extra_info.pb.h"
#include "metadata/serializer/pb_field.h"

namespace extra_info {
namespace {

using telvanor::messages::ExtraMetadata;

// A key's fields. `get` gives nothing if the message does not yield the key.
struct KeyFields {
  std::function<std::optional<MetadataValue>(const ExtraMetadata&)> get;
  PbFieldSetter set;
  PbFieldEraser erase;
};

using Condition = std::function<bool(const ExtraMetadata&)>;

// `Storage` is a PbField or a Record.
template <typename Storage>
KeyFields Bind(const Storage& storage, Condition yields) {
  // `storage` and `yields` are captured by copy, since the callers pass temporaries or locals.
  return {
      .get = [=](const ExtraMetadata& message) -> std::optional<MetadataValue> {
        // Presence has to be asked separately, because Read gives defaults for an absent parent
        // and so cannot tell absent from zero.
        if (!yields(message)) return std::nullopt;
        return storage.Read(message);
      },
      .set = std::bind_front(&Storage::Write, storage),
      .erase = std::bind_front(&Storage::Erase, storage),
  };
}

// Yields its key whenever the message that holds the field is present.
KeyFields Scalar(std::string_view path) {
  const PbField field(path);
  // A top-level path has no parent, so its key is yielded from any message: a `creation_time` of 0
  // is read as 0. "user_options.rm_purple" is yielded, zero or not, only when `user_options` is
  // present.
  return Bind(field, std::bind_front(&PbField::IsParentPresent, field));
}

// Yields its key if the field is not empty or zero.
KeyFields Optional(std::string_view path) {
  const PbField field(path);
  // A zero or empty value written under such a key is not yielded when the record is read again.
  return Bind(field, std::bind_front(&PbField::IsSet, field));
}

// Makes a key depend on a flag, which is set and cleared along with it.
KeyFields EnabledBy(std::string_view flag_path, const KeyFields& key) {
  const PbField flag(flag_path);
  return {
      .get =
          [=](const ExtraMetadata& message) {
            // A field that holds a value while its flag is false does not yield the key.
            return flag.IsSet(message) ? key.get(message) : std::nullopt;
          },
      .set =
          [=](const MetadataValue& value, ExtraMetadata& message) {
            key.set(value, message);
            // Without the flag the getter would not yield the value just written.
            flag.Write(MetadataValue(true), message);
          },
      .erase =
          [=](ExtraMetadata& message) {
            key.erase(message);
            flag.Erase(message);
          },
  };
}

// Numbers of a sub-message, back to back in one value.
class Record {
 public:
  // The order of `names` is the byte layout of the value, without padding, so reordering them
  // changes what readers of the key get.
  Record(const std::string& parent, std::initializer_list<const char*> names) {
    for (const char* name : names) {
      // The widths add up to the least size that Write accepts: two 4-byte numbers make 8.
      size_ += fields_.emplace_back(parent + "." + name).Width();
    }
  }

  MetadataValue Read(const ExtraMetadata& message) const {
    std::string bytes;
    for (const PbField& field : fields_) bytes += field.Read(message).View();
    return MetadataValue(bytes);
  }

  // A short value gives a present sub-message of zeros.
  void Write(const MetadataValue& value, ExtraMetadata& message) const {
    // With two 4-byte numbers, a 7-byte value is treated as empty and both become zero, rather
    // than the first being taken and the second cut. Bytes beyond `size_` are ignored.
    std::string_view bytes = value.Size() >= size_ ? value.View() : std::string_view();
    for (const PbField& field : fields_) {
      const std::string_view number = bytes.substr(0, field.Width());
      field.Write(MetadataValue(number), message);
      // Advances by what was taken, not by the field's width: for a short value `bytes` is empty,
      // and removing more than it holds would be undefined.
      bytes.remove_prefix(number.size());
    }
  }

  void Erase(ExtraMetadata& message) const {
    // The sub-message disappears once its last content is cleared, as PbField::Erase drops emptied
    // parents. One that still holds a field not listed here stays.
    for (const PbField& field : fields_) field.Erase(message);
  }

 private:
  std::vector<PbField> fields_;
  size_t size_ = 0;
};

// Yields its key if the sub-message is present.
KeyFields SubMessage(const std::string& name, std::initializer_list<const char*> fields) {
  // Asks for the sub-message itself, not its numbers, so a present `dimension` with x and y of 0
  // still yields 0, 0.
  return Bind(Record(name, fields), std::bind_front(&PbField::IsSet, PbField(name)));
}

// Yields its key from any message. Without `auto_clip_para` the numbers come from default
// instances, so the value has its full size and is all zeros.
KeyFields AutoClip() {
  const Record record(
      "auto_clip_para",
      {"version.platform", "version.algorithm", "version.model_ver.major",
       "version.model_ver.minor", "version.model_ver.patch", "version.svc_ver.major",
       "version.svc_ver.minor", "version.svc_ver.patch", "sample_rate", "img_w", "img_h",
       "img_pitch", "autoclip_data_storage", "fps", "seq_diff", "pts_diff", "total_frame"});
  return Bind(record, [](const ExtraMetadata&) { return true; });
}

// The 32-bit index is widened to 8 bytes.
KeyFields ThumbnailGyroInfo() {
  // The layout of the value: the index in bytes 0 to 7, the timestamp in bytes 8 to 15.
  struct Value {
    int64_t index;
    int64_t timestamp;
  };
  return {
      .get = [](const ExtraMetadata& message) -> std::optional<MetadataValue> {
        if (!message.has_thumbnail_gyro_index()) return std::nullopt;
        const auto& info = message.thumbnail_gyro_index();
        return MetadataValue(Value{info.index(), info.timestamp()});
      },
      .set =
          [](const MetadataValue& value, ExtraMetadata& message) {
            const auto [index, timestamp] = value.GetWhole<Value>();
            // Keeps the low 32 bits, so an index of 4294967301 is stored as 5. The mutable
            // accessor also makes the sub-message present, which the getter requires.
            message.mutable_thumbnail_gyro_index()->set_index(static_cast<int32_t>(index));
            message.mutable_thumbnail_gyro_index()->set_timestamp(timestamp);
          },
      .erase = [](ExtraMetadata& message) { message.clear_thumbnail_gyro_index(); },
  };
}

// Read as exactly three doubles, whatever the length of the field.
KeyFields Euler() {
  KeyFields accessors = Optional("user_options.euler");
  // The capture copies the old getter before the assignment replaces it; a reference to
  // `accessors` would make the new getter call itself. The setter and eraser stay those of
  // Optional.
  accessors.get = [get = accessors.get](const ExtraMetadata& message) {
    std::optional<MetadataValue> value = get(message);
    // The value is 24 bytes from here on.
    if (value) value = MetadataValue(value->Get<std::array<double, 3>>());
    return value;
  };
  return EnabledBy("user_options.euler_enable", accessors);
}

// Registers the first key with a getter that also stores the others, whose own getters store
// nothing.
void Register(const std::vector<std::pair<std::string, KeyFields>>& group) {
  // Holds its own copy of the group, because the table keeps the getter after Register returns.
  // Keys that are not yielded leave entries already in `values` alone.
  const auto store = [group](const ExtraMetadata& message, MetadataMap& values) {
    for (const auto& [key, fields] : group) {
      if (auto value = fields.get(message)) values.insert_or_assign(key, std::move(*value));
    }
  };
  for (const auto& [key, fields] : group) {
    // The other keys still need entries for their setters. Since a reader runs the getters of the
    // whole table, an empty one avoids storing a key twice; calling the getter of `sweep_time`
    // alone therefore stores nothing.
    RegisterPbField(key, key == group.front().first ? store : PbFieldGetter([](auto&, auto&) {}),
                    fields.set);
    RegisterPbFieldEraser(key, fields.erase);
  }
}

void Register(const std::string& key, const KeyFields& fields) { Register({{key, fields}}); }

}  // namespace

// Choosing between Scalar and Optional decides whether a zero is reported or counts as absent, so
// moving a key from one to the other changes which keys existing records yield.
void BuildPbFieldTable() {
  // The key doubles as the field name in loops like this one, so a name that ExtraMetadata lacks
  // stops the process at the CHECK in PbField.
  for (const char* key : {"serial_number", "camera_type", "fw_version", "file_type", "offset",
                          "original_offset", "ip"}) {
    Register(key, Optional(key));
  }
  for (const char* key : {"creation_time", "export_time", "file_size", "total_time"}) {
    Register(key, Scalar(key));
  }
  for (const char* key : {"gyro", "gps", "orientation"}) Register(key, Optional(key));
  Register("hdr_state", Scalar("hdr_state"));
  Register("hdr_identifier", Optional("hdr_identifier"));
  Register("trigger_source", Scalar("trigger_source"));
  Register("dimension", SubMessage("dimension", {"x", "y"}));
  Register("image_translate", SubMessage("image_translate", {"x", "y"}));
  Register("frame_rate", Scalar("frame_rate"));
  Register("gamma_mode", Optional("gamma_mode"));
  Register("thumbnail_gyro_info", ThumbnailGyroInfo());
  Register("first_frame_timestamp", Scalar("first_frame_timestamp"));
  Register("filter", Optional("user_options.filter"));
  Register("befilter", Optional("user_options.befilter"));
  Register("euler", Euler());
  // These Scalar keys share `user_options` with the keys around them. Writing only `filter`
  // creates that message, so a later read also yields `rm_purple`, `gyro_calibrate_mode` and
  // `logo_type` as zeros.
  Register("rm_purple", Scalar("user_options.rm_purple"));
  Register("gyro_calibrate_mode", Scalar("user_options.gyro_calibrate_mode"));
  Register("logo_type", Scalar("user_options.logo_type"));
  Register("adjust_filters", Optional("user_options.adjustFilters"));
  Register("lut_filter", Optional("user_options.lut_filter"));
  Register("offset_convert_states", Optional("user_options.offset_convert_states"));
  Register("window_crop_info",
           SubMessage("window_crop_info", {"src_width", "src_height", "dst_width", "dst_height",
                                           "crop_offset_x", "crop_offset_y"}));
  // Both keys are read under one flag, but only `gyro_delay_time` sets and clears it. Erasing that
  // key thus also stops `sweep_time` from being yielded, although its field stays.
  Register({
      {"gyro_delay_time", EnabledBy("is_has_gyro_timestamp", Scalar("gyro_timestamp"))},
      {"sweep_time", Bind(PbField("rolling_shutter_time"), &ExtraMetadata::is_has_gyro_timestamp)},
  });
  Register("timelapse_interval", Optional("timelapse_interval"));
  Register("zibb_status_mode", Scalar("zibb_status_mode"));
  Register("zibb_status_id", Optional("zibb_status_id"));
  Register("original_offset_3d", Optional("original_offset_3d"));
  // With `file_group_info` present, the three Scalar keys are yielded together, while the
  // identifier is yielded only if it is not empty.
  Register({
      {"sub_media_type", Scalar("file_group_info.type")},
      {"file_group_info_index", Scalar("file_group_info.index")},
      {"file_group_info_identify", Optional("file_group_info.identify")},
      {"file_group_info_total", Scalar("file_group_info.total")},
  });
  Register("gps_sources", Optional("gps_sources"));
  for (const char* key :
       {"first_gps_timestamp", "total_frames", "is_selfie", "is_calmtrack_online", "is_dewarp"}) {
    Register(key, Scalar(key));
  }
  Register("resolution_size", SubMessage("resolution_size", {"x", "y"}));
  for (const char* key : {"battery_type", "cam_posture", "fov_type", "gyro_filter_type",
                          "gyro_type", "media_data_rotate_angel"}) {
    Register(key, Scalar(key));
  }
  for (const char* key : {"offset_v2", "offset_v3", "original_offset_v2", "original_offset_v3"}) {
    Register(key, Optional(key));
  }
  Register("focusSensor", Scalar("focusSensor"));
  Register("expectOutputType", Scalar("expectOutputType"));
  Register("photo_rot", Optional("photo_rot"));
  for (const char* key : {"audio_mode", "is_raw_gyro", "raw_capture_type", "pts_type"}) {
    Register(key, Scalar(key));
  }
  Register("gyro_cfg_info", SubMessage("gyro_cfg_info", {"acc_range", "gyro_range"}));
  for (const char* key : {"offset_states", "thumbnail_stitch_type", "time_scale",
                          "hdr_process_type", "thumbnail_type", "glowtake_process_type",
                          "pano_record_type", "pano_record_multi_track_order"}) {
    Register(key, Scalar(key));
  }
  Register("auto_clip_para", AutoClip());
  // The spellings are those of the message's fields and have to match them letter for letter,
  // "bHighLightEidted" included.
  for (const char* key :
       {"image_stitch_type", "scene_type", "reprocessing_type", "Is_Cutting_Thumbnail",
        "bHighLightEidted", "file_split_type", "bFavorite", "edit_version", "bInsideEditorExport",
        "total_time_ms", "bContinueRecord", "bPausedRecord", "timelapse_interval_in_millisecond",
        "bTorchmode", "guard_detected_type", "cooling_shell_selected_state",
        "cooling_shell_algo_state"}) {
    Register(key, Scalar(key));
  }
}

}  // namespace extra_info
