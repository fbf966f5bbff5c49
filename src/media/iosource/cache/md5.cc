/*
 * Computes MD5 over a message that may arrive in pieces. `Update` collects bytes in a 64-byte
 * block and runs `ProcessBlock` whenever it is full; `Finish` sends the padding and the length
 * through the same path, then writes out the state.
 */
#include "media/iosource/cache/md5.h"

#include <algorithm>
#include <bit>
#include <cmath>

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace tvq {
namespace {

constexpr int kSteps = 64;
constexpr int kStepsPerRound = 16;
constexpr int kRotations[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Entry i is the integer part of 2^32 |sin(i + 1)|.
std::array<uint32_t, kSteps> MakeSineTable() {
  std::array<uint32_t, kSteps> table;
  for (int i = 0; i < kSteps; ++i) {
    table[i] = static_cast<uint32_t>(std::ldexp(std::abs(std::sin(i + 1.0)), 32));
  }
  return table;
}

// A step's mix of three state words, and which word of the block it adds.
struct Mix {
  uint32_t value;
  int word;
};

// `step` counts through all the rounds, which is harmless because multiples of 16 vanish in the
// modulo: step 17 picks word (5 * 17 + 1) % 16 = 6, as 1 would.
Mix MixOf(int step, uint32_t b, uint32_t c, uint32_t d) {
  switch (step / kStepsPerRound) {
    case 0:
      return {(b & c) | (~b & d), step};
    case 1:
      return {(d & b) | (~d & c), (5 * step + 1) % 16};
    case 2:
      return {b ^ c ^ d, (3 * step + 5) % 16};
    default:
      return {c ^ (b | ~d), 7 * step % 16};
  }
}

}  // namespace

void MD5::ProcessBlock() {
  static const auto kSines = MakeSineTable();
  // Working copies: `state_` must keep its old values, which are added to the result at the end.
  auto [a, b, c, d] = state_;
  for (int step = 0; step < kSteps; ++step) {
    const Mix mix = MixOf(step, b, c, d);
    const uint32_t sum = a + mix.value + kSines[step] + AV_RL32(&block_[4 * mix.word]);
    a = d;
    d = c;
    c = b;
    // `b` still holds its old value here, so this is the old `b` plus the rotated sum. Unsigned
    // arithmetic wraps modulo 2^32, as MD5 requires.
    b += std::rotl(sum, kRotations[step / kStepsPerRound][step % 4]);
  }
  state_ = {state_[0] + a, state_[1] + b, state_[2] + c, state_[3] + d};
  block_bytes_ = 0;
}

void MD5::Update(std::span<const uint8_t> bytes) {
  if (digest_) return;
  message_bits_ += 8 * bytes.size();
  while (!bytes.empty()) {
    const size_t count = std::min(bytes.size(), kBlockSize - block_bytes_);
    std::copy_n(bytes.begin(), count, block_.begin() + block_bytes_);
    bytes = bytes.subspan(count);
    block_bytes_ += count;
    if (block_bytes_ == kBlockSize) ProcessBlock();
  }
}

MD5::Digest MD5::Finish() {
  if (digest_) return *digest_;
  // A one bit, then zeros up to the place of the message's length at the end of a block.
  static constexpr uint8_t kPadding[kBlockSize] = {0x80};
  uint8_t length[sizeof message_bits_];
  // Saved before the padding goes through `Update`, which would count it as part of the message.
  AV_WL64(length, message_bits_);
  // Leaves exactly 8 bytes free in a block. With 3 bytes pending it adds 64 - 11 = 53, and 3 + 53
  // + 8 = 64; with 56 pending it adds 64, so the length ends a second block.
  Update({kPadding, kBlockSize - (block_bytes_ + sizeof length) % kBlockSize});
  Update(length);

  Digest digest;
  for (size_t i = 0; i < state_.size(); ++i) AV_WL32(&digest[4 * i], state_[i]);
  // Set only now, since `Update` ignores its input once there is a digest.
  return *(digest_ = digest);
}

std::string Md5Hex(const uint8_t* data, size_t size) {
  constexpr char kDigits[] = "0123456789abcdef";
  MD5 md5;
  md5.Update({data, size});
  std::string text;
  for (const uint8_t byte : md5.Finish()) text += {kDigits[byte >> 4], kDigits[byte & 0xf]};
  return text;
}

std::string Md5Hex(std::string_view text) {
  return Md5Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace tvq
