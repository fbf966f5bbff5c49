/*
 * Implements the ownership of FFmpeg's custom I/O contexts and option dictionaries. `Dictionary`
 * holds one `AVDictionary` pointer, null while empty, which FFmpeg allocates on the first entry
 * and the destructor frees.
 */
#include "media/ffmpeg/handles.h"

#include <utility>

namespace tvq {

void FreeCustomIOContext(AVIOContext* context) {
  if (context == nullptr) return;
  // FFmpeg may have replaced the buffer that the context was made with.
  av_freep(&context->buffer);
  // This call does not free the buffer, which is why that goes first, while the context still
  // points to it.
  avio_context_free(&context);
}

Dictionary::Dictionary(const std::map<std::string, std::string>& entries) {
  for (const auto& [key, value] : entries) Set(key.c_str(), value);
}

Dictionary::Dictionary(Dictionary&& other) noexcept
    : entries_(std::exchange(other.entries_, nullptr)) {}

Dictionary& Dictionary::operator=(Dictionary&& other) noexcept {
  // The old entries move to `other` and are freed with it.
  std::swap(entries_, other.entries_);
  return *this;
}

Dictionary::~Dictionary() { av_dict_free(&entries_); }

void Dictionary::Set(const char* key, const std::string& value) {
  if (key == nullptr) return;
  // FFmpeg copies both strings, so the arguments need not outlive the call.
  av_dict_set(&entries_, key, value.c_str(), 0);
}

void Dictionary::SetInt(const char* key, int64_t value) {
  if (key == nullptr) return;
  av_dict_set_int(&entries_, key, value, 0);
}

std::optional<std::string> Dictionary::Get(const char* key) const {
  if (key == nullptr) return std::nullopt;
  // Without flags the lookup ignores the case of the key.
  const AVDictionaryEntry* entry = av_dict_get(entries_, key, nullptr, 0);
  if (entry == nullptr) return std::nullopt;
  return entry->value;
}

std::optional<std::string> Dictionary::Take(const char* key) {
  auto value = Get(key);
  // A null value deletes the entry. `Get` has already copied the text, which would otherwise be
  // freed here.
  if (value) av_dict_set(&entries_, key, nullptr, 0);
  return value;
}

std::map<std::string, std::string> DictionaryToMap(const AVDictionary* dictionary) {
  std::map<std::string, std::string> entries;
  const AVDictionaryEntry* entry = nullptr;
  // Handing back the previous entry makes the search go on behind it; the initial null starts it
  // at the front.
  while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    entries[entry->key] = entry->value;
  }
  return entries;
}

}  // namespace tvq
