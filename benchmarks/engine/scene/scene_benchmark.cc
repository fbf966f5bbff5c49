// World matrices of a deep node tree beside the same chain multiplied with glm, and the mesh
// builder beside filling a vector with the same bytes.
#include <cstring>
#include <memory>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/scene/mesh_builder.h"
#include "engine/scene/object3d.h"
#include "support/compare.h"

namespace {

using namespace qelengine;

// 10,000 nodes in 1,000 chains of ten, all under one root.
struct Tree {
  // Nodes are stored chain by chain from the top down, so a parent comes before its child and
  // every tenth entry hangs directly under the root. WorldMatrices relies on this order.
  Tree() : root(std::make_shared<Object3D>("root", glm::vec3(0, 1, 0))) {
    for (int c = 0; c < 1000; ++c) {
      Object3D* parent = root.get();
      for (int d = 0; d < 10; ++d) {
        auto node = std::make_shared<Object3D>("n", glm::vec3(0, 1, 0));
        node->SetPosition(glm::vec3(0.1f * d, 0.01f * c, 0));
        node->RotateY(0.01f * (d + 1));
        parent->AddChild(node);
        parent = node.get();
        // These are plain pointers: the tree under root owns the nodes, so they are valid only as
        // long as root lives.
        nodes.push_back(node.get());
        locals.push_back(node->GetMatrix());
      }
    }
  }
  std::shared_ptr<Object3D> root;
  std::vector<Object3D*> nodes;
  std::vector<glm::mat4> locals;
};

void WorldMatrices(benchmark::State& state) {
  Tree tree;
  float x = 0;
  std::vector<glm::mat4> world(tree.nodes.size());
  support::Compare(
      state,
      [&] {
        // Moving the root makes all 10,000 world matrices out of date. x grows in every round so
        // that the position really changes, and the peer reads the same x.
        tree.root->SetPosition(glm::vec3(x += 0.001f, 0, 0));
        float sum = 0;
        // Column 3, row 0 is the x translation; summing it forces each matrix to be produced.
        for (Object3D* node : tree.nodes) sum += node->GetWorldMatrix()[3][0];
        benchmark::DoNotOptimize(sum);
      },
      [&] {
        const glm::mat4 root = glm::translate(glm::mat4(1), glm::vec3(x, 0, 0));
        float sum = 0;
        for (size_t i = 0; i < tree.locals.size(); ++i) {
          // Entry 20 starts a chain and multiplies by the root, while entry 23 builds on entry 22,
          // which is already done.
          world[i] = (i % 10 == 0 ? root : world[i - 1]) * tree.locals[i];
          sum += world[i][3][0];
        }
        benchmark::DoNotOptimize(sum);
      });
}
BENCHMARK(WorldMatrices)->UseRealTime();

// Measures asking an unchanged tree for updates. The first loop brings every matrix up to date;
// after that each UpdateWorldMatrix must report no work, and a sum other than zero fails the
// benchmark.
void CleanRefresh(benchmark::State& state) {
  Tree tree;
  for (Object3D* node : tree.nodes) node->GetWorldMatrix();
  for (auto _ : state) {
    int recomputed = 0;
    for (Object3D* node : tree.nodes) recomputed += node->UpdateWorldMatrix();
    benchmark::DoNotOptimize(recomputed);
    if (recomputed != 0) state.SkipWithError("a clean tree recomputed matrices");
  }
}
BENCHMARK(CleanRefresh)->UseRealTime();

// Writes a million vertices of five floats, 20,000,000 bytes. Both sides allocate their memory
// inside the round.
void BuildMillionVertices(benchmark::State& state) {
  constexpr int kVertices = 1000000;
  support::Compare(
      state,
      [] {
        MeshBuilder builder;
        // The vertex count and layout are set before Begin, and the vertices are written between
        // Begin and Build.
        builder.NumVertices = kVertices;
        builder.Layout.Add(VertexAttr::Position, VertexFormat::Float3)
            .Add(VertexAttr::TexCoord0, VertexFormat::Float2);
        builder.Begin();
        for (int i = 0; i < kVertices; ++i) {
          builder.Vertex(i, VertexAttr::Position, float(i), 1.0f, 2.0f);
          builder.Vertex(i, VertexAttr::TexCoord0, 0.5f, 0.25f);
        }
        SetupAndData<MeshSetup> mesh = builder.Build();
        benchmark::DoNotOptimize(mesh.Data.Data());
      },
      [] {
        std::vector<uint8_t> bytes(size_t(kVertices) * 20);
        for (int i = 0; i < kVertices; ++i) {
          const float v[5] = {float(i), 1.0f, 2.0f, 0.5f, 0.25f};
          // Vertex 3 starts at byte 60 and its texture coordinate at byte 72, the packing the
          // layout above describes.
          std::memcpy(bytes.data() + size_t(i) * 20, v, sizeof v);
        }
        benchmark::DoNotOptimize(bytes.data());
      });
}
BENCHMARK(BuildMillionVertices)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
