/*
 * Fills in the missing colours of a mosaic from normalised floats, weighing directions by a
 * statistic and guiding red and blue by green. On the CPU a border pass comes first, then parallel
 * tiles that each work in their own padded planes and write only their inner part. On the GPU
 * preprocess prepares the float images, runCUDA interpolates and postprocess converts, each
 * relying on the one before.
 */
#include "vision/isp/demosaic/rcd_demosaic.h"

#include <algorithm>
#include <vector>

#include "base/log.h"
#include "vision/isp/common/raw_type.h"
#include "vision/isp/demosaic/passes.h"
#include "vision/isp/demosaic/rcd_kernels.h"
#include "vision/isp/demosaic/rcd_steps.h"

namespace hqc::isp {
namespace {

// A tile leaves 2 pixels unwritten on each side, so an overlap of 4 makes the written parts meet.
// At width 100, 64-pixel tiles start at 4 and 64 and write columns 6 to 65 and 66 to 93.
constexpr int kOverlap = 4;
constexpr int kBorder = 6;
constexpr int kGpuBorder = 5;
constexpr int kMargin = 4;  // Of the working planes around a tile.

// The working planes of one tile, with a margin of 4 on every side.
struct TilePlanes {
  // Shares start at 0.5, an even split, because Decided also averages diagonal neighbours in the
  // margin, where no share is computed.
  TilePlanes(int tile_width, int tile_height)
      : stride(tile_width + 2 * kMargin),
        rows(tile_height + 2 * kMargin),
        cfa(stride * rows),
        rgb(3 * stride * rows, 0.0F),
        dir_vh(stride * rows, 0.5F),
        low_pass(stride * rows, 0.0F),
        dir_pq(stride * rows, 0.5F) {}

  // The origin is tile pixel (0, 0), past the margin, so indices down to -4 stay inside the
  // vector.
  rcd::Plane Of(std::vector<float>& values, int channels) {
    const ptrdiff_t pitch = static_cast<ptrdiff_t>(stride) * channels * sizeof(float);
    char* origin = reinterpret_cast<char*>(values.data()) + kMargin * pitch +
                   static_cast<ptrdiff_t>(kMargin) * channels * sizeof(float);
    return {origin, pitch, channels};
  }

