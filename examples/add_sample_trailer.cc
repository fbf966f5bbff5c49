// Makes a plain video look like a camera's recording, by giving it a trailer that names a camera.

#include <cstdlib>
#include <iostream>
#include <string>

#include "metadata/io_tool.h"
#include "metadata/serializer/pb_serializer.h"
#include "metadata/source/file_source.h"

namespace {

bool AddTrailer(const std::string& path) {
  using namespace extra_info;
  const MetadataMap values = {{"camera_type", MetadataValue("Telvanor Kestle")},
                              {"serial_number", MetadataValue("SAMPLE")}};
  std::string record;
  FrameInfo info = {.type = FrameTypeMetadata, .format = FrameFormatProtobuf};
  FileSource file(path);
  IOTool trailer(&file);
  return CppPbSerializer().Serialize(&record, values) && trailer.CreateExtraInfo(Version3) == 0 &&
         trailer.WriteFrame(info, record.data(), static_cast<int>(record.size())) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && AddTrailer(argv[1])) return EXIT_SUCCESS;
  std::cerr << (argc == 2 ? "cannot write the trailer\n" : "usage: add_sample_trailer VIDEO\n");
  return EXIT_FAILURE;
}
