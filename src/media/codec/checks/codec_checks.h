// Whether a codec path works on this machine, found once by pushing a known picture through it.
// Each call uses objects of its own, so any thread may call.
#pragma once

#include <cstdio>
#include <map>
#include <string>

#include "media/eventloop/any.h"
#include "media/eventloop/extradata.h"
#include "media/ffmpeg/handles.h"

namespace tvq::codecutils {

// Settings under the int values of `InputSettingKey` or `DecoderSettingKey`.
using CheckSettings = std::map<int, any>;

// Encodes a picture of the settings' size, decodes it again in software, and checks that it came
// back intact. The settings must name an H.264 encoder.
bool IsEncoderSupportResolution(const CheckSettings& encoder_settings);

// Whether hardware decoding with an image reader `n` deep yields image-reader frames (pixel
// format 500), which only a decoder with such an output does.
bool IsMediaCodecSupportMaxImage(int n);

// The first packet of encoding `frame` to its end, and the encoder's extradata unless `extradata`
// is null. Empty on failure.
PacketPtr EncodeOneFrame(const CheckSettings& encoder_settings, FramePtr frame,
                         Extradata* extradata);
// The first frame of decoding the H.264 packet in software. Empty on failure.
FramePtr DecodeOnePacket(PacketPtr packet, int width, int height, const Extradata& extradata);

// Whether the picture has the size, and is even within three of the four quadrants of the test
// picture, away from their edges.
bool CheckFrameCorrect(FramePtr frame, int width, int height);
// Whether each row of the rectangle, in the luma and both chroma planes of a planar 4:2:0 frame of
// 8-bit samples, stays within 5 of its first sample. False for a rectangle that reaches outside the
// picture and for a frame of another format or without planes, true for an empty rectangle.
bool IsRegionUniform(FramePtr frame, int x0, int y0, int x1, int y1);

// Yellow with a blue top-left quadrant, in full-range YUV 4:2:0. Empty unless both sides are at
// least 1.
FramePtr CreateTestFrame(int width, int height);

// The int under `key`, or `absent`. A value of another type throws std::bad_cast.
int GetIntSetting(const CheckSettings& settings, int key, const int& absent);

// For debugging: the planes of a planar YUV 4:2:0 frame of 8-bit samples, without padding or
// header, as FFmpeg packs them (odd sides included). Writes nothing for a frame of another format,
// without planes, or none.
void DumpYuv420pFrame(FramePtr frame, const std::string& path);
// Writes nothing without data, a file, or a positive row length.
void WritePlaneRows(int row_length, int row_count, const uint8_t* data, int stride, FILE* file);

}  // namespace tvq::codecutils
