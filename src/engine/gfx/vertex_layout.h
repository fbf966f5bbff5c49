// The vertex format of one vertex buffer: up to 16 components packed without gaps, at most 255
// bytes per vertex.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "engine/gfx/gfx_types.h"

namespace qelengine {

class VertexLayout {
 public:
  struct Component {
    Component() = default;
    Component(VertexAttr::Code attr, VertexFormat::Code format) : Attr(attr), Format(format) {}
    bool IsValid() const { return Attr != VertexAttr::InvalidVertexAttr; }
    void Clear() {
      Attr = VertexAttr::InvalidVertexAttr;
      Format = VertexFormat::InvalidVertexFormat;
    }
    int32_t ByteSize() const { return VertexFormat::ByteSize(Format); }

    VertexAttr::Code Attr = VertexAttr::InvalidVertexAttr;
    VertexFormat::Code Format = VertexFormat::InvalidVertexFormat;
  };

  // Advances per vertex, or once per repeat of a repeated draw.
  static constexpr uint8_t PerVertex = 0;
  static constexpr uint8_t PerRepeat = 1;

  VertexLayout();
  VertexLayout(std::initializer_list<Component> components);

  VertexLayout& Clear();
  // Appends at the end of the vertex. A layout beyond 16 components or 255 bytes, or an attribute
  // past the 16 that exist, fails a check; a format past the 13 that exist is fatal.
  VertexLayout& Add(const Component& component);
  VertexLayout& Add(VertexAttr::Code attr, VertexFormat::Code format);
  VertexLayout& Add(std::initializer_list<Component> components);
  VertexLayout& SetPerRepeatStep();

  bool Empty() const { return NumComponents_ == 0; }
  int32_t NumComponents() const { return NumComponents_; }
  // The stride: the sum of the component sizes.
  int32_t ByteSize() const { return ByteSize_; }
  const Component& ComponentAt(int32_t index) const { return Components[index]; }
  // The position of the component that carries `attr`, or -1 (also for a code that names no
  // attribute, such as InvalidVertexAttr).
  int32_t ComponentIndexByAttr(VertexAttr::Code attr) const {
    return attr < VertexAttr::NumVertexAttrs ? AttrCompIndex[attr] : -1;
  }
  int32_t ComponentByteOffset(int32_t index) const { return ByteOffsets[index]; }
  bool Contains(VertexAttr::Code attr) const { return ComponentIndexByAttr(attr) != -1; }

  uint8_t StepFunction = PerVertex;
  uint8_t StepRate = 1;
  Component Components[GfxConfig::MaxNumVertexLayoutComponents];
  uint8_t ByteOffsets[GfxConfig::MaxNumVertexLayoutComponents];
  // Indexed by VertexAttr.
  int8_t AttrCompIndex[VertexAttr::NumVertexAttrs];
  uint8_t NumComponents_ = 0;
  uint8_t ByteSize_ = 0;
};

struct PrimitiveGroup {
  PrimitiveGroup() = default;
  PrimitiveGroup(int32_t baseElement, int32_t numElements)
      : BaseElement(baseElement), NumElements(numElements) {}

  int32_t BaseElement = 0;  // first index, or first vertex without indices
  int32_t NumElements = 0;
};

struct VertexBufferInfo {
  int32_t ByteSize() const { return NumVertices * Layout.ByteSize(); }

  int32_t NumVertices = 0;
  VertexLayout Layout;
  Usage::Code BufferUsage = Usage::InvalidUsage;
};

struct IndexBufferInfo {
  int32_t ByteSize() const { return NumIndices * IndexType::ByteSize(Type); }

  int32_t NumIndices = 0;
  IndexType::Code Type = IndexType::InvalidIndexType;
  Usage::Code BufferUsage = Usage::Immutable;
};

}  // namespace qelengine
