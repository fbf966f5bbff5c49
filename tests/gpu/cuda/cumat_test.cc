/*
 * Sends random host images through CUMat and its CUMatImpl storage and compares what comes back
 * with the same steps done in plain OpenCV. Views write into their parent, clones and storage
 * copies hold their own pixels, and a movable GpuMat may hand over its memory. Misuse does not
 * throw here: it leaves an empty or unchanged matrix and a line in the log that the cases search.
 */
#include "gpu/cuda/cumat/cumat.h"

#include <climits>

#include "cuda_test.h"

namespace hqc {
namespace {

using Matrix = CudaTest;

TEST_F(Matrix, NestedViewsShareTheirParentsMemory) {
  cv::Mat expected = Noise(kSize, CV_32FC3);
  const CUMat parent(expected);
  const cv::Mat patch = Noise({5, 3}, CV_32FC3);
  // The offsets add up: x is 4 + 1 = 5 and y is 2 + 2 = 4, so the patch must land at (5, 4) of the
  // parent.
  parent({4, 2, 10, 6}).view()({1, 2, 5, 3}).upload(patch);

  patch.copyTo(expected(cv::Rect(5, 4, 5, 3)));
  EXPECT_EQ(Difference(parent.download(), expected), 0);
  EXPECT_FALSE(parent.isContinuous());
  EXPECT_EQ(log_.text(), "");
}

TEST_F(Matrix, ARegionOutsideItsParentIsEmpty) {
  const CUMat parent(8, 8, CV_8UC1);
  // In turn: a start before the matrix, a bottom edge at 7 + 2 = 9 of 8 rows, a right edge of 1 +
  // INT_MAX that overflows an int, and a negative width.
  for (const cv::Rect region :
       {cv::Rect(-1, 0, 2, 2), {0, 7, 2, 2}, {1, 0, INT_MAX, 1}, {2, 2, -1, 1}}) {
    EXPECT_TRUE(parent(region).empty()) << region;
  }
  EXPECT_TRUE(CUMat().view().empty());
}

TEST_F(Matrix, CopiesAreDeep) {
  const cv::Mat original = Noise(kSize, CV_16UC3);
  CUMat source(original), from_header;
  const CUMat clone = source.clone();
  const CUMatImpl storage_copy = source.storage();
  from_header.copyFrom(source.toGpuMat());
  // The source is overwritten after the copies were taken, so a copy that shared its memory would
  // now show the new noise.
  source.upload(Noise(kSize, CV_16UC3));

  // One target already has the right size and type and must keep its buffer; the other has neither
  // and must be made anew.
  cv::Mat reused(kSize, CV_16UC3), replaced(1, 1, CV_8UC1);
  const uchar* const memory = reused.data;
  clone.copyTo(reused);
  from_header.copyTo(replaced);
  EXPECT_EQ(reused.data, memory);
  for (const cv::Mat& copy : {reused, replaced, storage_copy.download()}) {
    EXPECT_EQ(Difference(copy, original), 0);
  }
}

TEST_F(Matrix, CopiesThatDoNotFitChangeNothing) {
  const cv::Mat original = Noise(kSize, CV_8UC1);
  CUMat matrix(original), small(2, 2, CV_8UC1);
  matrix.upload(Noise({2, 2}, CV_8UC1));
  small.copyTo(matrix);
  CUMat().copyTo(matrix);
  // The swap logs the unequal sizes but still takes place, so the original is looked for in small.
  swap(matrix, small);

  EXPECT_EQ(Difference(small.download(), original), 0);
  for (const char* text : {"Object not empty, copyFrom() denied", "copyTo: size not match",
                           ":  empty", "swap size not matching. "}) {
    EXPECT_TRUE(log_.Contains(text)) << text;
  }
}

TEST_F(Matrix, TakesOverOnlyAWholeAllocationWithOneHolder) {
  const struct {
    int holders, left;
    bool owns;
  } cases[] = {{1, 0, true}, {2, 0, false}, {1, 1, false}};
  for (const auto& c : cases) {
    void* memory = nullptr;
    ASSERT_EQ(cudaMalloc(&memory, 16), cudaSuccess);
    cv::cuda::GpuMat header = cv::cuda::GpuMat(4, 4, CV_8UC1, memory).colRange(c.left, 4);
    int holders = c.holders;
    // The count is attached after colRange(), so no other header has touched it. It plays the part
    // of the holders; a left edge of 1 makes the header start inside its allocation.
    header.refcount = &holders;

    EXPECT_TRUE(CUMat(header).isBorrowed());
    EXPECT_EQ(CUMat(std::move(header)).isBorrowed(), !c.owns);
    // Detached so that the header's destructor neither lowers the local count nor frees the
    // memory.
    header.refcount = nullptr;  // NOLINT(bugprone-use-after-move)
    // A takeover raises the count from 1 to 2; a refusal leaves it alone.
    EXPECT_EQ(holders, c.holders + c.owns);
    // Freeing fails exactly when the temporary CUMat owned the block and has already freed it.
    EXPECT_EQ(cudaFree(memory) == cudaSuccess, !c.owns);
  }
}

TEST_F(Matrix, StorageThatIsAssignedAViewOfItselfKeepsItsMemory) {
  const cv::Mat original = Noise(kSize, CV_8UC1);
  CUMatImpl storage(1, 1, CV_8UC1);
  storage = CUMatImpl(original);
  // The view points into the very memory being replaced, so that memory must outlive the
  // assignment.
  storage = CUMatImpl_roi(storage, {0, 0, 4, 4});
  EXPECT_EQ(Difference(storage.download(), original(cv::Rect(0, 0, 4, 4))), 0);
}

TEST_F(Matrix, NegativeSidesMakeNoMatrix) {
  for (const cv::Size size : {cv::Size(-1, 4), cv::Size(4, -1), cv::Size(INT_MIN, INT_MIN)}) {
    SCOPED_TRACE(testing::Message() << size);
    CUMat matrix(size.height, size.width, CV_8UC1);
    EXPECT_TRUE(matrix.empty());
    matrix.create(size, CV_32FC3);
    EXPECT_TRUE(matrix.empty());
    cv::Mat host(2, 2, CV_8UC1);
    EXPECT_NO_THROW(matrix.copyTo(host));
    EXPECT_EQ(host.size(), cv::Size(2, 2));
    EXPECT_NO_THROW(EXPECT_TRUE(matrix.download().empty()));
  }
  const CUMatImpl storage(-1, 4, CV_8UC1);
  EXPECT_EQ(storage.size(), cv::Size());
  EXPECT_NO_THROW(EXPECT_TRUE(storage.download().empty()));
  EXPECT_TRUE(log_.Contains("negative size"));
}

}  // namespace
}  // namespace hqc
