#pragma once
// Small text helpers every layer uses on names and on the lines of a user's own lists. They
// consult no locale, so a setting or a file name reads the same on every machine.
#include <filesystem>
#include <string>
#include <string_view>

namespace orvel {

// ASCII letters lowered, every other byte as it stands (the rest of a UTF-8 name is kept).
inline std::string AsciiLowered(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An ASCII letter raised, any other unit as it stands.
inline char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// A path's extension with its dot, ASCII letters lowered: ".TXT" and ".txt" alike.
inline std::string LowerExtension(const std::filesystem::path& p) { return AsciiLowered(p.extension().string()); }

// What is blank at either end of a line or entry of a user's list: spaces (also the no-break and
// ideographic ones), tabs, a byte-order mark left at the start, and line breaks of every kind.
inline bool IsEdgeBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == 0x00A0 || c == 0x3000 || c == 0xFEFF || c == u'\r' || c == u'\n' ||
         c == u'\f' || c == u'\v' || c == 0x2029;
}

// `s` without blanks at either end; a view into `s`.
inline std::u16string_view TrimmedBlanks(std::u16string_view s) {
  while (!s.empty() && IsEdgeBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsEdgeBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace orvel
