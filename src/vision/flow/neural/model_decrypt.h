// Model files enciphered at both ends, and the AES-256 stream that enciphers them.
//
// A plain model file is the model followed by the byte 0xFF. A model of more than 4000 bytes may
// be stored enciphered: the stream's padding-count byte (0), the first 2000 model bytes
// enciphered, the middle plain, the last 2000 bytes enciphered, then the index of the key in the
// key table. The 2000-byte ranges are AES-256 in ECB mode under a 32-character key, one block
// after another, as one cipher stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace hqz {

class Aes256 {
 public:
  // The AES key is the key's first 32 bytes, followed by salt bytes when it is shorter.
  explicit Aes256(const std::vector<uint8_t>& key);
  ~Aes256();
  Aes256(const Aes256&) = delete;
  Aes256& operator=(const Aes256&) = delete;

  // Each appends to `out` and returns its new size.
  size_t EncryptStart(size_t plain_length, std::vector<uint8_t>& out);
  size_t EncryptContinue(const std::vector<uint8_t>& plain, std::vector<uint8_t>& out);
  size_t EncryptContinue(const uint8_t* plain, size_t length, std::vector<uint8_t>& out);
  size_t EncryptEnd(std::vector<uint8_t>& out);

  // Returns the bytes still expected.
  size_t DecryptStart(size_t encrypted_length);
  size_t DecryptContinue(const std::vector<uint8_t>& encrypted, std::vector<uint8_t>& out);
  size_t DecryptContinue(const uint8_t* encrypted, size_t length, std::vector<uint8_t>& out);
  size_t DecryptEnd(std::vector<uint8_t>& out) const { return out.size(); }

  static size_t Encrypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& plain,
                        std::vector<uint8_t>& out);
  static size_t Encrypt(const std::vector<uint8_t>& key, const uint8_t* plain, size_t length,
                        std::vector<uint8_t>& out);
  static size_t Decrypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& encrypted,
                        std::vector<uint8_t>& out);
  static size_t Decrypt(const std::vector<uint8_t>& key, const uint8_t* encrypted, size_t length,
                        std::vector<uint8_t>& out);

 private:
  void Block(bool encrypt, std::vector<uint8_t>& out);

  std::vector<uint8_t> key_;
  std::vector<uint8_t> salt_;
  uint8_t buffer_[48] = {};
  uint8_t buffer_pos_ = 0;
  size_t remaining_ = 0;
  bool decrypt_started_ = false;
  struct Cipher;
  std::unique_ptr<Cipher> cipher_;
};

// A model file opened for binary reading from a UTF-8 path; the handle is null when it fails.
class FileLoader {
 public:
  explicit FileLoader(const std::string& path);
  ~FileLoader();
  FileLoader(const FileLoader&) = delete;
  FileLoader& operator=(const FileLoader&) = delete;
  std::FILE* file() const { return file_; }

 private:
  std::FILE* file_ = nullptr;
};

class ModelDencrypt {
 public:
  static constexpr int kKeyCount = 6;
  static constexpr int kSpan = 2000;
  static constexpr uint8_t kPlainMarker = 0xFF;

  // The program-wide object. Its switch starts off and its keys empty.
  static ModelDencrypt& Get();

  // The key table is a setting: six 32-character keys; a file enciphered under one table can be
  // read only with the same table. An empty key is a missing one. False, with the table as it
  // was, for a key of another length.
  [[nodiscard]] bool SetKeyTable(const std::vector<std::string>& keys);
  void SetEncryptKeyIndex(const uint8_t& index) { encrypt_key_index_ = index; }
  int EnableModelDecryption() {
    enabled_ = true;
    return 0;
  }
  void DisableModelDecryption() { enabled_ = false; }
  bool IsModelDecryptionEnabled() const { return enabled_; }

  // 0 with the plain model bytes, 1 for a file that does not open, 200 for a damaged file, one
  // without model bytes or a missing key; no bytes then.
  int DecryptModel(const std::string& model_path, std::unique_ptr<uint8_t[]>& bytes,
                   size_t& size) const;
  // The same from the bytes of a model file in memory; 200 for damaged bytes.
  int DecryptModelBytes(const uint8_t* file, size_t file_size, std::unique_ptr<uint8_t[]>& bytes,
                        size_t& size) const;
  // 0; -1 for a file that does not open or is not fully written, or an output that is the model
  // file itself; 200 for a missing key or a model that cannot be read whole.
  int EncryptModel(const std::string& plain_path, const std::string& encrypted_path) const;

 private:
  ModelDencrypt();

  std::vector<std::string> keys_;
  uint8_t encrypt_key_index_ = 0;
  bool enabled_ = false;
};

}  // namespace hqz
