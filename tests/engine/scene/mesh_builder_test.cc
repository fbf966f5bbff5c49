/*
 * Packs floats into the bytes of the vertex formats and builds whole meshes, then reads the bytes
 * back and compares them with known values. The packing tests call the PackVertexAttr functions
 * directly. The builder tests set counts and a layout, call Begin, write vertices and triangles,
 * and take the finished block from Build. Vertex bytes come first in that block and index bytes
 * follow, so the offsets in the setup are checked along with the contents. Calls out of order or
 * with bad counts must end the process with a matching message.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/scene/mesh_builder.h"
#include "engine/scene/vertex_pack.h"
#include "support/engine_death.h"

namespace qelengine {
namespace {

using support::ExpectEngineDeath;

// Widens the packed elements to int, so that one comparison serves signed and unsigned data of 8
// or 16 bits.
template <typename T>
std::vector<int> Unpack(const uint8_t* bytes, int count) {
  std::vector<int> values(count);
  for (int i = 0; i < count; ++i) {
    T value;
    // Copied rather than read through a cast pointer, because the bytes need not be aligned for T.
    std::memcpy(&value, bytes + i * sizeof(T), sizeof(T));
    values[i] = value;
  }
  return values;
}

// The references come from numpy: np.clip, then sign(v) * floor(|v| + 0.5) for the normalised
// formats, in double after the float product (numpy's own round goes to even), and np.trunc
// for the others. 0.0019607843 x 255 is just below one half in float.
TEST(VertexPack, ClampsAndRoundsLikeTheReference) {
  // The first and last inputs lie outside -1 to 1 and must clamp: -2 gives -32767 in Short2N and 0
  // in Ubyte4N.
  const float normInputs[] = {-2.0f,         -1.0f, -0.5f, -0.25f, 0.0f,
                              0.0019607843f, 0.5f,  0.7f,  1.0f,   1.5f};
  const std::vector<int> short2n = {-32767, -32767, -16384, -8192, 0,
                                    64,     16384,  22937,  32767, 32767};
  const std::vector<int> byte4n = {-127, -127, -64, -32, 0, 0, 64, 89, 127, 127};
  const std::vector<int> ubyte4n = {0, 0, 0, 0, 0, 0, 128, 179, 255, 255};
  // These formats cut toward zero instead of rounding: -1.7 becomes -1 and 127.9 becomes 127.
  // 200.5 clamps to 127 in Byte4 but stays 200 in UByte4.
  const float intInputs[] = {-40000.0f, -129.5f, -1.7f,  -0.5f,   0.9f,
                             127.9f,    200.5f,  255.9f, 40000.0f};
  const std::vector<int> shorts = {-32768, -129, -1, 0, 0, 127, 200, 255, 32767};
  const std::vector<int> bytes = {-128, -128, -1, 0, 0, 127, 127, 127, 127};
  const std::vector<int> ubytes = {0, 0, 0, 0, 0, 127, 200, 255, 255};

  const struct {
    VertexFormat::Code format;
    const float* inputs;
    int count;
    const std::vector<int>* expected;
    int elementSize;
    // Picks the type for reading back: the byte 0x81 is -127 as int8_t but 129 as uint8_t.
    bool isSigned;
    int components;
  } cases[] = {
      {VertexFormat::Short2N, normInputs, 10, &short2n, 2, true, 2},
      {VertexFormat::Short4N, normInputs, 10, &short2n, 2, true, 4},
      {VertexFormat::Byte4N, normInputs, 10, &byte4n, 1, true, 4},
      {VertexFormat::Ubyte4N, normInputs, 10, &ubyte4n, 1, false, 4},
      {VertexFormat::Short2, intInputs, 9, &shorts, 2, true, 2},
      {VertexFormat::Short4, intInputs, 9, &shorts, 2, true, 4},
      {VertexFormat::Byte4, intInputs, 9, &bytes, 1, true, 4},
      {VertexFormat::UByte4, intInputs, 9, &ubytes, 1, false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(VertexFormat::ToString(c.format));
    std::vector<int> packed;
    for (int i = 0; i < c.count; ++i) {
      uint8_t out[16] = {};
      const float v = c.inputs[i];
      // The same value goes into each component, so one input has one expected number and the loop
      // below catches a component packed differently.
      uint8_t* end = c.components == 2 ? PackVertexAttr2(out, c.format, v, v)
                                       : PackVertexAttr4(out, c.format, v, v, v, v);
      // The returned pointer stands just past the written bytes; Short4N must advance by 4 * 2 =
      // 8.
      ASSERT_EQ(end - out, c.components * c.elementSize);
      const std::vector<int> all = c.elementSize == 2 ? Unpack<int16_t>(out, c.components)
                                   : c.isSigned       ? Unpack<int8_t>(out, c.components)
                                                      : Unpack<uint8_t>(out, c.components);
      for (int value : all) EXPECT_EQ(value, all[0]);
      packed.push_back(all[0]);
    }
    EXPECT_EQ(packed, *c.expected);
  }
}

TEST(VertexPack, WordsFloatsAndRefusedFormats) {
  uint8_t out[16];
  uint32_t word;
  // x takes bits 0-9, y 10-19, z 20-29 and w the top two, so 1 becomes 1023 in a ten-bit field and
  // 3 in w.
  ASSERT_EQ(PackVertexAttr4(out, VertexFormat::Int10_2N, 1, 0, 1, 1) - out, 4);
  std::memcpy(&word, out, 4);
  EXPECT_EQ(word, 0xFFF003FFu);  // bits 0-9 and 20-31 set
  // 0.25 * 1023 = 255.75 rounds to 0x100, 511.5 rounds to 512 in the y field, 2.0 clamps to 1023,
  // and w becomes 2, binary 10 on top.
  PackVertexAttr4(out, VertexFormat::Int10_2N, 0.25f, 0.5f, 2.0f, 0.6666667f);
  std::memcpy(&word, out, 4);
  EXPECT_EQ(word, 0xBFF80100u);  // numpy, as above

  float floats[4];
  ASSERT_EQ(PackVertexAttr3(out, VertexFormat::Float3, 1, 2, 3) - out, 12);
  std::memcpy(floats, out, 12);
  EXPECT_EQ(floats[2], 3.0f);
  ASSERT_EQ(PackVertexAttr1(out, VertexFormat::Short4, 2.5f) - out, 4);
  std::memcpy(floats, out, 4);
  EXPECT_EQ(floats[0], 2.5f);

  // The fill pattern tells a written zero from an untouched byte: three components in a four-byte
  // format must still set the fourth.
  std::memset(out, 0xAB, sizeof out);
  EXPECT_EQ(PackVertexAttr3(out, VertexFormat::Ubyte4N, 1, 1, 1) - out, 4);
  EXPECT_EQ(out[3], 0);  // w = 0
  std::memset(out, 0xAB, sizeof out);
  // A format that cannot take the call's components is refused with null, and the loop at the end
  // shows that a refusal writes nothing.
  EXPECT_EQ(PackVertexAttr2(out, VertexFormat::Float3, 1, 2), nullptr);
  EXPECT_EQ(PackVertexAttr4(out, VertexFormat::Float2, 1, 2, 3, 4), nullptr);
  EXPECT_EQ(PackVertexAttr3(out, VertexFormat::Short2, 1, 2, 3), nullptr);
  for (uint8_t b : out) EXPECT_EQ(b, 0xAB);
}

TEST(MeshBuilder, BlockHoldsPaddedVerticesThenIndices) {
  MeshBuilder builder;
  builder.NumVertices = 3;
  builder.NumIndices = 3;
  // Float2 takes 8 bytes and Ubyte4N 4, so a vertex spans 12 bytes, its color starts at byte 8,
  // and the indices start at 3 * 12 = 36.
  builder.Layout.Add(VertexAttr::Position, VertexFormat::Float2)
      .Add(VertexAttr::Color0, VertexFormat::Ubyte4N);
  builder.PrimitiveGroups.Add(PrimitiveGroup(0, 3));
  builder.VertexUsage = Usage::Dynamic;
  builder.Begin();
  for (int i = 0; i < 3; ++i) {
    builder.Vertex(i, VertexAttr::Position, float(i), -float(i));
    builder.Vertex(i, VertexAttr::Color0, 1.0f, 0.0f, 0.5f, 1.0f);
  }
  builder.Triangle(0, 0, 1, 2);
  SetupAndData<MeshSetup> mesh = builder.Build();

  EXPECT_TRUE(mesh.Setup.ShouldSetupFromData());
  EXPECT_EQ(mesh.Setup.VertexUsage, Usage::Dynamic);
  EXPECT_EQ(mesh.Setup.NumVertices, 3);
  EXPECT_EQ(mesh.Setup.IndicesType, IndexType::UInt16);
  EXPECT_EQ(mesh.Setup.NumPrimitiveGroups(), 1);
  EXPECT_EQ(mesh.Setup.VertexDataOffset, 0);
  EXPECT_EQ(mesh.Setup.IndexDataOffset, 36);
  ASSERT_EQ(mesh.Data.Size(), 36 + 6);
  const uint8_t* bytes = mesh.Data.Data();
  float position[2];
  std::memcpy(position, bytes + 2 * 12, 8);
  EXPECT_EQ(position[0], 2.0f);
  EXPECT_EQ(position[1], -2.0f);
  // Color of vertex 1: one vertex of 12 bytes, then 8 bytes of position. 0.5 * 255 = 127.5 rounds
  // up to 128.
  EXPECT_EQ(Unpack<uint8_t>(bytes + 12 + 8, 4), (std::vector<int>{255, 0, 128, 255}));
  EXPECT_EQ(Unpack<uint16_t>(bytes + 36, 3), (std::vector<int>{0, 1, 2}));

  // Handed over: the builder's block is gone and it can begin again.
  builder.NumIndices = 0;
  builder.Begin();
  const SetupAndData<MeshSetup> second = builder.Build();
  EXPECT_EQ(second.Data.Size(), 36);
  // Without indices there is no index part, and the offset keeps the value a default setup has.
  EXPECT_EQ(second.Setup.IndexDataOffset, MeshSetup().IndexDataOffset);
  // The first mesh keeps its own 42 bytes; a second build must not touch them.
  EXPECT_EQ(mesh.Data.Size(), 42);
}

TEST(MeshBuilder, ThirtyTwoBitIndicesKeepTheirWidth) {
  MeshBuilder builder;
  builder.NumVertices = 1;
  builder.NumIndices = 6;
  builder.IndicesType = IndexType::UInt32;
  builder.Layout.Add(VertexAttr::Position, VertexFormat::Float3);
  builder.Begin();
  // 70000 does not fit in 16 bits and would come back as 4464. Triangle 1 fills index slots 3 to
  // 5.
  builder.Triangle(0, 70000, 1, 2).Triangle(1, 3, 4, 0xFFFFFFFF);
  const SetupAndData<MeshSetup> mesh = builder.Build();
  ASSERT_EQ(mesh.Data.Size(), 12 + 24);
  uint32_t indices[6];
  std::memcpy(indices, mesh.Data.Data() + mesh.Setup.IndexDataOffset, sizeof indices);
  const uint32_t expected[6] = {70000, 1, 2, 3, 4, 0xFFFFFFFF};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(indices[i], expected[i]);
}

TEST(MeshBuilder, VertexBytesRoundUpToFourAndContractsHold) {
  // No format gives an odd stride; a hand-made 6-byte layout shows the padding.
  MeshBuilder builder;
  builder.NumVertices = 3;
  builder.NumIndices = 3;
  builder.Layout.Add(VertexAttr::Position, VertexFormat::Short2);
  // Three vertices of 6 bytes make 18, rounded up to 20 so that the indices start on a four-byte
  // boundary. Three 16-bit indices then bring the block to 26.
  builder.Layout.ByteSize_ = 6;
  builder.Begin();
  const SetupAndData<MeshSetup> mesh = builder.Build();
  EXPECT_EQ(mesh.Setup.IndexDataOffset, 20);
  EXPECT_EQ(mesh.Data.Size(), 26);

  ExpectEngineDeath(
      [] {
        MeshBuilder twice;
        // Count and layout are valid, so only the second Begin, with no Build between, can stop
        // the process.
        twice.NumVertices = 1;
        twice.Layout.Add(VertexAttr::Position, VertexFormat::Float);
        twice.Begin();
        twice.Begin();
      },
      "!this->inBegin");
  ExpectEngineDeath([] { MeshBuilder().Build(); }, "this->inBegin");
  // Counts whose bytes wrap in 32 bits would hand out a block smaller than the setup says.
  const struct {
    // A Float4 vertex takes 16 bytes, so 1 << 28 vertices need exactly 2^32, which wraps to 0. In
    // the second row the indices add 2^32 - 4 bytes to 2^30, which wraps to less than the vertices
    // alone. The third row needs 3 * 2^30 bytes, which fits an unsigned 32-bit number but not a
    // signed one, and is refused too.
    int32_t vertices;
    int32_t indices;
    IndexType::Code type;
    const char* refusal;
  } counts[] = {
      {1 << 28, 0, IndexType::UInt16, "the mesh's bytes count past 32 bits"},
      {1 << 26, INT32_MAX / 2, IndexType::UInt32, "the mesh's bytes count past 32 bits"},
      {1 << 26, 1 << 30, IndexType::UInt16, "the mesh's bytes count past 32 bits"},
      {4, -6, IndexType::UInt16, "this->NumIndices >= 0"},
  };
  for (const auto& c : counts) {
    SCOPED_TRACE(c.refusal);
    ExpectEngineDeath(
        [&] {
          MeshBuilder huge;
          huge.NumVertices = c.vertices;
          huge.NumIndices = c.indices;
          huge.IndicesType = c.type;
          huge.Layout.Add(VertexAttr::Position, VertexFormat::Float4);
          huge.Begin();
        },
        c.refusal);
  }
  ExpectEngineDeath([] { MeshBuilder().Begin(); }, "this->NumVertices > 0");
  ExpectEngineDeath(
      [] {
        MeshBuilder noLayout;
        noLayout.NumVertices = 1;
        noLayout.Begin();
      },
      "!this->Layout.Empty()");
  ExpectEngineDeath(
      [] {
        MeshBuilder missing;
        // Begin accepts this layout; the missing attribute is noticed only when a vertex is
        // written.
        missing.NumVertices = 1;
        missing.Layout.Add(VertexAttr::Position, VertexFormat::Float3);
        missing.Begin().Vertex(0, VertexAttr::Normal, 0, 0, 1);
      },
      "vertex attribute not in the layout");
}

}  // namespace
}  // namespace qelengine
