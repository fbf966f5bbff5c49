/*
 * Enciphers model files and recovers them. Aes256 works as a stream: a start call, then continue
 * calls with pieces of any size, and an end call when enciphering, with bytes gathered in one
 * buffer that Block empties. EncryptModel runs it over the first and last kSpan bytes of a model
 * and leaves the middle as it is. The resulting file is a padding count, the head, the middle, the
 * tail and a key index, and DecryptModelBytes takes it apart again, starting from the index at its
 * end.
 */
#include "vision/flow/neural/model_decrypt.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/file.h"
#include "vision/flow/neural/messages.h"

namespace hqz {
namespace {

constexpr size_t kBlock = 16;
constexpr size_t kKeyBytes = 32;
constexpr int kMissingFile = 1;
constexpr int kBadFile = 200;
constexpr int kNoFile = -1;

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

// Block makes each context on first use. Freeing a null context does nothing, so a stream that
// went one way needs no special case.
struct Aes256::Cipher {
  EVP_CIPHER_CTX* encrypt = nullptr;
  EVP_CIPHER_CTX* decrypt = nullptr;
  ~Cipher() {
    EVP_CIPHER_CTX_free(encrypt);
    EVP_CIPHER_CTX_free(decrypt);
  }
};

// The salt fills the key up to 32 bytes: a 24-byte key gets 8 bytes of salt, a 32-byte key none,
// and key bytes beyond 32 are dropped. key_ must be declared before salt_, whose length is
// computed from it.
Aes256::Aes256(const std::vector<uint8_t>& key)
    : key_(key.begin(), key.begin() + std::min(key.size(), kKeyBytes)),
      salt_(kKeyBytes - key_.size(), 0),
      cipher_(std::make_unique<Cipher>()) {}

Aes256::~Aes256() = default;

void Aes256::Block(bool encrypt, std::vector<uint8_t>& out) {
  // A reference, so that the context created below stays in cipher_ for later blocks.
  EVP_CIPHER_CTX*& ctx = encrypt ? cipher_->encrypt : cipher_->decrypt;
  if (!ctx) {
    // The key is complete only once the salt is known.
    uint8_t aes_key[kKeyBytes];
    std::copy(key_.begin(), key_.end(), aes_key);
    std::copy(salt_.begin(), salt_.end(), aes_key + key_.size());
    ctx = EVP_CIPHER_CTX_new();
    if (encrypt) {
      EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, aes_key, nullptr);
    } else {
      EVP_DecryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, aes_key, nullptr);
    }
    // OpenSSL's own padding is off because EncryptStart records the padding itself; with it on,
    // deciphering would hold back the last block.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
  }
  uint8_t result[kBlock];
  int written = 0;
  if (encrypt) {
    EVP_EncryptUpdate(ctx, result, &written, buffer_, kBlock);
  } else {
    EVP_DecryptUpdate(ctx, result, &written, buffer_, kBlock);
  }
  // Enciphering gives out the whole block, while deciphering stops at remaining_, which cuts the
  // padding off the last one.
  for (size_t i = 0; i < kBlock; ++i) {
    if (encrypt) {
      out.push_back(result[i]);
      if (remaining_ > 0) --remaining_;
    } else if (remaining_ > 0) {
      out.push_back(result[i]);
      --remaining_;
    }
  }
  buffer_pos_ = 0;
}

// Writes the header: the salt and the padding count. plain_length must be the total of the pieces
// that follow, as the count is fixed here: 20 bytes need 12 more to fill two blocks. The result,
// as with the continue and end calls, is the size of `out` including what it held before.
size_t Aes256::EncryptStart(size_t plain_length, std::vector<uint8_t>& out) {
  for (uint8_t& s : salt_) s = static_cast<uint8_t>(std::rand() & 0xFF);
  const size_t padding = plain_length % kBlock == 0 ? 0 : kBlock - plain_length % kBlock;
  remaining_ = plain_length + padding + salt_.size() + 1;
  out.insert(out.end(), salt_.begin(), salt_.end());
  out.push_back(static_cast<uint8_t>(padding));
  buffer_pos_ = 0;
  return out.size();
}

size_t Aes256::EncryptContinue(const std::vector<uint8_t>& plain, std::vector<uint8_t>& out) {
  return EncryptContinue(plain.data(), plain.size(), out);
}

size_t Aes256::EncryptContinue(const uint8_t* plain, size_t length, std::vector<uint8_t>& out) {
  for (size_t i = 0; i < length; ++i) {
    buffer_[buffer_pos_++] = plain[i];
    if (buffer_pos_ == kBlock) Block(true, out);
  }
  return out.size();
}

size_t Aes256::EncryptEnd(std::vector<uint8_t>& out) {
  if (buffer_pos_ > 0) {
    // The reader drops these zeros by the recorded count, not by their value.
    std::memset(buffer_ + buffer_pos_, 0, kBlock - buffer_pos_);
    Block(true, out);
  }
  return out.size();
}

