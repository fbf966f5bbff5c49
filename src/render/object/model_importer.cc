/*
 * Reads a triangle mesh from an OBJ text or a small binary format, each from a file or a buffer,
 * and generates built-in ico-spheres in that same binary format. A factory or setter only records
 * the source; the reading and checking happen in Parse, which reports failure as false. The
 * parsers replace the stored vertices and triangles only after the whole input has passed, so a
 * failed Parse leaves an earlier mesh in place. Every stored triangle index is checked against the
 * vertex count.
 */
#include "render/object/model_importer.h"

#include <tiny_obj_loader.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace qelrender {
namespace {

// The vertex count is at byte 0 and the triangle count at byte 4. The rest of the header is
// written as zeros and not read. Vertices follow as three floats each, then triangles as three
// 32-bit indices each.
constexpr int64_t kHeaderBytes = 64;

ModelImporter* Make(void (ModelImporter::*set)(const std::string&), const std::string& path) {
  // Nothing here keeps the pointer, so the caller has to delete the importer.
  auto* importer = new ModelImporter;
  (importer->*set)(path);
  return importer;
}

ModelImporter* Make(void (ModelImporter::*set)(const chisel::ReadOnlyBufferRef&),
                    const chisel::ReadOnlyBufferRef& buffer) {
  auto* importer = new ModelImporter;
  (importer->*set)(buffer);
  return importer;
}

}  // namespace

ModelImporter* ModelImporter::FromObjFile(const std::string& path) {
  return Make(&ModelImporter::SetObjFile, path);
}
ModelImporter* ModelImporter::FromObjBuffer(const chisel::ReadOnlyBufferRef& buffer) {
  return Make(&ModelImporter::SetObjBuffer, buffer);
}
ModelImporter* ModelImporter::FromMeshFile(const std::string& path) {
  return Make(&ModelImporter::SetMeshFile, path);
}
ModelImporter* ModelImporter::FromMeshBuffer(const chisel::ReadOnlyBufferRef& buffer) {
  return Make(&ModelImporter::SetMeshBuffer, buffer);
}

void ModelImporter::SetObjFile(const std::string& path) {
  // The path is shared by both file kinds and the buffer by both buffer kinds. sourceType_ decides
  // how they are read, so the last setter called wins.
  sourceType_ = ObjFile;
  path_ = path;
}
void ModelImporter::SetObjBuffer(const chisel::ReadOnlyBufferRef& buffer) {
  sourceType_ = ObjBuffer;
  buffer_ = buffer;
}
void ModelImporter::SetMeshFile(const std::string& path) {
  sourceType_ = MeshFile;
  path_ = path;
}
void ModelImporter::SetMeshBuffer(const chisel::ReadOnlyBufferRef& buffer) {
  sourceType_ = MeshBuffer;
  buffer_ = buffer;
}

bool ModelImporter::Parse() {
  switch (sourceType_) {
    case MeshFile: {
      std::FILE* file = std::fopen(path_.c_str(), "rbe");
      if (file == nullptr) return false;
      // Stays -1 when the seek fails, and ftell also returns -1 on failure, so one test below
      // covers both. The size limit is checked before memory is allocated for the file.
      long size = -1;
      if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
      if (size < 0 || size > kMaxMeshFileBytes || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return false;
      }
      std::vector<uint8_t> bytes(static_cast<size_t>(size));
      // An empty file skips the read and is then turned down by ParseMesh for lacking a header.
      const size_t read = size == 0 ? 0 : std::fread(bytes.data(), 1, bytes.size(), file);
      std::fclose(file);
      if (read != bytes.size()) return false;
      return ParseMesh(bytes.data(), size);
    }
    case MeshBuffer:
      return ParseMesh(buffer_.Data(), buffer_.Size());
    case ObjBuffer:
      return ParseObj(false);
    case ObjFile:
      return ParseObj(true);
  }
  return false;
}

