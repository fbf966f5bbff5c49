/*
 * Drives a Python script that both makes the fisheye scene's pictures and measures drawn views of
 * it. Pictures pass through files at the caller's path, while the measurements come back as text
 * on the script's output. The lens model is built here without the script, so its size must match
 * the pictures' lens size.
 */
#include "object/fisheye_scene.h"

#include <fstream>
#include <sstream>

#include "asset/fisheye/fisheye_image_model.h"
#include "support/files.h"
#include "support/process.h"

namespace qelrender {

std::shared_ptr<FisheyeModel> TwoLensModel(int size, bool turnLensOne) {
  std::vector<FisheyeImageModel> lenses;
  for (int k = 0; k < 2; ++k) {
    FisheyeImageModel lens(0, {0, 1, 0, 0, 0}, 200);
    // Centres are in pixels of the whole double picture: for size 640 they are x = 320 and x = 960
    // in a width of 1280.
    lens.centerX = size * (k + 0.5f);
    lens.centerY = size * 0.5f;
    lens.radius = size * 0.5f;
    lens.width = 2 * size;
    lens.height = size;
    if (k == 1 && turnLensOne) lens.yaw = 180;
    lenses.push_back(lens);
  }
  auto model = std::make_shared<FisheyeModel>(lenses, 10);
  model->blenderAngle = 10;
  return model;
}

std::vector<uint8_t> ScenePicture(const std::string& path, int lens, const std::string& kind,
                                  double sweepMs, double degreesPerSecond) {
  support::RunPython(support::ReadFile(FISHEYE_SCENE_SCRIPT),
                     {"picture", path, std::to_string(lens), kind, std::to_string(sweepMs),
                      std::to_string(degreesPerSecond)});
  const std::string bytes = support::ReadFile(path);
  return {bytes.begin(), bytes.end()};
}

Measured MeasureScene(const std::vector<uint8_t>& drawn, const std::string& path,
                      const std::string& command, const std::vector<std::string>& arguments) {
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // script opens the file.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(drawn.data()),
             static_cast<std::streamsize>(drawn.size()));
  std::vector<std::string> words = {command, path};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::istringstream out(support::RunPython(support::ReadFile(FISHEYE_SCENE_SCRIPT), words));
  Measured m;
  std::string word;
  // Words other than the two labels are skipped; "marker 3 0.2 1" gives index 3, error 0.2, near
  // the seam.
  while (out >> word) {
    if (word == "psnr") {
      out >> m.psnr;
    } else if (word == "marker") {
      Measured::Marker marker{};
      int seam = 0;
      out >> marker.index >> marker.error >> seam;
      marker.nearSeam = seam != 0;
      m.markers.push_back(marker);
    }
  }
  return m;
}

}  // namespace qelrender
