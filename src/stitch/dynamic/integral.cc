/*
 * Builds the sum and squared-sum tables of an image in one pass over its rows. myIntegralImages
 * settles the depths and sizes the outputs, then myIntegral looks the depth combination up in a
 * fixed table of instantiated kernels and runs the match on raw buffers. A kernel adds a running
 * row total to the table row above, so rows have to be filled from the top down.
 */
#include "stitch/dynamic/integral.h"

#include <cstdint>
#include <type_traits>

namespace tvq {
namespace {

// 32-bit integer tables are accumulated in unsigned arithmetic, where wrapping is defined.
template <typename T>
using Accumulator = std::conditional_t<std::is_same_v<T, int32_t>, uint32_t, T>;

template <typename T, typename ST, typename QT>
void myIntegral_(const T* src, size_t srcstep, ST* sum, size_t sumstep, QT* sqsum, size_t sqsumstep,
                 int width, int height, int cn) {
  using SA = Accumulator<ST>;
  using QA = Accumulator<QT>;
  // Steps arrive in bytes and are used as element counts, so they must be multiples of the element
  // sizes.
  srcstep /= sizeof(T);
  sumstep /= sizeof(ST);
  sqsumstep /= sizeof(QT);
  width *= cn;
  for (int x = 0; x < width + cn; ++x) {
    sum[x] = 0;
    sqsum[x] = 0;
  }
  for (int y = 0; y < height; ++y) {
    const T* row = src + y * srcstep;
    const ST* sum_above = sum + y * sumstep;
    ST* sum_row = sum + (y + 1) * sumstep;
    const QT* sq_above = sqsum + y * sqsumstep;
    QT* sq_row = sqsum + (y + 1) * sqsumstep;
    for (int k = 0; k < cn; ++k) {
      sum_row[k] = 0;
      sq_row[k] = 0;
      SA s = 0;
      QA q = 0;
      // Channels are handled one after another with a stride of cn. For the source rows {1, 2} and
      // {3, 4} the table rows are 0 0 0, 0 1 3 and 0 4 10: the last entry is the running 3 + 4
      // plus the 3 above it.
      for (int x = k; x < width; x += cn) {
        const T v = row[x];
        const QA qv = static_cast<QA>(v);
        s += static_cast<SA>(v);
        q += qv * qv;
        sum_row[x + cn] = static_cast<ST>(static_cast<SA>(sum_above[x + cn]) + s);
        sq_row[x + cn] = static_cast<QT>(static_cast<QA>(sq_above[x + cn]) + q);
      }
    }
  }
}

// Gives the instantiations one signature on byte pointers, so that they fit one table.
template <typename T, typename ST, typename QT>
void Run(const uchar* src, size_t srcstep, uchar* sum, size_t sumstep, uchar* sqsum,
         size_t sqsumstep, int width, int height, int cn) {
  myIntegral_(reinterpret_cast<const T*>(src), srcstep, reinterpret_cast<ST*>(sum), sumstep,
              reinterpret_cast<QT*>(sqsum), sqsumstep, width, height, cn);
}

}  // namespace

void myIntegral(int depth, int sdepth, int sqdepth, const uchar* src, size_t srcstep, uchar* sum,
                size_t sumstep, uchar* sqsum, size_t sqsumstep, int width, int height, int cn) {
  using Kernel = void (*)(const uchar*, size_t, uchar*, size_t, uchar*, size_t, int, int, int);
  struct Entry {
    int depth, sdepth, sqdepth;
    Kernel kernel;
  };
  static constexpr Entry kKernels[] = {
      {CV_8U, CV_32S, CV_32S, Run<uchar, int32_t, int32_t>},
      {CV_8U, CV_32S, CV_32F, Run<uchar, int32_t, float>},
      {CV_8U, CV_32S, CV_64F, Run<uchar, int32_t, double>},
      {CV_8U, CV_32F, CV_32F, Run<uchar, float, float>},
      {CV_8U, CV_32F, CV_64F, Run<uchar, float, double>},
      {CV_8U, CV_64F, CV_64F, Run<uchar, double, double>},
      {CV_16U, CV_64F, CV_64F, Run<uint16_t, double, double>},
      {CV_16S, CV_64F, CV_64F, Run<int16_t, double, double>},
      {CV_32F, CV_32F, CV_32F, Run<float, float, float>},
      {CV_32F, CV_32F, CV_64F, Run<float, float, double>},
      {CV_32F, CV_64F, CV_64F, Run<float, double, double>},
      {CV_64F, CV_64F, CV_64F, Run<double, double, double>},
  };
  for (const Entry& entry : kKernels) {
    if (entry.depth == depth && entry.sdepth == sdepth && entry.sqdepth == sqdepth) {
      entry.kernel(src, srcstep, sum, sumstep, sqsum, sqsumstep, width, height, cn);
      return;
    }
  }
  // Combinations outside the table end here, such as float input with integer sums. When the call
  // came through myIntegralImages, both outputs have already been created by then.
  cv::error(cv::Error::StsUnsupportedFormat, "", "tvq::myIntegral", __FILE__, __LINE__);
}

void myIntegralImages(cv::InputArray _src, cv::OutputArray _sum, cv::OutputArray _sqsum, int sdepth,
                      int sqdepth) {
  const cv::Mat src = _src.getMat();
  const int depth = src.depth();
  const int cn = src.channels();
  // CV_8U is 0, so asking for that depth also means the default.
  sdepth = sdepth <= 0 ? (depth == CV_8U ? CV_32S : CV_64F) : CV_MAT_DEPTH(sdepth);
  sqdepth = sqdepth <= 0 ? CV_32S : CV_MAT_DEPTH(sqdepth);
  const cv::Size table(src.cols + 1, src.rows + 1);
  _sum.create(table, CV_MAKETYPE(sdepth, cn));
  _sqsum.create(table, CV_MAKETYPE(sqdepth, cn));
  cv::Mat sum = _sum.getMat();
  cv::Mat sqsum = _sqsum.getMat();
  myIntegral(depth, sdepth, sqdepth, src.data, src.step, sum.data, sum.step, sqsum.data, sqsum.step,
             src.cols, src.rows, cn);
}

}  // namespace tvq