  // Declared before the planes, whose sizes use them: members are initialised in declaration
  // order.
  int stride, rows;
  std::vector<float> cfa, rgb, dir_vh, low_pass, dir_pq;
};

// Flattened: the steps are small functions that must be inlined into the loops.
[[gnu::flatten]] void RunTile(const DemosaicImages& images, const TileRect& tile, float max_value,
                              bool swap, float epsilon, float epsilon_squared) {
  const int w = tile.width, h = tile.height;
  TilePlanes planes(w, h);
  const rcd::Plane cfa = planes.Of(planes.cfa, 1), rgb = planes.Of(planes.rgb, 3),
                   dir_vh = planes.Of(planes.dir_vh, 1), low_pass = planes.Of(planes.low_pass, 1),
                   dir_pq = planes.Of(planes.dir_pq, 1);
  const auto colour = [&](int i, int j) { return ColorAt(images.filters, tile.y + i, tile.x + j); };
  // Along a row the colours alternate: the first column from `j` on that is not green.
  const auto first_colour = [&](int i, int j) { return j + (colour(i, j) == kColorGreen); };

  // The load is clamped to the image: a full tile before a 3-pixel last one would reach one
  // pixel past the edge.
  for (int i = -kMargin; i < h + kMargin; ++i) {
    const uint16_t* row = images.InRow(std::clamp(tile.y + i, 0, images.height - 1));
    for (int j = -kMargin; j < w + kMargin; ++j) {
      const float value = row[std::clamp(tile.x + j, 0, images.width - 1)] / max_value;
      cfa.at(i, j) = value;
      // Colours 0 and 2 land in channels 2 and 0, so at a pixel of colour c the missing one
      // belongs in channel c.
      rgb.at(i, j, 2 - colour(i, j)) = value;
    }
  }
  const ptrdiff_t stride = planes.stride;
  for (int i = 0; i < h; ++i) {
    rcd::DirectionShareRow(&cfa.at(i, 0), stride, 1, w, epsilon_squared, &dir_vh.at(i, 0));
  }
  // Goes two pixels beyond the tile, since green at its edge compares low-pass values two steps
  // away.
  for (int i = -2; i < h + 2; ++i) {
    for (int j = first_colour(i, -2); j < w + 2; j += 2)
      low_pass.at(i, j) = rcd::LowPass(cfa, i, j);
  }
  for (int i = 0; i < h; ++i) {
    for (int j = first_colour(i, 0); j < w; j += 2) {
      rgb.at(i, j, 1) = rcd::GreenAtColour(cfa, dir_vh, low_pass, i, j, epsilon);
    }
  }
  for (int i = 0; i < h; ++i) {
    for (int j = first_colour(i, 0); j < w; j += 2) {
      dir_pq.at(i, j) = rcd::DirectionShare(cfa, i, j, true, epsilon_squared);
    }
  }
  // Needs the greens above; channel c is read only at odd diagonal steps, where it holds raw
  // samples, so row order is free.
  for (int i = 0; i < h; ++i) {
    const int j0 = first_colour(i, 0);
    const int c = colour(i, j0);
    for (int j = j0; j < w; j += 2)
      rgb.at(i, j, c) = rcd::ColourAtColour(rgb, dir_pq, i, j, c, epsilon);
  }
  for (int i = 0; i < h; ++i) {
    // Neighbours in the row and column now hold both red and blue. first_colour is 0 or 1 here, so
    // its complement is the first green column.
    for (int j = 1 - first_colour(i, 0); j < w; j += 2) {
      for (int c = 0; c < 3; c += 2)
        rgb.at(i, j, c) = rcd::ColourAtGreen(rgb, dir_vh, i, j, c, epsilon);
    }
  }
  // The trim leaves nothing of such a tile: an 11-pixel-wide image has one 3-pixel tile column,
  // and the border pass fills it all.
  if (h <= 4 || w <= 4) return;
  for (int i = 2; i < h - 2; ++i) {
    for (int j = 2; j < w - 2; ++j) {
      uint16_t* out = images.OutPixel(tile.y + i, tile.x + j);
      for (int c = 0; c < 3; ++c) {
        // Rounds to nearest and caps: with a maximum of 1023, a raw 1100 is 1.075 here and comes
        // out as 1023.
        const float value = std::min(max_value, max_value * rgb.at(i, j, c) + 0.5F);
        out[c] = value < 0 ? 0 : static_cast<uint16_t>(value);
      }
      if (swap) std::swap(out[0], out[2]);
    }
  }
}

primitives::Image ImageOf(const cv::cuda::GpuMat& mat) {
  return {mat.data, mat.step, mat.cols, mat.rows, mat.type()};
}

Status CudaFailure(cudaError_t error) {
  const std::string text = cudaGetErrorString(error);
  LOG(E) << "hqc: cuda error: " << text;
  return Status(-1, text);
}

}  // namespace

RCDDemosaic::~RCDDemosaic() = default;

Status RCDDemosaic::runCPU() {
  const DemosaicImages images = HostImagesOf(*this);
  const TileGrid grid = MakeTileGrid(width, height, tileWidth, tileHeight, kOverlap);
  const bool swap = rgbOrder == 1;
  // Comes before the tiles because the two can overlap: at width 71 the first tile writes column
  // 65, which is also in the band, and its value should stay.
  BorderPass(images, kBorder, swap);
  ForEachTile(grid.tiles.size(), [&](size_t index) {
    RunTile(images, grid.tiles[index], maxValue, swap, epsilon, epsilonSquared);
  });
  return Status();
}

Status RCDDemosaic::preprocess(cv::InputArray input, cv::OutputArray output) {
  if (Status status = DemosaicImpl::preprocess(input, output); !status.ok()) return status;
  if (dataKind != kDemosaicGpu) return Status();
  if (cfaGpu_.empty() || cfaGpu_.size() != gpuSrc.size()) {
    cfaGpu_.create(height, width, CV_32FC1);
    rgbGpu_.create(height, width, CV_32FC3);
    dirVHGpu_.create(height, width, CV_32FC1);
    dirPQGpu_.create(height, width, CV_32FC1);
    lowPassGpu_.create(height, width, CV_32FC1);
    for (CUMat* work : {&cfaGpu_, &rgbGpu_, &dirVHGpu_, &dirPQGpu_, &lowPassGpu_}) {
      if (work->data() != nullptr) continue;
      // Released together, because the size check looks at cfaGpu_ alone and would take a partial
      // set for a complete one.
      for (CUMat* other : {&cfaGpu_, &rgbGpu_, &dirVHGpu_, &dirPQGpu_, &lowPassGpu_}) {
        other->release();
      }
      return CudaFailure(cudaErrorMemoryAllocation);
    }
  }
  const cudaError_t error =
      rcd::LaunchToFloat(ImageOf(gpuSrc), cfaGpu_.storage().image(), 1 / maxValue);
  return error == cudaSuccess ? Status() : CudaFailure(error);
}

Status RCDDemosaic::runCUDA() {
  cudaStream_t stream = nullptr;
  if (cudaError_t error = cudaStreamCreate(&stream); error != cudaSuccess) {
    return CudaFailure(error);
  }
  const rcd::WorkImages work{cfaGpu_.storage().image(), rgbGpu_.storage().image(),
                             dirVHGpu_.storage().image(), dirPQGpu_.storage().image(),
                             lowPassGpu_.storage().image()};
  cudaError_t error = rcd::LaunchRcd(work, filters, epsilon, epsilonSquared, kGpuBorder, stream);
  if (error == cudaSuccess && rgbOrder == 1) {
    error = primitives::ReverseChannels(work.rgb, work.rgb);
  }
  // Waits even after a failed launch, since kernels started earlier may still be using the images;
  // the first error is kept.
  const cudaError_t waited = cudaStreamSynchronize(stream);
  if (error == cudaSuccess) error = waited;
  cudaStreamDestroy(stream);
  return error == cudaSuccess ? Status() : CudaFailure(error);
}

Status RCDDemosaic::postprocess() {
  if (dataKind != kDemosaicGpu) return Status();
  const cudaError_t error =
      rcd::LaunchToSixteenBit(rgbGpu_.storage().image(), ImageOf(gpuDst), maxValue);
  if (error == cudaSuccess) {
    if (const cudaError_t waited = cudaDeviceSynchronize(); waited != cudaSuccess) {
      return CudaFailure(waited);
    }
    return Status();
  }
  return CudaFailure(error);
}

}  // namespace hqc::isp
