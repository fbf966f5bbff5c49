/*
 * Checks the schema's descriptor and the rules of ChooseProxySize by direct calls, with no service
 * running and no video made.
 */
#include "service/proxy_request.h"

#include <gmock/gmock.h>
#include <google/protobuf/descriptor.pb.h>

#include "asset/camera_model.h"

namespace service {
namespace {

using namespace LowQualityProxy;

TEST(Schema, HasTheSizeThatClientsWereBuiltWith) {
  google::protobuf::FileDescriptorProto file;
  HeartBeat::descriptor()->file()->CopyTo(&file);
  EXPECT_EQ(file.name(), "LowQualityProxy.proto");
  EXPECT_EQ(file.ByteSizeLong(), 982);
}

TEST(ProxySize, TheFirstRuleThatMatchesDecides) {
  const auto *kestle = &qelrender::kCameraKestle, *marrow = &qelrender::kCameraMarrow;
  // Widths are rounded down to even numbers: 1920x1080 at 480 lines would be 853.3 wide and
  // becomes 852. The last row would overflow an int, so its width stops at INT_MAX - 1, the
  // largest even one.
  const struct {
    SourceInfo source;
    FootageType footage;
    ProxySize large, small;
  } cases[] = {
      {{2944, 2880, kestle, true}, kPano, {2880, 720}, {1920, 480}},
      {{2944, 2880, kestle}, kPano, {1472, 720}, {756, 360}},
      {{2944, 2880, marrow}, kNormal, {1472, 720}, {756, 360}},
      {{2944, 2880, &qelrender::kCameraMott}, kPano, {736, 720}, {490, 480}},
      {{2944, 1472, marrow}, kNormal, {1440, 720}, {960, 480}},
      {{2880, 2880, kestle}, kPano, {1920, 960}, {1024, 512}},
      {{2880, 2880}, kSignelFishEye, {960, 960}, {512, 512}},
      {{3000, 2000}, kPano, {1080, 720}, {720, 480}},
      {{1920, 1080}, kNormal, {1280, 720}, {852, 480}},
      {{INT_MAX, 1}, kNormal, {INT_MAX - 1, 720}, {INT_MAX - 1, 480}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    EXPECT_EQ(ChooseProxySize(c.source, k720P, c.footage), c.large);
    EXPECT_EQ(ChooseProxySize(c.source, k480P, c.footage), c.small);
    // A mode outside the enum's named values yields the default ProxySize, not the size of some
    // other mode.
    EXPECT_EQ(ChooseProxySize(c.source, static_cast<ProxyMode>(7), c.footage), ProxySize());
  }
}

}  // namespace
}  // namespace service