size_t Aes256::DecryptStart(size_t encrypted_length) {
  // The count byte and the padding are still included, so the returned length is an upper bound.
  remaining_ = encrypted_length >= salt_.size() ? encrypted_length - salt_.size() : 0;
  std::fill(salt_.begin(), salt_.end(), 0);
  buffer_pos_ = 0;
  decrypt_started_ = false;
  return remaining_;
}

size_t Aes256::DecryptContinue(const std::vector<uint8_t>& encrypted, std::vector<uint8_t>& out) {
  return DecryptContinue(encrypted.data(), encrypted.size(), out);
}

size_t Aes256::DecryptContinue(const uint8_t* encrypted, size_t length, std::vector<uint8_t>& out) {
  for (size_t i = 0; i < length; ++i) {
    buffer_[buffer_pos_++] = encrypted[i];
    if (!decrypt_started_) {
      // The header is gathered in the same buffer as the blocks; once it is complete the position
      // returns to 0 and the next byte begins the first block.
      if (buffer_pos_ == salt_.size() + 1) {
        std::copy(buffer_, buffer_ + salt_.size(), salt_.begin());
        const size_t padding = buffer_[salt_.size()];
        // For 20 plain bytes under a 32-byte key the input is 33 long: 33 - 12 - 1 = 20, given out
        // as 16 and then 4. A count that is too large yields 0 instead of wrapping round.
        remaining_ = remaining_ >= padding + 1 ? remaining_ - padding - 1 : 0;
        buffer_pos_ = 0;
        decrypt_started_ = true;
      }
    } else if (buffer_pos_ == kBlock) {
      Block(false, out);
    }
  }
  return out.size();
}

size_t Aes256::Encrypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& plain,
                       std::vector<uint8_t>& out) {
  return Encrypt(key, plain.data(), plain.size(), out);
}

size_t Aes256::Encrypt(const std::vector<uint8_t>& key, const uint8_t* plain, size_t length,
                       std::vector<uint8_t>& out) {
  Aes256 stream(key);
  stream.EncryptStart(length, out);
  stream.EncryptContinue(plain, length, out);
  return stream.EncryptEnd(out);
}

size_t Aes256::Decrypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& encrypted,
                       std::vector<uint8_t>& out) {
  return Decrypt(key, encrypted.data(), encrypted.size(), out);
}

size_t Aes256::Decrypt(const std::vector<uint8_t>& key, const uint8_t* encrypted, size_t length,
                       std::vector<uint8_t>& out) {
  Aes256 stream(key);
  stream.DecryptStart(length);
  return stream.DecryptContinue(encrypted, length, out);
}

