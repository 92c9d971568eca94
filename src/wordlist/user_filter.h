#pragma once
// The user filter: a shared library chosen in the settings whose C function
//   const char16_t* WordlistChangeWord(const char16_t* word, uint32_t lcid, int32_t utf16)
// may change or drop each word before it is listed (docs/user-filter.md).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvel {

class UserFilter {
 public:
  using ChangeWordFn = const char16_t* (*)(const char16_t*, uint32_t, int32_t);
  // Longest answer taken, in code units; a longer or unterminated answer drops the word.
  static constexpr size_t kMaxAnswerUnits = 1000;

  // Loads the library and finds its function. Throws SettingError naming the library and the
  // cause when either is missing.
  static std::unique_ptr<UserFilter> Load(const std::filesystem::path& library);
  ~UserFilter();
  UserFilter(const UserFilter&) = delete;
  UserFilter& operator=(const UserFilter&) = delete;

  // The word to list instead of `word`, or nothing to drop it. An 8-bit word (utf16 false) is
  // passed as its bytes (each unit of `word` is one byte) and the answer is read as bytes.
  std::optional<std::u16string> ChangeWord(std::u16string_view word, uint32_t lcid, bool utf16) const;

 private:
  struct Key {};  // only Load makes filters

 public:
  UserFilter(Key, void* handle, ChangeWordFn fn) : handle_(handle), fn_(fn) {}

 private:
  void* handle_;
  ChangeWordFn fn_;
};

}  // namespace orvel
