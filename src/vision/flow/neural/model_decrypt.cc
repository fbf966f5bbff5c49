#include "vision/flow/neural/model_decrypt.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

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

struct Aes256::Cipher {
  EVP_CIPHER_CTX* encrypt = nullptr;
  EVP_CIPHER_CTX* decrypt = nullptr;
  ~Cipher() {
    EVP_CIPHER_CTX_free(encrypt);
    EVP_CIPHER_CTX_free(decrypt);
  }
};

Aes256::Aes256(const std::vector<uint8_t>& key)
    : key_(key.begin(), key.begin() + std::min(key.size(), kKeyBytes)),
      salt_(kKeyBytes - key_.size(), 0),
      cipher_(std::make_unique<Cipher>()) {}

Aes256::~Aes256() = default;

void Aes256::Block(bool encrypt, std::vector<uint8_t>& out) {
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
    EVP_CIPHER_CTX_set_padding(ctx, 0);
  }
  uint8_t result[kBlock];
  int written = 0;
  if (encrypt) {
    EVP_EncryptUpdate(ctx, result, &written, buffer_, kBlock);
  } else {
    EVP_DecryptUpdate(ctx, result, &written, buffer_, kBlock);
  }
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
    std::memset(buffer_ + buffer_pos_, 0, kBlock - buffer_pos_);
    Block(true, out);
  }
  return out.size();
}

size_t Aes256::DecryptStart(size_t encrypted_length) {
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
      if (buffer_pos_ == salt_.size() + 1) {
        std::copy(buffer_, buffer_ + salt_.size(), salt_.begin());
        const size_t padding = buffer_[salt_.size()];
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

void ModelDencrypt::SetKeyTable(const std::vector<std::string>& keys) { keys_ = keys; }

int ModelDencrypt::DecryptModel(const std::string& model_path, std::unique_ptr<uint8_t[]>& bytes,
                                size_t& size) const {
  const auto loader = std::make_shared<FileLoader>(model_path);
  std::FILE* file = loader->file();
  if (!file) {
    LogError("failed to open file: %s\n", model_path.c_str());
    return kMissingFile;
  }
  std::fseek(file, 0, SEEK_END);
  const long file_size = std::ftell(file);
  const long len = file_size - 1;
  uint8_t key_index = 0;
  if (len < 0 || std::fseek(file, len, SEEK_SET) != 0 || std::fread(&key_index, 1, 1, file) != 1) {
    LogError("failed to read key index from model file\n");
    return kBadFile;
  }
  std::fseek(file, 0, SEEK_SET);
  if (key_index == kPlainMarker) {
    auto plain = std::make_unique<uint8_t[]>(len);
    if (std::fread(plain.get(), 1, len, file) != static_cast<size_t>(len)) {
      LogError("failed to read model data to buffer from file\n");
      return kBadFile;
    }
    bytes = std::move(plain);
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
  auto data = std::make_unique<uint8_t[]>(len);
  if (std::fread(data.get(), 1, len, file) != static_cast<size_t>(len)) {
    LogError("failed to read model data to buffer from file\n");
    return kBadFile;
  }
  std::vector<uint8_t> head, tail;
  stream.DecryptContinue(data.get(), kSpan + 1, head);
  stream.DecryptContinue(data.get() + len - kSpan, kSpan, tail);
  if (head.size() != kSpan || tail.size() != kSpan) {
    LogError("failed to read model data to buffer from file\n");
    return kBadFile;
  }
  std::copy(head.begin(), head.end(), data.get() + 1);
  std::copy(tail.begin(), tail.end(), data.get() + len - kSpan);
  // Deciphered in place, then handed out from the second byte: the file's size twice at most.
  size = len - 1;
  bytes = std::make_unique<uint8_t[]>(size);
  std::copy(data.get() + 1, data.get() + len, bytes.get());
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
  File out(std::fopen(encrypted_path.c_str(), "wb"));
  if (!out) {
    LogError("failed to open file: %s\n", encrypted_path.c_str());
    return kNoFile;
  }
  std::fseek(in.get(), 0, SEEK_END);
  const long size = std::ftell(in.get());
  std::fseek(in.get(), 0, SEEK_SET);
  if (size <= 2 * kSpan) {
    std::vector<uint8_t> all(size);
    const size_t got = std::fread(all.data(), 1, size, in.get());
    std::fwrite(all.data(), 1, got, out.get());
    std::fputc(kPlainMarker, out.get());
    return 0;
  }
  const std::string& key = keys_[encrypt_key_index_];
  Aes256 stream(std::vector<uint8_t>(key.begin(), key.end()));
  std::vector<uint8_t> chunk;
  stream.EncryptStart(0, chunk);
  std::fwrite(chunk.data(), 1, chunk.size(), out.get());
  const auto encipher = [&](long offset) {
    std::vector<uint8_t> plain(kSpan);
    std::fseek(in.get(), offset, SEEK_SET);
    const size_t got = std::fread(plain.data(), 1, kSpan, in.get());
    plain.resize(got);
    chunk.clear();
    stream.EncryptContinue(plain, chunk);
    std::fwrite(chunk.data(), 1, chunk.size(), out.get());
  };
  encipher(0);
  std::vector<uint8_t> middle(size - 2 * kSpan);
  std::fseek(in.get(), kSpan, SEEK_SET);
  if (std::fread(middle.data(), 1, middle.size(), in.get()) != middle.size()) {
    LogError("failed to read middle data from file\n");
    return kBadFile;
  }
  std::fwrite(middle.data(), 1, middle.size(), out.get());
  encipher(size - kSpan);
  chunk.clear();
  stream.EncryptEnd(chunk);
  std::fwrite(chunk.data(), 1, chunk.size(), out.get());
  std::fputc(encrypt_key_index_, out.get());
  return 0;
}

}  // namespace hqz
