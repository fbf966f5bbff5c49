/*
 * Builds a vertex layout by appending components, each at the current end of the vertex, so the
 * order of the Add calls decides the offsets and the stride.
 */
#include "engine/gfx/vertex_layout.h"

#include "engine/core/check.h"

namespace qelengine {

VertexLayout::VertexLayout() { Clear(); }

VertexLayout::VertexLayout(std::initializer_list<Component> components) {
  Clear();
  Add(components);
}

VertexLayout& VertexLayout::Clear() {
  StepFunction = PerVertex;
  StepRate = 1;
  for (Component& component : Components) component.Clear();
  for (uint8_t& offset : ByteOffsets) offset = 0;
  // Zero would name the first component, so -1 marks an absent attribute.
  for (int8_t& index : AttrCompIndex) index = -1;
  NumComponents_ = 0;
  ByteSize_ = 0;
  return *this;
}

VertexLayout& VertexLayout::Add(const Component& component) {
  QEL_ASSERT(this->NumComponents_ < GfxConfig::MaxNumVertexLayoutComponents);
  const int32_t size = VertexFormat::ByteSize(component.Format);
  QEL_ASSERT(this->ByteSize_ + size <= GfxConfig::MaxVertexByteSize);
  QEL_ASSERT(component.Attr < VertexAttr::NumVertexAttrs);
  Components[NumComponents_] = component;
  // If an attribute is added twice, both components take up space, but lookup by attribute finds
  // the later one.
  AttrCompIndex[component.Attr] = static_cast<int8_t>(NumComponents_);
  // The offset is the stride so far: sizes 12, 8 and 4 give offsets 0, 12 and 20 and a stride of
  // 24.
  ByteOffsets[NumComponents_] = ByteSize_;
  ByteSize_ = static_cast<uint8_t>(ByteSize_ + size);
  ++NumComponents_;
  return *this;
}

VertexLayout& VertexLayout::Add(VertexAttr::Code attr, VertexFormat::Code format) {
  return Add(Component(attr, format));
}

VertexLayout& VertexLayout::Add(std::initializer_list<Component> components) {
  for (const Component& component : components) Add(component);
  return *this;
}

VertexLayout& VertexLayout::SetPerRepeatStep() {
  StepFunction = PerRepeat;
  StepRate = 1;
  return *this;
}

}  // namespace qelengine