bool ModelImporter::ParseMesh(const uint8_t* data, int64_t size) {
  // The header must be complete before the two counts can be read from it.
  if (data == nullptr || size <= 0 || size < kHeaderBytes) return false;
  int32_t nv = 0, nt = 0;
  std::memcpy(&nv, data, 4);
  std::memcpy(&nt, data + 4, 4);
  if (nv < 0 || nt < 0) return false;
  // The sums are 64-bit because 12 times a large count does not fit 32 bits. Comparing them with
  // the input size before allocating keeps a false count from reserving more than the input holds.
  // 642 vertices and 1280 triangles need 64 + 12 * 1922 = 23128 bytes; extra bytes at the end are
  // accepted.
  const int64_t vertexBytes = int64_t{12} * nv;
  const int64_t triangleBytes = int64_t{12} * nt;
  if (kHeaderBytes + vertexBytes + triangleBytes > size) return false;
  std::vector<Triangle> triangles(static_cast<size_t>(nt));
  if (nt > 0) std::memcpy(triangles.data(), data + kHeaderBytes + vertexBytes, triangleBytes);
  for (const Triangle& t : triangles) {
    for (int32_t index : t) {
      if (index < 0 || index >= nv) return false;
    }
  }
  vertices_.resize(static_cast<size_t>(nv));
  if (nv > 0) std::memcpy(vertices_.data(), data + kHeaderBytes, vertexBytes);
  triangles_ = std::move(triangles);
  return true;
}

bool ModelImporter::ParseObj(bool fromFile) {
  tinyobj::ObjReader reader;
  const tinyobj::ObjReaderConfig config;
  if (fromFile) {
    // Read as text with no material library: materials are never used, and the file's own bytes
    // would otherwise name any file to open, a pipe or a device among them.
    std::ifstream file(path_, std::ios::binary);
    if (!file) return false;
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) return false;
    if (!reader.ParseFromString(text.str(), "", config)) return false;
  } else {
    if (buffer_.IsEmpty()) return false;
    size_t length = static_cast<size_t>(buffer_.Size());
    // One closing zero byte, as in a C string, is not part of the text. The empty test above makes
    // length - 1 valid.
    if (buffer_.Data()[length - 1] == 0) --length;
    const std::string text(reinterpret_cast<const char*>(buffer_.Data()), length);
    if (!reader.ParseFromString(text, "", config)) return false;
  }
  const std::vector<tinyobj::shape_t>& shapes = reader.GetShapes();
  // The mesh must be a single shape; a text with none or several is refused.
  if (shapes.size() != 1) return false;
  const tinyobj::mesh_t& mesh = shapes[0].mesh;
  if (mesh.num_face_vertices.empty() || mesh.num_face_vertices[0] != 3) return false;
  const std::vector<tinyobj::real_t>& positions = reader.GetAttrib().vertices;
  const size_t vertexCount = positions.size() / 3;
  std::vector<Triangle> triangles;
  triangles.reserve(mesh.indices.size() / 3);
  // Takes the corners in threes and ignores an incomplete group at the end. Only the position
  // index of a corner is used, so normals and texture coordinates are dropped.
  for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
    Triangle t = {mesh.indices[i].vertex_index, mesh.indices[i + 1].vertex_index,
                  mesh.indices[i + 2].vertex_index};
    for (int32_t index : t) {
      if (index < 0 || static_cast<size_t>(index) >= vertexCount) return false;
    }
    triangles.push_back(t);
  }
  vertices_.resize(vertexCount);
  for (size_t v = 0; v < vertexCount; ++v) {
    vertices_[v] = {positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]};
  }
  triangles_ = std::move(triangles);
  return true;
}

