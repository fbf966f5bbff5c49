/*
 * Turns a box into an editable tree and writes it back as bytes. Parsing opens the known
 * containers and keeps other boxes as plain `fields`, copied from the input, so the tree does not
 * depend on the source bytes. Sizes are not stored but computed from the contents on writing, so
 * `Remove` and `SetField` need no adjustment of the enclosing boxes.
 */
#include "media/ffmpeg/mp4/box_tree.h"

#include <algorithm>

namespace tvq::mp4 {
namespace {

struct Container {
  uint32_t type;
  // For 'stsd' these 8 bytes are the version and flags and the entry count.
  size_t fields_size;  // Before the first child.
};

// Outermost first. A container is opened only inside an earlier one, which bounds the nesting.
constexpr Container kContainers[] = {
    {FourCc("moov"), 0}, {FourCc("trak"), 0}, {FourCc("udta"), 0}, {FourCc("mdia"), 0},
    {FourCc("minf"), 0}, {FourCc("stbl"), 0}, {FourCc("stsd"), 8},
};

BoxTree ParseWith(const Box& box, std::span<const Container> containers) {
  const auto container = std::ranges::find(containers, box.type, &Container::type);
  // A container too short for its fields is kept as plain bytes.
  if (container != containers.end() && box.payload.size() >= container->fields_size) {
    const Bytes fields = box.payload.first(container->fields_size);
    BoxTree tree{box.type, {fields.begin(), fields.end()}};
    size_t parsed = fields.size();
    for (const Box& child : ReadBoxes(box.payload.subspan(fields.size()))) {
      // Children may open only as containers listed after this one: a 'udta' inside a 'trak' is
      // opened, a 'trak' inside a 'trak' is not. Recursion thus goes no deeper than the list is
      // long.
      tree.children.push_back(ParseWith(child, {container + 1, containers.end()}));
      parsed += child.bytes.size();
    }
    // A payload that is not all boxes stays closed, so that none of it is lost.
    if (parsed == box.payload.size()) return tree;
  }
  return {box.type, {box.payload.begin(), box.payload.end()}};
}

}  // namespace

// Puts the highest byte first, so 0x0102 in 4 bytes gives 00 00 01 02. A size of 10 starts with
// two extra zeros, which also keeps the shift below 64 bits.
void AppendBigEndian(std::vector<uint8_t>& bytes, uint64_t value, size_t size) {
  constexpr size_t kValueBytes = sizeof(value);
  // Bytes above the value's own are zeros.
  for (; size > kValueBytes; --size) bytes.push_back(0);
  while (size-- > 0) bytes.push_back(static_cast<uint8_t>(value >> 8 * size));
}

BoxTree BoxTree::Parse(const Box& box) { return ParseWith(box, kContainers); }

BoxTree* BoxTree::Find(std::initializer_list<uint32_t> path) {
  BoxTree* box = this;
  for (const uint32_t child_type : path) {
    const auto child = std::ranges::find(box->children, child_type, &BoxTree::type);
    if (child == box->children.end()) return nullptr;
    // The result is a node of this tree, so changes made through it change the tree. An empty path
    // gives the box itself.
    box = &*child;
  }
  return box;
}

void BoxTree::Remove(uint32_t child_type) {
  std::erase_if(children, [&](const BoxTree& child) { return child.type == child_type; });
}

uint64_t BoxTree::Field(size_t offset, size_t size) const {
  // A field that reaches past the end reads as 0.
  BigEndianReader reader(fields);
  reader.Skip(offset);
  return reader.Read(size);
}

void BoxTree::SetField(size_t offset, size_t size, uint64_t value) {
  // Comparing with the space left avoids a sum that could wrap. A field that does not fit leaves
  // everything unchanged.
  if (offset > fields.size() || size > fields.size() - offset) return;
  // Fills from the last byte backwards: 0x0102 at offset 4 in 2 bytes puts 02 at 5, then 01 at 4.
  // Higher bytes of `value` are cut off.
  for (; size-- > 0; value >>= 8) fields[offset + size] = static_cast<uint8_t>(value);
}

size_t BoxTree::Size() const {
  size_t size = kBoxHeaderSize + fields.size();
  for (const BoxTree& child : children) size += child.Size();
  return size;
}

void BoxTree::AppendTo(std::vector<uint8_t>& bytes) const {
  // The size is written in the 32-bit form, even if the box was read with a 64-bit one.
  AppendBigEndian(bytes, Size(), 4);
  AppendBigEndian(bytes, type, 4);
  bytes.insert(bytes.end(), fields.begin(), fields.end());
  for (const BoxTree& child : children) child.AppendTo(bytes);
}

}  // namespace tvq::mp4
