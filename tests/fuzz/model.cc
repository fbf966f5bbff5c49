// The inference layer's model loader, plain and enciphered, as the flow estimator calls it.
#include <unistd.h>
#include <cstdio>
#include <memory>
#include <string>

#include "fuzz/scratch_file.h"
#include "fuzz/targets.h"
#include "platform/mnn/interpreter.h"
#include "vision/flow/neural/model_decrypt.h"

namespace fuzz {
namespace {

// Bytes that make no interpreter, or an interpreter that gives no session, count as handled input
// and simply end the attempt.
void LoadAndOpenSession(const void* bytes, size_t size) {
  std::unique_ptr<MNN::Interpreter> interpreter(MNN::Interpreter::createFromBuffer(bytes, size));
  if (!interpreter) return;
  MNN::ScheduleConfig config;
  config.numThread = 1;
  if (MNN::Session* session = interpreter->createSession(config)) {
    interpreter->releaseSession(session);
  }
}

}  // namespace

void Model(const uint8_t* data, size_t size) { LoadAndOpenSession(data, size); }

void EncipheredModel(const uint8_t* data, size_t size) {
  // Keys are a setting; any fixed table serves.
  static const bool keyed = [] {
    // Runs once, on the first input; every later input reuses the same keyed cipher.
    auto& cipher = hqz::ModelDencrypt::Get();
    return cipher.SetKeyTable(std::vector<std::string>(hqz::ModelDencrypt::kKeyCount,
                                                       "0123456789abcdef0123456789abcdef")) &&
           cipher.EnableModelDecryption() == 0;
  }();
  if (!keyed) return;
  static const ScratchFile file("enciphered_model");
  // Each input replaces the whole file, so a short one leaves no tail of a longer one before it.
  if (!file.Write(data, size)) return;
  std::unique_ptr<uint8_t[]> plain;
  size_t length = 0;
  // Any result but 0 means that no model came out. The plain bytes stay owned here until loading
  // ends.
  if (hqz::ModelDencrypt::Get().DecryptModel(file.path(), plain, length) != 0) return;
  LoadAndOpenSession(plain.get(), length);
}

}  // namespace fuzz