namespace {

// Subdivides the icosahedron `levels` times, pushing every new vertex out to the unit sphere.
chisel::ReadOnlyBufferRef MakeIcoSphere(int levels) {
  // The lower ring starts at this corner; the upper ring is turned by 36 degrees.
  const glm::vec2 first(0.723607f, 0.525725f);  // (x, z)
  // The corner lies 0.8944 from the axis, and 0.8944² + 0.4472² = 1 puts both rings on the unit
  // sphere.
  const float ringY = 0.447220f;
  // The faces below rely on this numbering: 0 is the bottom, 1 to 5 the lower ring, 6 to 10 the
  // upper ring and 11 the top.
  std::vector<glm::vec3> vertices = {{0, -1, 0}};
  auto ring = [&](float y, float degrees) {
    for (int k = 0; k < 5; ++k) {
      const float a = (degrees + 72.0f * k) * 3.14159265f / 180.0f;
      const float c = std::cos(a), s = std::sin(a);
      vertices.push_back({c * first.x + s * first.y, y, -s * first.x + c * first.y});
    }
  };
  ring(-ringY, 0.0f);
  ring(ringY, 36.0f);
  vertices.push_back({0, 1, 0});
  std::vector<std::array<int32_t, 3>> faces;
  for (int k = 0; k < 5; ++k) {
    // Each k adds four of the 20 faces. For k = 0 the corners are l0 = 1, l1 = 2, u0 = 6 and uPrev
    // = 10; adding 4 before the modulo steps back by one without going negative.
    const int l0 = 1 + k, l1 = 1 + (k + 1) % 5, u0 = 6 + k;
    const int uPrev = 6 + (k + 4) % 5;
    faces.push_back({0, l0, l1});
    faces.push_back({l0, u0, l1});
    faces.push_back({l0, uPrev, u0});
    faces.push_back({11, u0, uPrev});
  }
  for (int level = 0; level < levels; ++level) {
    // Two faces share each edge and name its ends in opposite or equal order. The sorted key gives
    // both the same midpoint, without which vertices would be duplicated. The map starts empty at
    // each level because the edges are new.
    std::map<std::pair<int32_t, int32_t>, int32_t> midpoints;
    auto midpoint = [&](int32_t a, int32_t b) {
      const auto key = std::minmax(a, b);
      // The size before the push is the index the new vertex will get, so the push has to follow
      // the lookup.
      auto [it, added] = midpoints.try_emplace(key, static_cast<int32_t>(vertices.size()));
      if (added) vertices.push_back(glm::normalize(vertices[a] + vertices[b]));
      return it->second;
    };
    std::vector<std::array<int32_t, 3>> finer;
    // Each face becomes three corner triangles and a middle one. Faces grow from 20 to 1280 after
    // three levels and 5120 after four, vertices from 12 to 642 and 2562.
    for (const auto& [a, b, c] : faces) {
      const int32_t ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
      finer.push_back({a, ab, ca});
      finer.push_back({ab, b, bc});
      finer.push_back({ca, bc, c});
      finer.push_back({ab, bc, ca});
    }
    faces = std::move(finer);
  }
  // Counter-clockwise seen from outside.
  for (auto& f : faces) {
    const glm::vec3 a = vertices[f[0]], b = vertices[f[1]], c = vertices[f[2]];
    // The corner sum points outwards from the centre, so a negative dot product means the normal
    // points inwards, and swapping two corners turns it round.
    if (glm::dot(glm::cross(b - a, c - a), a + b + c) < 0) std::swap(f[1], f[2]);
  }
  const int32_t nv = static_cast<int32_t>(vertices.size());
  const int32_t nt = static_cast<int32_t>(faces.size());
  chisel::WritableBufferRef bytes(static_cast<int32_t>(kHeaderBytes + 12 * (nv + nt)));
  uint8_t* out = bytes.MutableData();
  std::memset(out, 0, static_cast<size_t>(kHeaderBytes));
  std::memcpy(out, &nv, 4);
  std::memcpy(out + 4, &nt, 4);
  uint8_t* cursor = out + kHeaderBytes;
  for (const glm::vec3& v : vertices) {
    // The plain array fixes the 12-byte vertex that ParseMesh reads, whatever the size of
    // glm::vec3.
    const float xyz[3] = {v.x, v.y, v.z};
    std::memcpy(cursor, xyz, 12);
    cursor += 12;
  }
  for (const auto& f : faces) {
    std::memcpy(cursor, f.data(), 12);
    cursor += 12;
  }
  return chisel::ReadOnlyBufferRef(std::move(bytes));
}

}  // namespace

const chisel::ReadOnlyBufferRef& BuiltinIcoSphere(int32_t icoSphereLevel) {
  static std::once_flag once;
  static chisel::ReadOnlyBufferRef level3, level4;
  // The first call builds both spheres, and concurrent callers wait until they are ready. The
  // returned reference points to a static, so it stays valid between calls.
  std::call_once(once, [] {
    level3 = MakeIcoSphere(3);
    level4 = MakeIcoSphere(4);
  });
  return icoSphereLevel <= 0 ? level3 : level4;
}

}  // namespace qelrender
