// Reads a triangle mesh (positions and triangles only) from OBJ text or from the binary mesh
// format, a file or bytes in memory. Materials are not read: an OBJ file's material library is
// never opened.
//
// Binary mesh, little-endian: vertex count nv and triangle count nt (int32), 56 reserved bytes,
// then nv vertices of three floats and nt triangles of three int32 vertex indices.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/buffer_ref.h"

namespace qelrender {

class ModelImporter {
 public:
  enum SourceType : int32_t { ObjFile = 0, ObjBuffer = 1, MeshFile = 2, MeshBuffer = 3 };
  using Vertex = std::array<float, 3>;
  using Triangle = std::array<int32_t, 3>;

  static constexpr int64_t kMaxMeshFileBytes = 10 * 1024 * 1024;

  // The caller owns the importer.
  static ModelImporter* FromObjFile(const std::string& path);
  static ModelImporter* FromObjBuffer(const chisel::ReadOnlyBufferRef& buffer);
  static ModelImporter* FromMeshFile(const std::string& path);
  static ModelImporter* FromMeshBuffer(const chisel::ReadOnlyBufferRef& buffer);

  void SetObjFile(const std::string& path);
  void SetObjBuffer(const chisel::ReadOnlyBufferRef& buffer);
  void SetMeshFile(const std::string& path);
  void SetMeshBuffer(const chisel::ReadOnlyBufferRef& buffer);

  // Reads the source. False, without a log line, for a file that cannot be opened, a binary mesh
  // file above kMaxMeshFileBytes (an OBJ file has no such bound), empty bytes, a binary mesh
  // shorter than its header announces or with a triangle outside its vertices, and an OBJ that the
  // reader refuses or that holds other than one shape of triangles. A failed parse keeps the lists
  // of the last good one.
  bool Parse();

  const std::vector<Vertex>& GetVertices() const { return vertices_; }
  const std::vector<Triangle>& GetTriangles() const { return triangles_; }

 private:
  bool ParseMesh(const uint8_t* data, int64_t size);
  bool ParseObj(bool fromFile);

  SourceType sourceType_ = ObjFile;
  std::string path_;
  chisel::ReadOnlyBufferRef buffer_;
  std::vector<Vertex> vertices_;
  std::vector<Triangle> triangles_;
};

// A unit ico-sphere in the binary mesh format: level 3 (642 vertices, 1,280 triangles) for
// `icoSphereLevel` 0, level 4 (2,562 vertices, 5,120 triangles) for 1 or more. The twelve corners
// of the icosahedron come first, from (0, -1, 0); triangles turn counter-clockwise seen from
// outside. Made once per process.
const chisel::ReadOnlyBufferRef& BuiltinIcoSphere(int32_t icoSphereLevel);

}  // namespace qelrender
