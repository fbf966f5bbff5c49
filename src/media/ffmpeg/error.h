#pragma once

#include <iosfwd>
#include <memory>
#include <string>

namespace tvq {

// Why an operation failed. Immutable once made, so any thread may read it.
struct Error {
  int code = 0;                  // An FFmpeg code, or one of the raising module's own.
  const char* domain = nullptr;  // One of the constants below; never owned.
  std::string description;
};

// Empty means success.
using ErrorPtr = std::shared_ptr<Error>;

// The modules that raise errors. Callers compare these texts, the encoder's spelling included.
inline constexpr char kFileCacherErrorDomain[] = "com.telvanor.hqm.FileCacher";
inline constexpr char kAVMediaErrorDomain[] = "com.telvanor.hqm.avmedia";
inline constexpr char kAVDecoderErrorDomain[] = "com.telvanor.hqm.AVDecoder";
inline constexpr char kAVEncoderErrorDomain[] = "com.telvanor.hqm.AVEncoder";
inline constexpr char kDecoderErrorDomain[] = "com.telvanor.hqm.Decoder";
inline constexpr char kEncoderErrorDomain[] = "com.telvanor.hqm.Enocder";
inline constexpr char kMediaAssetErrorDomain[] = "com.telvanor.hqm.MediaAsset";
inline constexpr char kMediaAssetReaderErrorDomain[] = "com.telvanor.hqm.MediaAssetReader";
inline constexpr char kMediaAssetWriterErrorDomain[] = "com.telvanor.hqm.MediaAssetWriter";
inline constexpr char kEmPlaylistErrorDomain[] = "com.telvanor.hqm.EmPlaylist";
inline constexpr char kCubePlaylistErrorDomain[] = "com.telvanor.hqm.CubePlaylist";
inline constexpr char kAudioSampleDenoiseErrorDomain[] = "com.telvanor.hqm.AudioSampleDenoise";
inline constexpr char kCloudVideoAssetErrorDomain[] = "com.telvanor.hqm.CloudVideoAsset";
inline constexpr char kAudioScaleErrorDomain[] = "com.telvanor.hqm.AudioScale";
inline constexpr char kAudioWaveformErrorDomain[] = "com.telvanor.hqm.AudioWaveform";
inline constexpr char kPreviewerAssetReaderErrorDomain[] = "com.telvanor.hqm.PreviewerAssetReader";
inline constexpr char kPwAssetReaderErrorDomain[] = "com.telvanor.hqm.PwAssetReader";
inline constexpr char kPwPacketSourceErrorDomain[] = "com.telvanor.hqm.PwPacketSource";
inline constexpr char kPrvw3ErrorDomain[] = "com.telvanor.hqm.Prvw3";
inline constexpr char kPwFrameReaderErrorDomain[] = "com.telvanor.hqm.PwFrameReader";
inline constexpr char kMultiTileErrorDomain[] = "com.telvanor.hqm.MultiTile";
inline constexpr char kTileDecoderErrorDomain[] = "com.telvanor.hqm.TileDecoder";

ErrorPtr MakeError(int code, const char* domain, const std::string& description = {});

// For FFmpeg codes. The description is FFmpeg's text, then "(context)" unless that is empty.
ErrorPtr MakeAVMediaError(int code, const std::string& context);
ErrorPtr MakeAVDecoderError(int code, const std::string& context);
ErrorPtr MakeAVEncoderError(int code, const std::string& context);

// An error of the preview domain.
ErrorPtr MakePrvw3Error(int code, const std::string& description = {});

// Process-wide preview errors, without descriptions. Not for use by static initialisers.
extern const ErrorPtr kPrvw3Error57030004;
extern const ErrorPtr kPrvw3Error57030005;
extern const ErrorPtr kPrvw3Error57030003;

// Writes "domain:D, code:C, desc:T".
std::ostream& operator<<(std::ostream& out, const Error& error);

}  // namespace tvq
