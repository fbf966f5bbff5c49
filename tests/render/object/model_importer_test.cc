/*
 * Feeds the importer meshes as binary buffers, OBJ text and files, and checks the vertices and
 * triangles it hands out. Each test sets a source and then calls Parse, which reports success; the
 * lists are read after that. Several tests reuse one importer on purpose: a good parse comes
 * first, so that a refused one can be seen to leave its lists alone.
 */
#include "render/object/model_importer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cmath>

#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <set>

#include "support/files.h"

namespace qelrender {
namespace {

// The size leaves out the string's terminating zero, so a zero byte reaches the parser only when
// the text itself contains one.
chisel::ReadOnlyBufferRef Bytes(const std::string& text) {
  return chisel::ReadOnlyBufferRef(text.data(), static_cast<int32_t>(text.size()));
}

// Lays out a binary mesh: the vertex count at byte 0, the triangle count at byte 4, zeros up to
// byte 64, then three floats per vertex and three indices per triangle. Three vertices and one
// triangle take 64 + 36 + 12 = 112 bytes. The counts are separate arguments so that a test can
// announce something other than what follows.
std::vector<uint8_t> MeshBytes(int32_t nv, int32_t nt, const std::vector<float>& vertices,
                               const std::vector<int32_t>& triangles) {
  std::vector<uint8_t> bytes(64 + 4 * (vertices.size() + triangles.size()));
  std::memcpy(bytes.data(), &nv, 4);
  std::memcpy(bytes.data() + 4, &nt, 4);
  std::memcpy(bytes.data() + 64, vertices.data(), vertices.size() * 4);
  std::memcpy(bytes.data() + 64 + vertices.size() * 4, triangles.data(), triangles.size() * 4);
  return bytes;
}

TEST(ModelImporterTest, BuiltinIcoSpheresAreClosedUnitAndWoundOutwards) {
  // The byte sizes follow from the layout in MeshBytes: 64 + 12 * (642 + 1280) = 23128 and 64 + 12
  // * (2562 + 5120) = 92248. Level 5 expects the same mesh as level 1.
  const struct {
    int level;
    size_t vertices, triangles;
    int bytes;
  } cases[] = {{0, 642, 1280, 23128}, {1, 2562, 5120, 92248}, {5, 2562, 5120, 92248}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    const chisel::ReadOnlyBufferRef& mesh = BuiltinIcoSphere(c.level);
    EXPECT_EQ(mesh.Size(), c.bytes);
    std::unique_ptr<ModelImporter> importer(ModelImporter::FromMeshBuffer(mesh));
    ASSERT_TRUE(importer->Parse());
    const auto& v = importer->GetVertices();
    const auto& t = importer->GetTriangles();
    ASSERT_EQ(v.size(), c.vertices);
    ASSERT_EQ(t.size(), c.triangles);
    EXPECT_EQ(v[0], (ModelImporter::Vertex{0, -1, 0}));
    EXPECT_NEAR(v[1][0], 0.723607f, 1e-6f);
    EXPECT_NEAR(v[1][1], -0.447220f, 1e-5f);
    EXPECT_NEAR(v[1][2], 0.525725f, 1e-6f);
    for (const auto& p : v) {
      const float length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
      EXPECT_TRUE(length > 0.9991f && length < 1.0004f) << length;
    }
    // Every edge is shared by exactly two triangles, once in each direction, and V - E + F = 2.
    std::set<std::pair<int, int>> directed;
    for (const auto& tri : t) {
      // The insert fails if two triangles run along an edge in the same direction, which would
      // mean that their windings disagree or that a triangle is repeated.
      for (int k = 0; k < 3; ++k) EXPECT_TRUE(directed.insert({tri[k], tri[(k + 1) % 3]}).second);
      const auto a = v[tri[0]], b = v[tri[1]], d = v[tri[2]];
      const float ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const float ad[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
      const float n[3] = {ab[1] * ad[2] - ab[2] * ad[1], ab[2] * ad[0] - ab[0] * ad[2],
                          ab[0] * ad[1] - ab[1] * ad[0]};
      // Neighbours only: the corners of the icosahedron are 1.05 apart, an eighth of that after
      // three halvings (a sixteenth after four), give or take the push to the sphere.
      const float longest = c.vertices == 642 ? 0.17f : 0.085f;
      for (int k = 0; k < 3; ++k) {
        const auto p = v[tri[k]], q = v[tri[(k + 1) % 3]];
        EXPECT_LT(std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]), longest);
      }
      // `n` is the cross product of two sides and the other factor is the sum of the corners,
      // which points from the centre to the triangle. A positive dot product means the winding
      // faces outwards.
      EXPECT_GT(
          n[0] * (a[0] + b[0] + d[0]) + n[1] * (a[1] + b[1] + d[1]) + n[2] * (a[2] + b[2] + d[2]),
          0);
    }
    // An edge without its reverse would be a hole in the surface.
    for (const auto& [from, to] : directed) EXPECT_TRUE(directed.count({to, from}));
    const long edges = static_cast<long>(directed.size() / 2);
    // With 1280 triangles there are 3840 directed edges, so 1920 edges, and 642 - 1920 + 1280 = 2.
    EXPECT_EQ(static_cast<long>(v.size()) - edges + static_cast<long>(t.size()), 2);
  }
}

TEST(ModelImporterTest, ObjTextAndFiles) {
  const std::string square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n";
  std::unique_ptr<ModelImporter> importer(ModelImporter::FromObjBuffer(Bytes(square)));
  ASSERT_TRUE(importer->Parse());
  EXPECT_EQ(importer->GetVertices().size(), 4u);
  ASSERT_EQ(importer->GetTriangles().size(), 2u);  // the quad is triangulated
  std::set<int32_t> corners;
  for (const auto& t : importer->GetTriangles()) corners.insert(t.begin(), t.end());
  // OBJ counts vertices from 1 and the importer from 0. Gathering the corners of both triangles
  // shows that the quad lost none of them.
  EXPECT_EQ(corners, (std::set<int32_t>{0, 1, 2, 3}));

  // A trailing zero byte is not part of the text.
  std::string withZero = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  withZero.push_back('\0');
  importer->SetObjBuffer(Bytes(withZero));
  ASSERT_TRUE(importer->Parse());
  EXPECT_EQ(importer->GetTriangles().size(), 1u);

  const support::TempDir dir;
  const std::string path = dir / "tri.obj";
  // The temporary stream closes at the end of this statement, so the file is complete before Parse
  // reads it.
  std::ofstream(path) << "v 0 0 0\nv 2 0 0\nv 0 3 0\nf 1 2 3\n";
  importer->SetObjFile(path);
  ASSERT_TRUE(importer->Parse());
  // The 3 in this vertex serves as a marker: no refused text below contains it, so finding it
  // again later proves that the lists were not replaced.
  EXPECT_EQ(importer->GetVertices()[2], (ModelImporter::Vertex{0, 3, 0}));

  // Refusals keep the last good lists.
  const struct {
    const char* name;
    std::string text;
  } refused[] = {
      {"two objects", "o a\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\no b\nv 0 0 1\nf 1 2 4\n"},
      {"no faces", "v 0 0 0\nv 1 0 0\n"},
      {"index past the vertices", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n"},
      {"empty", ""},
  };
  for (const auto& r : refused) {
    importer->SetObjBuffer(Bytes(r.text));
    EXPECT_FALSE(importer->Parse()) << r.name;
    EXPECT_EQ(importer->GetVertices()[2], (ModelImporter::Vertex{0, 3, 0})) << r.name;
  }
  importer->SetObjFile(dir / "missing.obj");
  EXPECT_FALSE(importer->Parse());
}

// The good mesh leaves 3 vertices and 1 triangle in the importer, and each damaged one must be
// refused with those lists intact.
TEST(ModelImporterTest, DamagedBinaryMeshesAreRefusedBeforeAnyCopy) {
  const std::vector<float> vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const std::vector<int32_t> triangle = {0, 1, 2};
  std::unique_ptr<ModelImporter> importer(ModelImporter::FromMeshBuffer({}));
  EXPECT_FALSE(importer->Parse());  // empty
  const auto good = MeshBytes(3, 1, vertices, triangle);
  importer->SetMeshBuffer(
      chisel::ReadOnlyBufferRef(good.data(), static_cast<int32_t>(good.size())));
  ASSERT_TRUE(importer->Parse());

  // The header alone takes 64 bytes, so 40 cut it short. The huge counts aim at overflow: in 32
  // bits, 64 + 12 * 0x7fffffff + 12 * 0x7fffffff wraps to 40, which would seem to fit into the 112
  // bytes present. Index 3 is the first one past three vertices.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } damaged[] = {
      {"short by a byte", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
      {"counts beyond the bytes", MeshBytes(3, 1000000, vertices, triangle)},
      {"negative count", MeshBytes(-1, 1, vertices, triangle)},
      {"huge count", MeshBytes(0x7fffffff, 0x7fffffff, vertices, triangle)},
      {"index past the vertices", MeshBytes(3, 1, vertices, {0, 1, 3})},
      {"negative index", MeshBytes(3, 1, vertices, {0, -1, 2})},
  };
  for (const auto& d : damaged) {
    importer->SetMeshBuffer(
        chisel::ReadOnlyBufferRef(d.bytes.data(), static_cast<int32_t>(d.bytes.size())));
    EXPECT_FALSE(importer->Parse()) << d.name;
    EXPECT_EQ(importer->GetVertices().size(), 3u) << d.name;
    EXPECT_EQ(importer->GetTriangles().size(), 1u) << d.name;
  }
}

// The limit applies to the size of the file, not to the mesh in it: 10 * 1024 * 1024 = 10485760
// bytes are accepted and one more is refused, although both files start with the same valid 112
// bytes.
TEST(ModelImporterTest, MeshFilesUpToTenMebibytes) {
  const support::TempDir dir;
  const std::vector<float> vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  auto write = [&](const std::string& name, size_t size) {
    std::vector<uint8_t> bytes = MeshBytes(3, 1, vertices, {0, 1, 2});
    // `size` must be at least 112, or this would cut the mesh itself.
    bytes.resize(size, 0);  // trailing bytes beyond what the header announces
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return std::string(dir / name);
  };
  std::unique_ptr<ModelImporter> importer(ModelImporter::FromMeshFile(write("max.bin", 10485760)));
  EXPECT_TRUE(importer->Parse());
  importer->SetMeshFile(write("over.bin", 10485761));
  EXPECT_FALSE(importer->Parse());
  importer->SetMeshFile(dir / "none.bin");
  EXPECT_FALSE(importer->Parse());
}

// An OBJ file is outside input: the material library it names is never opened, since only
// positions and triangles are read. A pipe named there would otherwise hold the parse (and a
// device such as /dev/zero, reached by a relative name, fill the memory).
TEST(ModelImporterTest, ObjFilesOpenNoMaterialLibraryTheyName) {
  const support::TempDir dir;
  const std::string pipe = dir / "held.mtl";
  // Opening a pipe for reading blocks until someone opens it for writing, so a parser that opened
  // the library would hang instead of failing quietly.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string path = dir / "pipe.obj";
  std::ofstream(path) << "mtllib held.mtl\nusemtl skin\nv 0 0 0\nv 2 0 0\nv 0 3 0\nf 1 2 3\n";
  std::unique_ptr<ModelImporter> importer(ModelImporter::FromObjFile(path));
  // Parsing runs on a thread of its own so that the wait below can give up after 20 seconds.
  auto parsed = std::async(std::launch::async, [&] { return importer->Parse(); });
  const bool finished = parsed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!finished) {
    // Let the held reader go: open and close the writing end.
    const int writer = open(pipe.c_str(), O_WRONLY);
    // Closing the writing end gives the reader its end of file. Without this step a held parse
    // would hang the whole test, since both `get` and the destructor of a future from std::async
    // wait for the thread.
    if (writer >= 0) close(writer);
  }
  // An EXPECT rather than an ASSERT, so the test goes on to collect the result of the parse.
  EXPECT_TRUE(finished) << "the parse opened the material library";
  ASSERT_TRUE(parsed.get());
  ASSERT_EQ(importer->GetTriangles().size(), 1u);
  EXPECT_EQ(importer->GetVertices()[2], (ModelImporter::Vertex{0, 3, 0}));
}

}  // namespace
}  // namespace qelrender
