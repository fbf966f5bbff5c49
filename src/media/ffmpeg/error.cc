/*
 * Builds the shared `Error` objects that report a failure, and prints them. The makers for FFmpeg
 * codes differ only in their domain and share one helper for the text; every maker ends in
 * `MakeError`.
 */
#include "media/ffmpeg/error.h"

#include <ostream>

#include "media/ffmpeg/ffmpeg_util.h"

namespace tvq {
namespace {

ErrorPtr MakeFFmpegError(int code, const char* domain, const std::string& context) {
  std::string description = AVErrorToString(code);
  // No space comes between: AVERROR_EOF with the context "open" reads "End of file(open)".
  if (!context.empty()) description += '(' + context + ')';
  return MakeError(code, domain, description);
}

}  // namespace

const ErrorPtr kPrvw3Error57030004 = MakePrvw3Error(-57030004);
const ErrorPtr kPrvw3Error57030005 = MakePrvw3Error(-57030005);
const ErrorPtr kPrvw3Error57030003 = MakePrvw3Error(-57030003);

ErrorPtr MakeError(int code, const char* domain, const std::string& description) {
  // Only the pointer to the domain is kept, so its text must outlive the error.
  return std::make_shared<Error>(Error{code, domain, description});
}

ErrorPtr MakeAVMediaError(int code, const std::string& context) {
  return MakeFFmpegError(code, kAVMediaErrorDomain, context);
}

ErrorPtr MakeAVDecoderError(int code, const std::string& context) {
  return MakeFFmpegError(code, kAVDecoderErrorDomain, context);
}

ErrorPtr MakeAVEncoderError(int code, const std::string& context) {
  return MakeFFmpegError(code, kAVEncoderErrorDomain, context);
}

ErrorPtr MakePrvw3Error(int code, const std::string& description) {
  return MakeError(code, kPrvw3ErrorDomain, description);
}

std::ostream& operator<<(std::ostream& out, const Error& error) {
  // A null `char*` must not reach the stream, so a missing domain prints as nothing.
  return out << "domain:" << (error.domain != nullptr ? error.domain : "")
             << ", code:" << error.code << ", desc:" << error.description;
}

}  // namespace tvq
