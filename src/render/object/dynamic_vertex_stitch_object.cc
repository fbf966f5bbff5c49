/*
 * Draws fisheye footage as a flat panorama: a plane mesh whose vertices each stand for one viewing
 * direction and carry their own rotation matrix. Setup stores those directions beside the mesh and
 * fills the lens constants of the uniform blocks. On an update each direction is turned back into
 * the lens's frame to find its picture row, the row gives a capture time, and the (vertex, time)
 * records go to TurnRecords, which sorts them, fetches one orientation per record and uploads the
 * matrices. The matrices, records and directions share one vertex numbering, so the mesh, the
 * direction loop and the records must keep the same order.
 */
#include "render/object/dynamic_vertex_stitch_object.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <opencv2/core.hpp>

#include "base/log.h"
#include "render/object/geometry_builder.h"
#include "render/shaders/program_catalogue.h"
#include "stitch/facade/template_blender.h"

namespace qelrender {
namespace {

using qelengine::ShaderStage;

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kDegreesPerRadian = 57.29578f;
// Vertices this far outside a single lens's field of view, in degrees, take the frame's rotation.
constexpr float kOutsideLensMargin = 5.0f;

constexpr uint32_t kDoubleVsHash = 0x8a747529;
constexpr uint32_t kDoubleFsHash = 0x6ffa4285;
constexpr uint32_t kSingleVsHash = 0xa5d7a353;
constexpr uint32_t kSingleFsHash = 0x193c7c6f;

// glm's quaternion constructor takes w first, so this is the identity and not a half turn about x.
const glm::quat kIdentity(1, 0, 0, 0);

// Writes a matrix into four consecutive vec4 elements, first to first + 3. It is a template so
// that it serves both the block pairs of the two-lens object and the plain arrays of the one-lens
// object.
template <typename Block>
void SetColumns(Block& block, int first, const glm::mat4& m) {
  for (int c = 0; c < 4; ++c) block[first + c] = m[c];
}

// The stabilisation that maps the camera's frame to the world's at one gyro time.
glm::quat Orientation(Stabilizer& stabilizer, double timeMs) {
  // The right-hand factor acts first: the stabiliser's rotation, then the directional one.
  // TurnRecords multiplies in the same order, so a whole-frame rotation and a per-vertex one taken
  // at the same time are built alike.
  return stabilizer.GetDirectionalQuaternion(timeMs) * stabilizer.GetStabilizerQuaternion(timeMs);
}

// The picture row, 0..1, that ProjectToImage gives for a direction of the lens's frame, without
// the azimuth's angle: only its sine counts.
float RowOf(const FisheyeImageModel& lens, const glm::vec3& p) {
  const float rho = std::sqrt(p.x * p.x + p.y * p.y);
  // The angle is in degrees and stops at the lens's rim, so a direction outside the field of view
  // gets the rim's row instead of one extrapolated from the lens curve.
  const float theta = std::min(lens.fov / 2, glm::degrees(std::atan2(rho, p.z)));
  // On the axis rho is 0 and the quotient would be 0/0. A sine of 0 gives the centre's row:
  // centerY 500 in a picture 1000 high yields 0.5.
  const float sine = rho > 0.0f ? p.y / rho : 0.0f;
  return (sine * lens.RadiusAtAngle(theta) + lens.centerY) / static_cast<float>(lens.height);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared by both planes.

DynamicVertexPlaneObject::~DynamicVertexPlaneObject() = default;

qelengine::VertexLayout DynamicVertexPlaneObject::PlaneLayout() { return TexturedMeshLayout(); }

// Builds everything that depends on the grid alone: the mesh, the matching directions and the
// rotation mesh. `start` is the longitude of the first column and `span` the longitude covered,
// both in radians. Nothing is created when it returns false.
bool DynamicVertexPlaneObject::CreatePlane(float span, float start) {
  // 64-bit, so that the product in the test below cannot wrap: 65535 x 65535 cells have 2^32
  // vertices, which would become 0 in 32 bits.
  const int64_t columns = setup_.slices;
  const int64_t rows = setup_.stacks;
  // The counts come from the host: the vertex numbers are 16-bit, in the indices and the records.
  if (columns <= 0 || rows <= 0 || (columns + 1) * (rows + 1) > kMaxMeshVertices) {
    LOG(E) << Name() << ": a plane of " << columns << " x " << rows
           << " cells cannot be drawn with 16-bit vertex numbers";
    return false;
  }
  const MeshData plane = BuildPlane(setup_.radius, static_cast<uint32_t>(columns),
                                    static_cast<uint32_t>(rows), PlaneLayout(), glm::mat3(1.0f));
  if (plane.Setup.NumVertices == 0) return false;
  const size_t vertices = static_cast<size_t>((columns + 1) * (rows + 1));

  directions_.resize(vertices);
  size_t n = 0;
  // Row by row, columns innermost, with both ends included; a record's vertex number indexes this
  // array and the rotations alike.
  for (int64_t i = 0; i <= rows; ++i) {
    const float v = static_cast<float>(i) / static_cast<float>(rows);
    // The polar angle runs from pi in the first row to 0 in the last, so y goes from -1 to +1.
    // With a full turn from 0, the middle vertex has theta = pi and phi = pi / 2 and looks along
    // -z, while the first and last columns both look along +z.
    const float phi = kPi * (1.0f - v);
    for (int64_t j = 0; j <= columns; ++j, ++n) {
      const float u = static_cast<float>(j) / static_cast<float>(columns);
      const float theta = span * u + start;
      directions_[n] = glm::vec3(-std::sin(theta) * std::sin(phi), std::cos(phi),
                                 std::cos(theta) * std::sin(phi));
    }
  }

  drawResources_.Meshes[0] = gfx().CreateMesh(plane.Setup, plane.Data.Data(), plane.Data.Size());
  CreateRotationMesh(vertices);
  // Twice the vertices, because a vertex in the blend band of two lenses has one record for each.
  // Reserving here keeps updates from growing these lists.
  records_.reserve(2 * vertices);
  sorted_.reserve(2 * vertices);
  bucketStarts_.reserve(2 * vertices + 1);
  times_.reserve(2 * vertices);
  return true;
}

// A dirty parameter counts only with a stabiliser; without one, only a change reported by
// CheckStablizationChanged causes an update.
bool DynamicVertexPlaneObject::NeedsUpdate(const std::shared_ptr<Stabilizer>& stabilizer,
                                           bool paramsDirty) {
  // Asked on every call: it records the stabiliser's present state.
  const bool changed = CheckStablizationChanged();
  return (paramsDirty && stabilizer != nullptr) || changed;
}

// Sorts records_ by time, leaving equal times in their order of insertion. The times must be
// finite, which TurnRecords checks first: a NaN or an infinity would make the bucket number
// meaningless.
void DynamicVertexPlaneObject::SortRecords() {
  auto earlier = [](const TimeRecord& a, const TimeRecord& b) { return a.time < b.time; };
  const size_t n = records_.size();
  if (n == 0) return;
  const auto [first, last] = std::minmax_element(records_.begin(), records_.end(), earlier);
  const double low = first->time;
  const double high = last->time;
  // Equal times, as with a sweep of 0 and a single clock, are already in order, and the scale
  // below would divide by zero.
  if (!(high > low)) return;
  // The times spread over the sweep: a counting sort into as many buckets as records leaves a few
  // in each, which one insertion pass puts in order.
  const double scale = static_cast<double>(n - 1) / (high - low);
  // Maps the earliest time to bucket 0 and the latest to n - 1: five records from 0 to 8 ms give a
  // scale of 0.5, so 3 ms falls in bucket 1 and 8 ms in bucket 4. The minimum guards against
  // rounding past the last bucket.
  auto bucket = [&](const TimeRecord& record) {
    return std::min(n - 1, static_cast<size_t>((record.time - low) * scale));
  };
  bucketStarts_.assign(n + 1, 0);
  // Counts go one place up, so that after the running sum entry b is the first free slot of bucket
  // b. The scatter below then advances that entry with each record it places.
  for (const TimeRecord& record : records_) ++bucketStarts_[bucket(record) + 1];
  for (size_t b = 1; b <= n; ++b) bucketStarts_[b] += bucketStarts_[b - 1];
  sorted_.resize(n);
  for (const TimeRecord& record : records_) sorted_[bucketStarts_[bucket(record)]++] = record;
  // The bucket number never falls as time grows, so a record moves only within its own bucket. The
  // cost stays near linear while buckets are small, but grows with the square of the size of a
  // crowded one.
  for (size_t i = 1; i < n; ++i) {
    const TimeRecord record = sorted_[i];
    size_t j = i;
    for (; j > 0 && record.time < sorted_[j - 1].time; --j) sorted_[j] = sorted_[j - 1];
    sorted_[j] = record;
  }
  // Swapping instead of copying lets both lists keep their memory for the next update.
  records_.swap(sorted_);
}

// Turns every vertex that has a record by r times the stabiliser's orientation at the record's
// time, then uploads the whole rotation list. `r` is one rotation for the whole batch, applied
// after the stabiliser's. Returns false before any upload when a time is not finite or the number
// of answers differs from the number of times.
bool DynamicVertexPlaneObject::TurnRecords(const std::shared_ptr<Stabilizer>& stabilizer,
                                           const glm::quat& r, const char* function) {
  if (!CaptureTimesFinite(records_, function)) return false;
  SortRecords();
  times_.resize(records_.size());
  for (size_t k = 0; k < records_.size(); ++k) times_[k] = records_[k].time;
  Stabilizer::Quaternions orientations;
  if (stabilizer) {
    orientations = stabilizer->GetMultipleStabilizerQuaternions(times_);
  } else {
    orientations.assign(times_.size(), kIdentity);
  }
  // The loop below pairs the k-th answer with the k-th record, so a shorter list would be read
  // past its end.
  if (orientations.size() != times_.size()) {
    LOG(E) << function << ": failed get quat list from stabilizer, expect: " << times_.size()
           << ", got: " << orientations.size();
    return false;
  }
  // In time order, so that a vertex with two records keeps the later one.
  for (size_t k = 0; k < records_.size(); ++k) {
    stabMatrices_[records_[k].vertex] = glm::mat3_cast(r * orientations[k]);
  }
  UploadRotations();
  return true;
}

bool DynamicVertexPlaneObject::SetupPlanePipelines() {
  return SetupRotationPipelines(PlaneLayout(), qelengine::Face::Front);
}

// ---------------------------------------------------------------------------------------------
// Two lenses.

DynamicVertexDoubleFisheyeStitchObject::DynamicVertexDoubleFisheyeStitchObject(
    const Setup& setup, const std::string& name)
    : DynamicVertexPlaneObject(setup, name) {
  // Both variants are filled, whichever is active later. Seven matrices of four columns cover all
  // 28 elements; the identity also leaves a 1 in the last component of element 19, which
  // SetupResources carries over.
  for (glm::vec4* block : {vsParams_.oneTexture, vsParams_.twoTextures}) {
    for (int m = 0; m < 7; ++m) {
      for (int c = 0; c < 4; ++c) block[4 * m + c] = glm::mat4(1.0f)[c];
    }
  }
  ResetTexFormatBlock(texFormatParams_.oneTexture);
  ResetTexFormatBlock(texFormatParams_.twoTextures);
}

DynamicVertexDoubleFisheyeStitchObject::~DynamicVertexDoubleFisheyeStitchObject() = default;

bool DynamicVertexDoubleFisheyeStitchObject::IsFrameTextureDataValid(
    const std::shared_ptr<FrameTextureData>& frame) {
  return IsLensPairFrame(frame);
}

// The lens pair is checked before lenses[0] and lenses[1] are read. In both matrices the axis swap
// acts first, then, for the second lens, the half turn about z, and the lens's own rotation last.
bool DynamicVertexDoubleFisheyeStitchObject::SetupDynamicDoubleFisheyePlane() {
  if (!HasLensPair()) return false;
  const std::vector<FisheyeImageModel>& lenses = setup_.fisheyeModel->lenses;
  const glm::mat3 swap(FisheyeAxisSwapMatrix());
  leftLensMatrix_ = glm::mat3(lenses[0].RotateMatrix()) * swap;
  rightLensMatrix_ = glm::mat3(lenses[1].RotateMatrix() * HalfTurnAboutZ()) * swap;
  return CreatePlane(kTwoPi, 0.0f);
}

// Elements of the vertex block: 0-3 and 4-7 the lens matrices, 8-11 the sphere rotation, 12-15 the
// whole-frame rotation, 16-19 the lens constants, 20-23 the camera's product, 24-27 the seam
// matrix. The lens and seam parts are written here only; UpdateParams refreshes 8-15 and 20-23.
int DynamicVertexDoubleFisheyeStitchObject::SetupResources() {
  if (!SetupDynamicDoubleFisheyePlane()) return -1;
  const FisheyeModel& model = *setup_.fisheyeModel;
  const FisheyeImageModel& left = model.lenses[0];
  const FisheyeImageModel& right = model.lenses[1];
  // Must stay the same conversion as in UpdateDynamicDoubleFisheyePlane, or the weights that
  // choose capture times there would use another band than the program blends over.
  const float blendAngle = static_cast<float>(static_cast<uint32_t>(model.blenderAngle));
  SetColumns(vsParams_, 0, glm::mat4(leftLensMatrix_));
  SetColumns(vsParams_, 4, glm::mat4(rightLensMatrix_));
  // The program takes lens 0's curve, field of view and picture size for both lenses.
  vsParams_[16] = glm::vec4(left.c0, left.c1, left.c2, left.c3);
  vsParams_[17] = glm::vec4(left.c4, left.fov, blendAngle, static_cast<float>(left.width));
  vsParams_[18] =
      glm::vec4(static_cast<float>(left.height), left.centerX, left.centerY, left.radius);
  // The fourth component keeps the 1 that the constructor's identity put there.
  vsParams_[19] = glm::vec4(right.centerX, right.centerY, right.radius, vsParams_[19].w);
  SetColumns(vsParams_, 8, GetSphereRotation());

  cv::Mat seam;
  tvq::stitcher::calcSeamRotation(model.ToOffsetString(), seam);
  glm::mat3 seamMatrix(1.0f);
  // Without a result the identity stays. The conversion to 32-bit floats is needed because
  // at<float> reads the elements without converting them.
  if (!seam.empty()) {
    cv::Mat values;
    seam.convertTo(values, CV_32F);
    // Row r of the result is stored from element 3r on.
    for (int row = 0; row < std::min(values.rows, 3); ++row) {
      for (int col = 0; col < std::min(values.cols, 3); ++col) {
        // glm's first index is the column, so each OpenCV row becomes a glm column: as a glm
        // matrix this is the transpose of the result.
        seamMatrix[row][col] = values.at<float>(row, col);
      }
    }
  }
  SetColumns(vsParams_, 24, glm::mat4(seamMatrix));

  glm::vec4& fs = fsParams_[0];
  fs.x = model.horizontalFlipLeft ? 1.0f : 0.0f;
  fs.y = 1.0f;
  fs.z = blendAngle;
  return SetupPlanePipelines() ? 0 : -1;
}

std::map<std::string, qelengine::ShaderSetup>
DynamicVertexDoubleFisheyeStitchObject::ShaderSetups() {
  return FrameProgramSetups(TwoTextures() ? "DynamicVertexDoubleFisheye2TexturesStitchProgram"
                                          : "DynamicVertexDoubleFisheyeStitchProgram");
}

// The uniforms are sent on every call, even when the plane update returns early, since the camera
// and the sphere rotation can change while the vertex rotations stay valid.
void DynamicVertexDoubleFisheyeStitchObject::UpdateParams(qelengine::Camera* camera,
                                                          bool paramsDirty) {
  const std::shared_ptr<Stabilizer> stabilizer = DynamicStabilizer();
  const glm::quat frame = GetDirectionalQuat() * GetStablizationQuat();
  // With per-vertex rotations the whole-frame one is theirs; the program undoes either.
  const glm::mat4 wholeFrame = stabilizer ? glm::mat4(1.0f) : glm::mat4_cast(frame);
  UpdateDynamicDoubleFisheyePlane(stabilizer, clipTime_, paramsDirty);
  gfx().ApplyDrawResources(drawResources_);
  SetColumns(vsParams_, 12, wholeFrame);
  SetColumns(vsParams_, 20,
             camera->GetProjectionMatrix() * camera->GetViewMatrix() * GetWorldMatrix());
  SetColumns(vsParams_, 8, GetSphereRotation());
  gfx().ApplyUniformBlock(ShaderStage::VS, 0, kDoubleVsHash,
                          reinterpret_cast<const uint8_t*>(vsParams_.Active()),
                          BlockPair<28>::kBytes);
  gfx().ApplyUniformBlock(ShaderStage::FS, 1, kDoubleFsHash,
                          reinterpret_cast<const uint8_t*>(fsParams_.Active()),
                          BlockPair<1>::kBytes);
  // The rotation recorded is the frame's single one followed by the sphere's, also when the
  // vertices were turned one by one.
  appliedStablizationQuat_ = glm::quat_cast(glm::mat3(GetSphereRotation())) * frame;
}

void DynamicVertexDoubleFisheyeStitchObject::UpdateDynamicDoubleFisheyePlane(
    const std::shared_ptr<Stabilizer>& stabilizer, const tvq::ClipTime& clipTime,
    bool paramsDirty) {
  if (!NeedsUpdate(stabilizer, paramsDirty)) return;
  const FisheyeModel& model = *setup_.fisheyeModel;
  const float sweep = stabilizer ? static_cast<float>(stabilizer->GetSweepTimeMs()) : 0.0f;
  const double frameMs = clipTime.segmentSrcTime.ToMs();
  // Each lens has its own clock. Without a stabiliser both are the frame's source time and the
  // sweep is 0, so all records share one time and get the identity.
  const double t0 = stabilizer ? stabilizer->ToGyroTimeMs(clipTime, 0) : frameMs;
  const double t1 = stabilizer ? stabilizer->ToGyroTimeMs(clipTime, 1) : frameMs;
  constexpr const char* kFunction =
      "qelrender::DynamicVertexDoubleFisheyeStitchObject::UpdateDynamicDoubleFisheyePlane";
  // The first lens's clock gives the frame's orientation too.
  if (!ClockFinite(t0, kFunction)) return;
  const glm::quat frame = stabilizer ? Orientation(*stabilizer, t0) : kIdentity;
  // Drawn direction to camera direction.
  const glm::mat3 back =
      glm::mat3_cast(glm::inverse(frame)) * glm::inverse(glm::mat3(GetSphereRotation()));
  const float band = static_cast<float>(static_cast<uint32_t>(model.blenderAngle));
  // Beyond half the band off the seam plane one lens alone counts.
  const float bandEdge = std::sin(glm::radians(band / 2));
  const FisheyeImageModel& left = model.lenses[0];
  const FisheyeImageModel& right = model.lenses[1];

  records_.clear();
  for (size_t i = 0; i < directions_.size(); ++i) {
    const glm::vec3 d = back * directions_[i];
    // Lens 0's weight, as the vertex stage computes it.
    float weight = 0.0f;
    if (band > 0.0f && -d.z >= bandEdge) {
      weight = 1.0f;
    } else if (band > 0.0f && d.z >= bandEdge) {
      weight = 0.0f;
    } else {
      const float offAxis = std::atan2(std::sqrt(d.x * d.x + d.y * d.y), -d.z) * kDegreesPerRadian;
      // With a band of 10 degrees, 85 degrees off lens 0's axis gives 1, 88 gives (2 + 5) / 10 =
      // 0.7 and 95 gives 0. Without a band the weight switches at 90 degrees, avoiding a division
      // by zero.
      weight = band > 0.0f ? std::clamp(((90.0f - offAxis) + band / 2) / band, 0.0f, 1.0f)
                           : (offAxis <= 90.0f ? 1.0f : 0.0f);
    }
    const auto vertex = static_cast<uint16_t>(i);
    // A weight strictly between 0 and 1 passes both tests and yields two records; 0 or 1 yields
    // one, so no vertex is left without. The sweep is centred on the lens's clock: at 100 ms with
    // a sweep of 20 ms, row 0.25 was taken at 100 - 10 + 5 = 95 ms.
    if (weight != 0.0f) {
      records_.push_back({vertex, t0 - sweep / 2 + RowOf(left, leftLensMatrix_ * d) * sweep});
    }
    if (weight != 1.0f) {
      records_.push_back({vertex, t1 - sweep / 2 + RowOf(right, rightLensMatrix_ * d) * sweep});
    }
  }
  // The directional rotation comes from lens 0's clock for the records of both lenses; only the
  // stabiliser's part varies with the row.
  const glm::quat r = stabilizer ? stabilizer->GetDirectionalQuaternion(t0) : kIdentity;
  TurnRecords(stabilizer, r, kFunction);
}

void DynamicVertexDoubleFisheyeStitchObject::ApplyUniforms(
    const std::shared_ptr<MediaTexture>& mediaTexture) {
  ApplyTexFormatBlock(texFormatParams_.Active(), mediaTexture);
}

// ---------------------------------------------------------------------------------------------
// One lens.

DynamicVertexSingleFisheyeStitchObject::DynamicVertexSingleFisheyeStitchObject(
    const Setup& setup, float horizontalSpan, int64_t lensIndex, const std::string& name)
    : DynamicVertexPlaneObject(setup, name),
      horizontalSpan_(horizontalSpan),
      lensIndex_(lensIndex) {
  ResetTexFormatBlock(texFormatParam_);
  // Identities for elements 0 to 19; element 20 stands alone and holds the switch written in
  // SetupResources and UpdateParams.
  for (int m = 0; m < 5; ++m) SetColumns(vsParam_, 4 * m, glm::mat4(1.0f));
}

DynamicVertexSingleFisheyeStitchObject::~DynamicVertexSingleFisheyeStitchObject() = default;

bool DynamicVertexSingleFisheyeStitchObject::SetupDynamicSingleFisheyePlane() {
  if (!HasLens(lensIndex_)) return false;
  lensMatrix_ = glm::mat3(OneLensRotation(lensIndex_));
  // The capture times are those of the directions drawn, over the span the plane shows, not of a
  // full turn whatever the span: on a half-width plane those would belong to other longitudes.
  return CreatePlane(horizontalSpan_, StartLongitude());
}

float DynamicVertexSingleFisheyeStitchObject::StartLongitude() const {
  // The full turn keeps the panorama's layout. A narrower plane is centred on the hemisphere the
  // lens looks into rather than always at pi - span / 2: lens 0 and the unturned second lens of a
  // pair are drawn on +z, and a plane about -z would show them only in a ring at its edges, black
  // or stretched rim within.
  const float centre = horizontalSpan_ >= kTwoPi || OneLensFacesMinusZ(lensIndex_) ? kPi : 0.0f;
  return centre - horizontalSpan_ / 2;
}

// Elements 8-11 here take the whole-frame rotation and 12-15 the sphere rotation, the reverse of
// the two-lens block. Elements 0-7 hold the lens and the plane's span, 16-19 the camera's product.
int DynamicVertexSingleFisheyeStitchObject::SetupResources() {
  if (!SetupDynamicSingleFisheyePlane()) return -1;
  const FisheyeImageModel lens = DrawnLens();
  SetColumns(vsParam_, 0, glm::mat4(lensMatrix_));
  vsParam_[4] = glm::vec4(lens.c0, lens.c1, lens.c2, lens.c3);
  vsParam_[5] = glm::vec4(lens.c4, lens.fov, 0.0f, static_cast<float>(lens.width));
  vsParam_[6] = glm::vec4(static_cast<float>(lens.height), lens.centerX, lens.centerY, lens.radius);
  // The same span and start that CreatePlane received, so the program and the stored directions
  // agree on each vertex's longitude.
  vsParam_[7] = glm::vec4(horizontalSpan_, StartLongitude(), 0.0f, 1.0f);
  SetColumns(vsParam_, 12, GetSphereRotation());
  vsParam_[20].x = 1.0f;

  // About the hemisphere the lens looks into, as the plane is.
  const glm::vec2 cone = OneLensCone(lensIndex_);
  fsParam_ = glm::vec4(cone, fsParam_.z, fsParam_.w);
  return SetupPlanePipelines() ? 0 : -1;
}

std::map<std::string, qelengine::ShaderSetup>
DynamicVertexSingleFisheyeStitchObject::ShaderSetups() {
  return FrameProgramSetups("DynamicVertexSingleFisheyeStitchProgram");
}

void DynamicVertexSingleFisheyeStitchObject::UpdateParams(qelengine::Camera* camera,
                                                          bool paramsDirty) {
  const std::shared_ptr<Stabilizer> stabilizer = DynamicStabilizer();
  // Unlike the two-lens object, this one sends the whole-frame rotation with or without a
  // stabiliser; the flag in element 20 tells the two cases apart.
  SetColumns(vsParam_, 8, glm::mat4_cast(GetDirectionalQuat() * GetStablizationQuat()));
  vsParam_[20].x = stabilizer ? 1.0f : 0.0f;
  UpdateDynamicSingleFisheyePlane(stabilizer, clipTime_, paramsDirty);
  gfx().ApplyDrawResources(drawResources_);
  SetColumns(vsParam_, 16,
             camera->GetProjectionMatrix() * camera->GetViewMatrix() * GetWorldMatrix());
  SetColumns(vsParam_, 12, GetSphereRotation());
  gfx().ApplyUniformBlock(ShaderStage::VS, 0, kSingleVsHash,
                          reinterpret_cast<const uint8_t*>(vsParam_), sizeof(vsParam_));
  gfx().ApplyUniformBlock(ShaderStage::FS, 1, kSingleFsHash,
                          reinterpret_cast<const uint8_t*>(&fsParam_), sizeof(fsParam_));
}

void DynamicVertexSingleFisheyeStitchObject::UpdateDynamicSingleFisheyePlane(
    const std::shared_ptr<Stabilizer>& stabilizer, const tvq::ClipTime& clipTime,
    bool paramsDirty) {
  if (!NeedsUpdate(stabilizer, paramsDirty)) return;
  const FisheyeImageModel lens = DrawnLens();
  const double t =
      stabilizer ? stabilizer->ToGyroTimeMs(clipTime, 0) : clipTime.segmentSrcTime.ToMs();
  constexpr const char* kFunction =
      "qelrender::DynamicVertexSingleFisheyeStitchObject::UpdateDynamicSingleFisheyePlane";
  // The clock gives the frame's orientation, which also turns the vertices outside the lens.
  if (!ClockFinite(t, kFunction)) return;
  double sweep = stabilizer ? stabilizer->GetSweepTimeMs() : 0.0;
  // Outside the stabiliser's range the sweep collapses, so every row takes the orientation at t,
  // as one rotation per frame would.
  if (stabilizer && stabilizer->CheckIfOutofBoundry(clipTime, true)) sweep = 0.0;
  const glm::quat frame = stabilizer ? Orientation(*stabilizer, t) : kIdentity;
  const glm::mat3 frameMatrix = glm::mat3_cast(frame);
  // Read from the right: undo the sphere rotation, undo the frame's stabilisation, then enter the
  // lens's frame, where the projection below expects its direction.
  const glm::mat3 back = lensMatrix_ * glm::mat3_cast(glm::inverse(frame)) *
                         glm::inverse(glm::mat3(GetSphereRotation()));

  records_.clear();
  for (size_t i = 0; i < directions_.size(); ++i) {
    float row = 0;
    // Only the row matters for the time. With t = 200 ms and a sweep of 16 ms, row 0.75 gives 200
    // - 8 + 12 = 204 ms.
    if (lens.ProjectToImageWithinFov(back * directions_[i], kOutsideLensMargin, nullptr, &row)) {
      records_.push_back({static_cast<uint16_t>(i), t - sweep / 2 + row * sweep});
    } else {
      // Written directly, without a record, so the stabiliser is not asked for it. It reaches the
      // GPU with the upload in TurnRecords, which must therefore follow this loop even when no
      // vertex has a record.
      stabMatrices_[i] = frameMatrix;
    }
  }
  // Taken at the same t as frameMatrix, so vertices inside and outside the lens share one
  // directional rotation and differ only by the stabiliser's motion over the sweep.
  const glm::quat r = stabilizer ? stabilizer->GetDirectionalQuaternion(t) : kIdentity;
  TurnRecords(stabilizer, r, kFunction);
}

void DynamicVertexSingleFisheyeStitchObject::ApplyUniforms(
    const std::shared_ptr<MediaTexture>& mediaTexture) {
  ApplyTexFormatBlock(texFormatParam_, mediaTexture);
}

}  // namespace qelrender
