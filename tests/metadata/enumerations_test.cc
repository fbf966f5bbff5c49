// The enumerations of the camera metadata schema. Their numbers are stored in camera files and
// their names appear in debug dumps, so the table here is written out by hand rather than taken
// from the schema.

#include <gmock/gmock.h>
#include <google/protobuf/descriptor.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "extra_info.pb.h"

namespace extra_info {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
namespace messages = telvanor::messages;

// In the order of declaration: the user options' own, the metadata's, then those of the file. The
// values are NAME=number in the order of declaration.
// clang-format off
const struct {
  // Doubles as the key by which the validity test finds its row, so it has to match the names used
  // there.
  const char* name;  // Below the package.
  // Adjacent literals are joined as they stand, so each piece but the last ends in a space.
  // Without it, two values would run together and the comparison with the schema would fail.
  const char* values;
} kEnumerations[] = {
    {"ExtraMetadata.ExtraUserOptions.LogoType",
     "UNKNOWN_LOGO_TYPE=0 NO_LOGO=1 TELVA_LOGO=2"},
    {"ExtraMetadata.ExtraUserOptions.OffsetConvertState",
     "WaterProof=0 DivingWater=1 DivingAir=2 StitchOptimization=3 Protect=4 LumoProtect=5 "
     "FpvProtect=6"},
    {"ExtraMetadata.HDR_STATE",
     "NOT_HDR=0 WAITING_PROCESS=1 PROCESSED=2"},
    {"ExtraMetadata.TriggerSource",
     "Unknown=0 CameraButton=1 RemoteControl=2 USB=3 BtRemote=4"},
    {"ExtraMetadata.SubMediaType",
     "VIDEO_NORMAL=0 VIDEO_BULLETTIME=1 VIDEO_TIMELAPSE=2 PHOTO_NORMAL=3 PHOTO_HDR=4 "
     "PHOTO_INTERVALSHOOTING=5 VIDEO_HDR=6 PHOTO_BURST=7 VIDEO_STATIC_TIMELAPSE=8 "
     "VIDEO_MOVING_TIMELAPSE=9 PHOTO_AEB_NIGHT_MODE=10 VIDEO_SUPER_NORMAL=11 "
     "VIDEO_LOOPRECORDING=12 PHOTO_NIGHT_SKY_SERIES=13 PHOTO_PANO_MODE=14 VIDEO_FPV=15 "
     "VIDEO_MOVIE=16 VIDEO_SLOWMOTION=17 VIDEO_SELFIE=18 PHOTO_GLOWTAKEPLUS=19 "
     "VIDEO_LOW_LIGHT=20 VIDEO_NIGHT_SKY_SERIES=21 PHOTO_STARTRAIL=22"},
    {"ExtraMetadata.ZibbStatusMode",
     "UNKNOWN_STATUS_MODE=0 DEGREE180=1 DEGREE360=2"},
    {"ExtraMetadata.GpsSource",
     "GSV=0 DASHBOARD=1 REMOTE=2"},
    {"ExtraMetadata.Battery_type",
     "THICK=0 THIN=1 VERTICAL=2"},
    {"ExtraMetadata.Camera_Posture",
     "CAMERA_ROTATE_0=0 CAMERA_ROTATE_90=1 CAMERA_ROTATE_180=2 CAMERA_ROTATE_270=3"},
    {"ExtraMetadata.Image_FovType",
     "FOV_TYPE_UNKNOWN=0 FOV_TYPE_WIDE=1 FOV_TYPE_LINEAR=2 FOV_TYPE_ULTRAWIDE=3 "
     "FOV_TYPE_NARROW=4 FOV_TYPE_POV=5 FOV_TYPE_LINEARPLUS=6 FOV_TYPE_LINEARHORIZON=7 "
     "FOV_TYPE_FPV=8 FOV_TYPE_SUPER=9 FOV_TYPE_TINYPLANET=10 FOV_TYPE_EXTRA_WIDE=11 "
     "FOV_TYPE_360LINEARHORIZON=12 FOV_TYPE_WIDEST=13 FOV_TYPE_DEWARP=14 FOV_TYPE_NUM=15"},
    {"ExtraMetadata.Gyro_FilterType",
     "GYRO_FILTER_TYPE_UNKNOWN=0 GYRO_FILTER_TYPE_BRUTE=1 GYRO_FILTER_TYPE_AKF=2"},
    {"ExtraMetadata.GyroType",
     "TVQDEV_IMU_TYPE_20948=0 TVQDEV_IMU_TYPE_40609=1"},
    {"ExtraMetadata.VideoMediaDataRotateAngle",
     "MEDIA_DATA_ROTATE_UNKNOWN=0 MEDIA_DATA_ROTATE_ANGLE_0=1 MEDIA_DATA_ROTATE_ANGLE_180=3 "
     "MEDIA_DATA_ROTATE_ANGLE_90=6 MEDIA_DATA_ROTATE_ANGLE_270=8"},
    {"ExtraMetadata.SensorDevice",
     "SENSOR_DEVICE_UNKNOWN=0 SENSOR_DEVICE_FRONT=1 SENSOR_DEVICE_REAR=2 SENSOR_DEVICE_ALL=3"},
    {"ExtraMetadata.ExpectOutputType",
     "DEFAULT=0 TELVA_PANO=1 MULTI_CAMERA=2 ONE_TAKE=3"},
    {"ExtraMetadata.AudioModeType",
     "AUDIO_MODE_UNKNOWN=0 AUDIO_MODE_FOCUS=1 AUDIO_MODE_WINDREDUCTION=2 AUDIO_MODE_360=3 "
     "AUDIO_MODE_STEREO=4 AUDIO_MODE_EXTMICDEV=5 AUDIO_MODE_AIRPODDEV=6 "
     "AUDIO_MODE_TVQALGO_FOCUS=7 AUDIO_MODE_RESERVE1=8 AUDIO_MODE_RESERVE2=9"},
    {"ExtraMetadata.RawCaptureType",
     "RAW_CAPTURE_TYPE_OFF=0 RAW_CAPTURE_TYPE_DNG=1 RAW_CAPTURE_TYPE_RAW=2 "
     "RAW_CAPTURE_TYPE_GLOWTAKE=3 RAW_CAPTURE_TYPE_GLOWTAKE_RAW=4"},
    {"ExtraMetadata.VideoPtsType",
     "VIDEO_PTS_UNKNOWN=0 VIDEO_PTS_MP4=1 VIDEO_PTS_EXPOSURE_FILE=2"},
    {"ExtraMetadata.Lens283MType",
     "LENS_UNKNOW=0 LENS_LOW_TRANSPARENCY=1 LENS_HIGH_TRANSPARENCY=2"},
    {"ExtraMetadata.AiAlgorithm",
     "SINGLE=0 PANO=1"},
    {"ExtraMetadata.AiPlatform",
     "CV5=0 CV22=1 H22=2"},
    {"ExtraMetadata.AutoClipDataStorage",
     "STORAGE_TYPE_NORMAL=0 STORAGE_TYPE_LOOP=1"},
    {"ExtraMetadata.TimeScale",
     "TIMESCALE_1X=0 TIMESCALE_4X=1 TIMESCALE_8X=2 TIMESCALE_1_4X=3 TIMESCALE_1_8X=4"},
    {"ExtraMetadata.HdrProcessType",
     "HDR_PROCESS_EXTERNAL=0 HDR_PROCESS_INNER=1"},
    {"ExtraMetadata.ThumbnailType",
     "THUMBNAIL_TYPE_UNKNOWN=0 THUMBNAIL_TYPE_YUV=1 THUMBNAIL_TYPE_JPEG=2 THUMBNAIL_TYPE_H264=3"},
    {"ExtraMetadata.GlowtakeProcessType",
     "GLOWTAKE_PROCESS_EXTERNAL=0 GLOWTAKE_PROCESS_INNER=1"},
    {"ExtraMetadata.PanoRecordType",
     "PANO_RECORD_TYPE_UNKNOW=0 PANO_RECORD_TYPE_SPLIT_FILE=1 PANO_RECORD_TYPE_MULTI_TRACK=2"},
    {"ExtraMetadata.PanoRecordMultiTrackOrder",
     "PANO_RECORD_TRACK_ORDER_UNKNOW=0 PANO_RECORD_TRACK_ORDER_TRACK0_STREAM10=1 "
     "PANO_RECORD_TRACK_ORDER_TRACK0_STREAM00=2"},
    {"ExtraMetadata.ThumbnailStitchType",
     "THUMBNAIL_STITCH_TYPE_UNKNOWN=0 THUMBNAIL_STITCH_TYPE_ORIGINAL=1 "
     "THUMBNAIL_STITCH_TYPE_STITCHED=2"},
    {"ExtraMetadata.ImageStitchType",
     "IMAGE_STITCH_TYPE_UNKNOWN=0 IMAGE_STITCH_TYPE_ORIGINAL=1 IMAGE_STITCH_TYPE_STITCHED=2"},
    {"ExtraMetadata.SceneType",
     "SCENE_TYPE_UNKNOW=0 SCENE_TYPE_UNDER_WATER=1"},
    {"ExtraMetadata.ReprocessingType",
     "REPROCESSING_TYPE_UNKNOWN=0 REPROCESSING_TYPE_INSIDE=1"},
    {"ExtraMetadata.OnlineCalmtrackLevel",
     "ONLINE_CALMTRACK_LEVEL_UNKNOW=0 ONLINE_CALMTRACK_LEVEL_STANDARD=1 "
     "ONLINE_CALMTRACK_LEVEL_HIGH=2 ONLINE_CALMTRACK_LEVEL_LOW=3 ONLINE_CALMTRACK_LEVEL_OFF=4"},
    {"ExtraMetadata.FileSplitType",
     "FILE_SPLIT_TYPE_UNKNOW=0 FILE_SPLIT_TYPE_NOT_SPLIT=1 FILE_SPLIT_TYPE_SPLITTED=2"},
    {"ExtraMetadata.HdrModeType",
     "HDR_MODE_UNKNOW=0 HDR_MODE_OFF=1 HDR_MODE_ON=2"},
    {"ExtraMetadata.GuardDetectedType",
     "UNKNOW=0 A=1 S=2 OFF=3 A_S=4"},
    {"ExtraMetadata.CoolingShellSelectedState",
     "SELECTED_UNKNOW=0 SELECTED_AUTO=1 SELECTED_ON=2 SELECTED_OFF=3"},
    {"ExtraMetadata.CoolingShellAlgoDetectedState",
     "ALGO_NONE=0 ALGO_ON=1 ALGO_OFF=2"},
    {"ExtraType",
     "EXTRA_TYPE_ALL=0 EXTRA_TYPE_METADATA=1 EXTRA_TYPE_THUMBNAIL=2 EXTRA_TYPE_GYRO=3 "
     "EXTRA_TYPE_EXPOSURE=4 EXTRA_TYPE_EXT_THUMBNAIL=5 EXTRA_TYPE_FRAME_PTS=6 EXTRA_TYPE_GPS=7 "
     "EXTRA_TYPE_STAR_NUM=8 EXTRA_TYPE_AAA_DATA=9 EXTRA_TYPE_HIGHLIGHT=10 "
     "EXTRA_TYPE_AAA_SIM=11 EXTRA_TYPE_EXPOTIME_VIN1=12 EXTRA_TYPE_MAGNETIC=13 "
     "EXTRA_TYPE_EULER=14 EXTRA_TYPE_SECGYRO=15 EXTRA_TYPE_SPEED=16 EXTRA_TYPE_TBOX=17 "
     "EXTRA_TYPE_EDITOR=18 EXTRA_TYPE_HEARTRATE=19 EXTRA_TYPE_FORWARD_DIRECTION=20 "
     "EXTRA_TYPE_UPVIEW=21 EXTRA_TYPE_SHELL_RECOGNITION_DATA=22 EXTRA_TYPE_POS=23"},
};
// clang-format on

// Those of nested messages before the message's own.
void AppendEnumerations(const Descriptor& message, std::vector<const EnumDescriptor*>& out) {
  // Recursion comes first, which gives the order of the table: for ExtraMetadata, the two
  // enumerations of ExtraUserOptions are added before HDR_STATE and the rest of its own. Nested
  // messages without enumerations add nothing. The pointers stay owned by the descriptors, so
  // `out` must not free them.
  for (int i = 0; i < message.nested_type_count(); ++i) {
    AppendEnumerations(*message.nested_type(i), out);
  }
  for (int i = 0; i < message.enum_type_count(); ++i) out.push_back(message.enum_type(i));
}

// Turns a row's values into the set of their numbers: "NOT_HDR=0 WAITING_PROCESS=1 PROCESSED=2"
// gives 0, 1 and 2. Names are dropped, and a number listed twice would count once.
std::set<int> ListedNumbers(const std::string& values) {
  std::set<int> numbers;
  std::istringstream words(values);
  // Words are split at white space, and the number is what follows the `=`. A word without one
  // would be parsed from its start, since `npos + 1` is 0, and std::stoi throws when it finds a
  // name there.
  for (std::string word; words >> word;) numbers.insert(std::stoi(word.substr(word.find('=') + 1)));
  return numbers;
}

// Compares the compiled schema with the table by position, in names, numbers and order of
// declaration. Adding, renaming, renumbering or moving a value therefore fails until the table is
// changed by hand as well, which is the moment to consider files already written.
TEST(Enumerations, HaveTheNamesAndNumbersThatFilesCarry) {
  const Descriptor& metadata = *messages::ExtraMetadata::descriptor();
  std::vector<const EnumDescriptor*> found;
  AppendEnumerations(metadata, found);
  // Enumerations declared outside any message are not reached by the walk over ExtraMetadata. They
  // go last, where the table has ExtraType.
  for (int i = 0; i < metadata.file()->enum_type_count(); ++i) {
    found.push_back(metadata.file()->enum_type(i));
  }
  // Has to stop the test rather than just record a failure: the loop indexes the table by `i` and
  // would read past its end if the schema had more enumerations than rows.
  ASSERT_EQ(found.size(), std::size(kEnumerations));
  for (size_t i = 0; i < found.size(); ++i) {
    const EnumDescriptor& enumeration = *found[i];
    // Names the row in each failure message, since the loop runs the same two checks for all of
    // them.
    SCOPED_TRACE(kEnumerations[i].name);
    // Nested types are joined by dots in a full name, so the table writes them that way too,
    // unlike the underscores of the generated C++ names below.
    EXPECT_EQ(enumeration.full_name(), std::string("telvanor.messages.") + kEnumerations[i].name);
    // Rebuilds the row's text from the schema, with a space before each value but the first.
    // Comparing whole strings shows a missing, extra or misplaced value at once in the failure
    // message.
    std::string values;
    for (int j = 0; j < enumeration.value_count(); ++j) {
      values += (j ? " " : "") + enumeration.value(j)->name() + "=" +
                std::to_string(enumeration.value(j)->number());
    }
    EXPECT_EQ(values, kEnumerations[i].values);
  }
}

// Calls the generated validity functions for a choice of enumerations and expects them to accept a
// number exactly when the table lists it. The table itself is held against the schema by the test
// above.
TEST(Enumerations, ValidityTestsTakeExactlyTheListedNumbers) {
  const struct {
    const char* name;
    // Takes a plain int, so numbers outside the enumeration can be passed without a cast.
    bool (*is_valid)(int);
  } tests[] = {
      {"ExtraMetadata.ExtraUserOptions.OffsetConvertState",
       messages::ExtraMetadata_ExtraUserOptions_OffsetConvertState_IsValid},
      {"ExtraMetadata.HDR_STATE", messages::ExtraMetadata_HDR_STATE_IsValid},
      {"ExtraMetadata.SubMediaType", messages::ExtraMetadata_SubMediaType_IsValid},
      {"ExtraMetadata.Image_FovType", messages::ExtraMetadata_Image_FovType_IsValid},
      {"ExtraMetadata.VideoMediaDataRotateAngle",
       messages::ExtraMetadata_VideoMediaDataRotateAngle_IsValid},
      {"ExtraMetadata.TimeScale", messages::ExtraMetadata_TimeScale_IsValid},
      {"ExtraMetadata.GuardDetectedType", messages::ExtraMetadata_GuardDetectedType_IsValid},
      {"ExtraType", messages::ExtraType_IsValid},
  };
  for (const auto& test : tests) {
    SCOPED_TRACE(test.name);
    // Both names are C strings, so one is made a std::string; comparing the pointers would compare
    // addresses, not text.
    const auto row = std::ranges::find_if(
        kEnumerations, [&](const auto& e) { return std::string(e.name) == test.name; });
    // A name that is missing from the table must end the test here, before the row is read.
    ASSERT_NE(row, std::end(kEnumerations));
    const std::set<int> listed = ListedNumbers(row->values);
    // Covers numbers below and above all the lists, and the last value of each tested enumeration
    // with the one after it: 22 and 23 for SubMediaType, 23 and 24 for ExtraType, 15 and 16 for
    // Image_FovType. It also hits gaps: VideoMediaDataRotateAngle lists 0, 1, 3, 6 and 8, so 2, 4,
    // 5 and 7 have to be refused although they lie within its range.
    for (const int number : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 22, 23, 24, 128}) {
      // The trace gives the enumeration, and the number is added here to tell which of them went
      // wrong.
      EXPECT_EQ(test.is_valid(number), listed.contains(number)) << number;
    }
  }
}

}  // namespace
}  // namespace extra_info
