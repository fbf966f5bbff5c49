/*
 * Lets a test state a reference computation as a short numpy script and get its result back as a
 * cv::Mat. FromNumpy is the hub: it turns the input matrices into bytes with BytesOf, writes a
 * Python preamble that slices them back into arrays, and copies the script's standard output into
 * the result. SmoothScene and MosaicInNumpy are scripts run through it, while Psnr works in OpenCV
 * alone. Only raw bytes cross the pipe, so shapes and element types must agree on both sides.
 */
#include "fixtures.h"

#include <cmath>
#include <stdexcept>

#include "support/process.h"

namespace isp_test {
namespace {

std::string NumpyType(int depth) {
  switch (depth) {
    case CV_8U:
      return "np.uint8";
    case CV_16U:
      return "np.uint16";
    case CV_32S:
      return "np.int32";
    case CV_32F:
      return "np.float32";
    default:
      throw std::invalid_argument("no numpy type for this depth");
  }
}

}  // namespace

std::string BytesOf(const cv::Mat& image) {
  // The clone packs the rows of a view together; without it, reading straight on from `data` would
  // take in the parent's samples between them.
  const cv::Mat continuous = image.isContinuous() ? image : image.clone();
  return {reinterpret_cast<const char*>(continuous.data),
          continuous.total() * continuous.elemSize()};
}

cv::Mat FromNumpy(const std::string& script, int rows, int cols, int type,
                  const std::vector<cv::Mat>& images) {
  std::string preamble = "import sys\nimport numpy as np\n";
  preamble += "rows, cols = " + std::to_string(rows) + ", " + std::to_string(cols) + "\n";
  preamble += "_data = sys.stdin.buffer.read()\n_at = 0\nimages = []\n";
  std::string input;
  for (const cv::Mat& image : images) {
    const std::string bytes = BytesOf(image);
    const std::string shape = std::to_string(image.rows) + ", " + std::to_string(image.cols) +
                              ", " + std::to_string(image.channels());
    // The script consumes `_data` in the order the loop appends to `input`, so `_at` has to
    // advance by exactly this image's byte count.
    preamble += "_n = " + std::to_string(bytes.size()) + "\n";
    preamble += "_a = np.frombuffer(_data[_at:_at + _n], dtype=" + NumpyType(image.depth()) +
                ").reshape(" + shape + ")\n";
    // The reshape gives three axes even for one channel; dropping the last lets scripts index a
    // mosaic as a[y, x].
    preamble += "images.append(_a[..., 0] if _a.shape[2] == 1 else _a)\n";
    preamble += "_at += _n\n";
    input += bytes;
  }
  const std::string output = support::RunPython(preamble + script, {}, input);
  cv::Mat result(rows, cols, type);
  // Only the byte count is checked: float64 output for CV_32F throws, but int32 output would be
  // read as floats.
  if (output.size() != result.total() * result.elemSize()) {
    throw std::runtime_error("numpy wrote " + std::to_string(output.size()) + " bytes");
  }
  std::copy(output.begin(), output.end(), reinterpret_cast<char*>(result.data));
  return result;
}

cv::Mat SmoothScene(int rows, int cols, int seed, int lo, int hi) {
  // Three sines sum to [-3, 3], so v / 6 + 0.5 lies in [0, 1] and the scene in [lo, hi].
  return FromNumpy(
      "rng = np.random.default_rng(" + std::to_string(seed) +
          ")\n"
          "y, x = np.mgrid[0:rows, 0:cols].astype(np.float64)\n"
          "out = np.empty((rows, cols, 3))\n"
          "for c in range(3):\n"
          "    v = np.zeros((rows, cols))\n"
          "    for _ in range(3):\n"
          "        fy, fx = rng.uniform(0.2, 1.5, 2) * 2 * np.pi / max(rows, cols) * 4\n"
          "        v += np.sin(fy * y + fx * x + rng.uniform(0, 6.3))\n"
          "    out[..., c] = v / 6 + 0.5\n"
          "out = " +
          std::to_string(lo) + " + out * (" + std::to_string(hi - lo) +
          ")\n"
          "sys.stdout.buffer.write(np.clip(np.rint(out), 0, 65535).astype(np.uint16).tobytes())\n",
      rows, cols, CV_16UC3);
}

cv::Mat MosaicInNumpy(const cv::Mat& bgr, int raw_type) {
  // Codes 0, 1, 2 mean red, green, blue, so 2 - code is the channel in BGR order: red reads
  // channel 2.
  return FromNumpy(
      "colours = [[[1, 0], [2, 1]], [[0, 1], [1, 2]], [[2, 1], [1, 0]], [[1, 2], [0, 1]]]"
      "[" +
          std::to_string(raw_type) +
          "]\n"
          "img = images[0]\n"
          "out = np.empty((rows, cols), np.uint16)\n"
          "for dy in range(2):\n"
          "    for dx in range(2):\n"
          "        out[dy::2, dx::2] = img[dy::2, dx::2, 2 - colours[dy][dx]]\n"
          "sys.stdout.buffer.write(out.tobytes())\n",
      bgr.rows, bgr.cols, CV_16UC1, {bgr});
}

double Psnr(const cv::Mat& a, const cv::Mat& b, cv::Rect region) {
  cv::Mat fa, fb;
  a(region).convertTo(fa, CV_64F);
  b(region).convertTo(fb, CV_64F);
  const cv::Mat difference = fa - fb;
  const double mse = difference.dot(difference) / static_cast<double>(difference.total());
  // Identical regions give infinity; a mean squared error of 65535 gives 10 × log10(65535), about
  // 48.2 dB.
  return mse == 0 ? INFINITY : 10 * std::log10(65535.0 * 65535.0 / mse);
}

}  // namespace isp_test
