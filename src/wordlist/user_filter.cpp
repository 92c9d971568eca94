/*
 * Loads a shared library that may change or drop each word, and calls its WordlistChangeWord
 * function. Load opens the library, finds the function and gives the handle to the filter, which
 * closes it when destroyed. ChangeWord passes one word either as terminated UTF-16 or as
 * terminated bytes behind the same pointer type. It copies at most kMaxAnswerUnits units of the
 * answer; an empty, missing or longer answer drops the word.
 */
#include "wordlist/user_filter.h"

#include <dlfcn.h>

#include <cstring>
#include <vector>

#include "platform/errors.h"

namespace orvel {

std::unique_ptr<UserFilter> UserFilter::Load(const std::filesystem::path& library) {
  // RTLD_NOW resolves all of the library's symbols at load, so a missing dependency fails here
  // rather than in mid-run. RTLD_LOCAL keeps its symbols from being seen by libraries loaded
  // later.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    throw SettingError("user filter library " + library.string() + " cannot be loaded: " +
                       (why ? why : "unknown reason"));
  }
  // Clears any pending error, so a later dlerror reports only the dlsym call.
  dlerror();
  void* sym = dlsym(handle, "WordlistChangeWord");
  if (!sym) {
    // The handle is closed before throwing, since no filter will own it.
    dlclose(handle);
    throw SettingError("user filter library " + library.string() + " has no function WordlistChangeWord");
  }
  ChangeWordFn fn;
  static_assert(sizeof(fn) == sizeof(sym));
  // dlsym gives a data pointer; memcpy copies its bits into the function pointer, whose size the
  // static_assert checks matches.
  std::memcpy(&fn, &sym, sizeof(fn));  // a data pointer from dlsym turned into a function pointer
  return std::make_unique<UserFilter>(Key{}, handle, fn);
}

UserFilter::~UserFilter() {
  if (handle_) dlclose(handle_);
}

std::optional<std::u16string> UserFilter::ChangeWord(std::u16string_view word, uint32_t lcid, bool utf16) const {
  if (utf16) {
    // The copy adds the terminating 0 the function relies on. The -1 flag tells it the word is
    // UTF-16.
    std::u16string arg(word);  // terminated copy
    const char16_t* answer = fn_(arg.c_str(), lcid, -1);
    if (!answer) return std::nullopt;
    size_t n = 0;
    while (n <= kMaxAnswerUnits && answer[n] != 0) ++n;
    if (n == 0 || n > kMaxAnswerUnits) return std::nullopt;
    return std::u16string(answer, n);
  }
  // 8-bit: the function gets and returns zero-terminated bytes behind the char16_t pointer.
  std::vector<char16_t> storage(word.size() / 2 + 2, 0);
  auto* bytes = reinterpret_cast<unsigned char*>(storage.data());
  // Each code unit is cut to its low byte, one byte per unit.
  for (size_t i = 0; i < word.size(); ++i) bytes[i] = static_cast<unsigned char>(word[i]);
  bytes[word.size()] = 0;
  const char16_t* answer = fn_(storage.data(), lcid, 0);
  if (!answer) return std::nullopt;
  const auto* out = reinterpret_cast<const unsigned char*>(answer);
  size_t n = 0;
  while (n <= kMaxAnswerUnits && out[n] != 0) ++n;
  if (n == 0 || n > kMaxAnswerUnits) return std::nullopt;
  std::u16string r(n, u'\0');
  // Each answer byte is widened to one code unit, in the same one-byte-per-unit form the word came
  // in.
  for (size_t i = 0; i < n; ++i) r[i] = out[i];
  return r;
}

}  // namespace orvel