FileLoader::FileLoader(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {}

FileLoader::~FileLoader() {
  if (file_) std::fclose(file_);
}

ModelDencrypt::ModelDencrypt() : keys_(kKeyCount) {}

ModelDencrypt& ModelDencrypt::Get() {
  static ModelDencrypt instance;
  return instance;
}

bool ModelDencrypt::SetKeyTable(const std::vector<std::string>& keys) {
  // A key of another length would encipher files that no table can read back.
  for (const std::string& key : keys) {
    // An empty entry is let through: it marks an index without a key and keeps the positions of
    // the others.
    if (!key.empty() && key.size() != kKeyBytes) return false;
  }
  // Reached once the whole table has passed, so a refused table leaves the old one in place.
  keys_ = keys;
  return true;
}

namespace {

// The whole of an open file; false when it cannot be read as one, such as a directory, or it is
// larger than the format's 32-bit sizes.
bool ReadWhole(std::FILE* file, std::vector<uint8_t>& bytes) {
  if (std::fseek(file, 0, SEEK_END) != 0) return false;
  const long size = std::ftell(file);
  if (size < 0 || size > INT32_MAX || std::fseek(file, 0, SEEK_SET) != 0) return false;
  bytes.resize(static_cast<size_t>(size));
  return std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size() && !std::ferror(file);
}

// Whether the file's last byte, where a model file keeps its key index, can be read.
bool ReadsLastByte(std::FILE* file) {
  return std::fseek(file, -1, SEEK_END) == 0 && std::fgetc(file) != EOF;
}

// Whether a failed write of a whole file got as far as its bytes, by the system's reason.
bool IsWriteFailure(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EIO;
}

}  // namespace

int ModelDencrypt::DecryptModel(const std::string& model_path, std::unique_ptr<uint8_t[]>& bytes,
                                size_t& size) const {
  const auto loader = std::make_shared<FileLoader>(model_path);
  if (!loader->file()) {
    LogError("failed to open file: %s\n", model_path.c_str());
    return kMissingFile;
  }
  // The key index is read first: a file that gives no byte, such as a directory, fails there.
  if (!ReadsLastByte(loader->file())) {
    LogError("failed to read key index from model file\n");
    return kBadFile;
  }
  std::vector<uint8_t> file;
  if (!ReadWhole(loader->file(), file)) {
    LogError("failed to read model data to buffer from file\n");
    return kBadFile;
  }
  return DecryptModelBytes(file.data(), file.size(), bytes, size);
}

int ModelDencrypt::DecryptModelBytes(const uint8_t* file, size_t file_size,
                                     std::unique_ptr<uint8_t[]>& bytes, size_t& size) const {
  if (!file || file_size == 0) {
    LogError("failed to read key index from model file\n");
    return kBadFile;
  }
  const size_t len = file_size - 1;
  // The last byte decides how the rest is read: it is either the marker of a model stored as it is
  // or a position in the key table.
  const uint8_t key_index = file[len];
  // A file of its marker alone holds no model, and no runtime can load nothing.
  if (len == 0) {
    LogError("no model data in model file\n");
    return kBadFile;
  }
  if (key_index == kPlainMarker) {
    bytes = std::make_unique<uint8_t[]>(len);
    std::copy(file, file + len, bytes.get());
    size = len;
    return 0;
  }
  if (key_index >= keys_.size() || keys_[key_index].empty()) {
    LogError("failed to get encrypt key\n");
    return kBadFile;
  }
  // The padding-count byte and both enciphered ranges must lie inside the file, apart.
  if (len < 2 * kSpan + 1) {
    LogError("failed to read model data to buffer from file\n");
    return kBadFile;
  }
  const std::string& key = keys_[key_index];
  Aes256 stream(std::vector<uint8_t>(key.begin(), key.end()));
  stream.DecryptStart(len);
  std::vector<uint8_t> head, tail;
  stream.DecryptContinue(file, kSpan + 1, head);
  // The same stream continues past the middle, which works because each block is enciphered
  // independently. The head must come first, since its leading byte is the padding count, and a
  // 32-byte key has no salt before it.
  stream.DecryptContinue(file + len - kSpan, kSpan, tail);
  // A nonzero count shortens the output: at the smallest accepted length, a count of 5 leaves the
  // tail 5 bytes short and the file is refused.
  if (head.size() != kSpan || tail.size() != kSpan) {
    LogError("failed to read model data to buffer from file\n");
    return kBadFile;
  }
  // The model is the file less its padding-count byte and its key index.
  size = len - 1;
  bytes = std::make_unique<uint8_t[]>(size);
  std::copy(head.begin(), head.end(), bytes.get());
  // The middle is stored unchanged. It lies one byte later in the file than in the model, because
  // of the count byte.
  std::copy(file + 1 + kSpan, file + len - kSpan, bytes.get() + kSpan);
  std::copy(tail.begin(), tail.end(), bytes.get() + size - kSpan);
  return 0;
}

int ModelDencrypt::EncryptModel(const std::string& plain_path,
                                const std::string& encrypted_path) const {
  if (encrypt_key_index_ >= keys_.size() || keys_[encrypt_key_index_].empty()) return kBadFile;
  File in(std::fopen(plain_path.c_str(), "rb"));
  if (!in) {
    LogError("failed to open file: %s\n", plain_path.c_str());
    return kNoFile;
  }
  std::vector<uint8_t> model;
  if (!ReadWhole(in.get(), model)) {
    LogError("failed to read middle data from file\n");
    return kBadFile;
  }
  // Where the folder takes no new file the output is written in place, and a failure there would
  // lose the model.
  std::error_code error;
  // This overload reports errors in `error` instead of throwing; an output that does not exist yet
  // counts as a different file.
  if (std::filesystem::equivalent(plain_path, encrypted_path, error)) {
    LogError("the enciphered file is the model file: %s\n", encrypted_path.c_str());
    return kNoFile;
  }
  const size_t size = model.size();
  std::vector<uint8_t> file;
  // The two ranges must not overlap. A model too short for them is stored as it is, with the
  // marker that DecryptModelBytes tests before it looks for a key.
  if (size <= 2 * kSpan) {
    file = std::move(model);
    file.push_back(kPlainMarker);
  } else {
    file.reserve(size + 2);
    const std::string& key = keys_[encrypt_key_index_];
    Aes256 stream(std::vector<uint8_t>(key.begin(), key.end()));
    // A length of 0 records a count of 0, which suits two ranges made of whole blocks: nothing is
    // padded, and the reader must drop nothing.
    stream.EncryptStart(0, file);
    stream.EncryptContinue(model.data(), kSpan, file);
    // The stream's buffer must be empty here, or the last bytes of the head would land behind the
    // middle.
    file.insert(file.end(), model.begin() + kSpan, model.end() - kSpan);
    stream.EncryptContinue(model.data() + size - kSpan, kSpan, file);
    stream.EncryptEnd(file);
    file.push_back(encrypt_key_index_);
  }
  if (!chisel::WriteFile(encrypted_path, file.data(), file.size())) {
    // errno is read at once, before logging can change it.
    LogError(IsWriteFailure(errno) ? "failed to write file: %s\n" : "failed to open file: %s\n",
             encrypted_path.c_str());
    return kNoFile;
  }
  return 0;
}

}  // namespace hqz
