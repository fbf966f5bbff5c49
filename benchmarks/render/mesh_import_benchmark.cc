// The built-in ico-sphere (2,562 vertices) read from the binary mesh format beside the OBJ reader
// on the same mesh as OBJ text.
#include <tiny_obj_loader.h>

#include <cstdio>
#include <memory>
#include <string>

#include "render/object/model_importer.h"
#include "support/compare.h"

namespace {

using qelrender::ModelImporter;

std::string AsObj(const ModelImporter& mesh) {
  std::string text;
  char line[96];
  for (const auto& v : mesh.GetVertices()) {
    std::snprintf(line, sizeof(line), "v %.7f %.7f %.7f\n", v[0], v[1], v[2]);
    text += line;
  }
  for (const auto& t : mesh.GetTriangles()) {
    std::snprintf(line, sizeof(line), "f %d %d %d\n", t[0] + 1, t[1] + 1, t[2] + 1);
    text += line;
  }
  return text;
}

void ImportIcoSphere(benchmark::State& state) {
  const chisel::ReadOnlyBufferRef& binary = qelrender::BuiltinIcoSphere(1);
  std::unique_ptr<ModelImporter> reference(ModelImporter::FromMeshBuffer(binary));
  if (!reference->Parse()) {
    state.SkipWithError("the built-in mesh did not parse");
    return;
  }
  const std::string obj = AsObj(*reference);
  size_t vertices = 0;
  support::Compare(
      state,
      [&] {
        ModelImporter importer;
        importer.SetMeshBuffer(binary);
        importer.Parse();
        vertices += importer.GetVertices().size();
      },
      [&] {
        tinyobj::ObjReader reader;
        reader.ParseFromString(obj, "", tinyobj::ObjReaderConfig());
        vertices += reader.GetAttrib().vertices.size() / 3;
      });
  benchmark::DoNotOptimize(vertices);
  // What a parsed mesh holds, over its vertices and triangles: 12 bytes each when nothing is
  // reserved beyond them.
  const auto& v = reference->GetVertices();
  const auto& t = reference->GetTriangles();
  state.counters["held_bytes_per_element"] =
      static_cast<double>(v.capacity() * sizeof(v[0]) + t.capacity() * sizeof(t[0])) /
      static_cast<double>(v.size() + t.size());
}
BENCHMARK(ImportIcoSphere)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
