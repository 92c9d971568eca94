#include "text/format_detect.h"

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/binary_stream.h"
#include "platform/errors.h"
#include "platform/locale.h"

namespace orvel {

namespace {

constexpr size_t kUtf16Sample = 4096;

// Length of the UTF-8 sequence starting at `b[i]` (1 for ASCII), 0 when invalid at this point,
// or -1 when it is cut by the end of the bytes but valid so far.
int Utf8SequenceAt(std::span<const uint8_t> b, size_t i) {
  const uint8_t c = b[i];
  if (c < 0x80) return 1;
  int len;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
  else return 0;
  for (int k = 1; k < len; ++k) {
    if (i + k >= b.size()) return -1;
    const uint8_t t = b[i + k];
    if ((t & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (t & 0x3F);
    // Reject overlong forms and surrogates as early as the second byte allows.
    if (k == 1) {
      if (len == 3 && c == 0xE0 && t < 0xA0) return 0;
      if (len == 3 && c == 0xED && t > 0x9F) return 0;
      if (len == 4 && c == 0xF0 && t < 0x90) return 0;
      if (len == 4 && c == 0xF4 && t > 0x8F) return 0;
    }
  }
  return len;
}

}  // namespace

FileTypeAnswer FileBufferType(std::span<const uint8_t> bytes) {
  FileTypeAnswer a;
  bytes = bytes.first(std::min(bytes.size(), kFormatProbeBytes));
  if (bytes.empty()) return a;
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    a.format = TOVFileFormat::utf8;
    a.bom_length = 3;
  } else if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    a.format = TOVFileFormat::utf16le;
    a.bom_length = 2;
  } else if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    a.format = TOVFileFormat::utf16be;
    a.bom_length = 2;
  }
  if (a.format != TOVFileFormat::unknown) {
    a.detail = static_cast<uint8_t>(a.bom_length);
    if (a.format == TOVFileFormat::utf8) {
      for (size_t i = a.bom_length; i < bytes.size();) {
        const int len = Utf8SequenceAt(bytes, i);
        if (len < 0) break;
        if (len == 0) { ++a.extra; ++i; } else i += static_cast<size_t>(len);
      }
    }
    return a;
  }

  // UTF-16 without a mark: ASCII-range text leaves one byte of each pair zero.
  const size_t pairs = std::min(bytes.size(), kUtf16Sample) / 2;
  if (pairs >= 1) {
    size_t odd_zero = 0, even_zero = 0;
    for (size_t p = 0; p < pairs; ++p) {
      even_zero += bytes[2 * p] == 0;
      odd_zero += bytes[2 * p + 1] == 0;
    }
    if (odd_zero * 2 > pairs && even_zero * 4 < pairs) {
      a.format = TOVFileFormat::utf16le;
      return a;
    }
    if (even_zero * 2 > pairs && odd_zero * 4 < pairs) {
      a.format = TOVFileFormat::utf16be;
      return a;
    }
    // Text in another script (Greek, Cyrillic, ...) has few zero bytes, only those of its spaces
    // and line ends, but all at one side of the pairs. 8-bit and UTF-8 text has none at all.
    const size_t enough = std::max<size_t>(1, pairs / 32);
    if (odd_zero >= enough && even_zero * 16 <= odd_zero) {
      a.format = TOVFileFormat::utf16le;
      return a;
    }
    if (even_zero >= enough && odd_zero * 16 <= even_zero) {
      a.format = TOVFileFormat::utf16be;
      return a;
    }
  }

  size_t multi = 0;
  for (size_t i = 0; i < bytes.size();) {
    // Runs of ASCII are passed sixteen bytes at a time.
    while (i + 16 <= bytes.size()) {
      uint64_t v[2];
      std::memcpy(v, bytes.data() + i, 16);
      if ((v[0] | v[1]) & 0x8080808080808080ULL) break;
      i += 16;
    }
    if (i >= bytes.size()) break;
    const int len = Utf8SequenceAt(bytes, i);
    if (len < 0) break;  // cut by the end of the sample
    if (len == 0) { ++a.extra; ++i; continue; }
    multi += len > 1;
    i += static_cast<size_t>(len);
  }
  // Text in a code page almost never holds a valid multi-byte sequence, while UTF-8 text with a
  // few damaged bytes holds many: mostly valid sequences make it UTF-8 with those bytes replaced.
  const size_t invalid = static_cast<size_t>(a.extra);
  if (multi > 0 && multi >= kUtf8ValidPerInvalid * invalid) a.format = TOVFileFormat::utf8;
  else if (invalid == 0) a.format = TOVFileFormat::plain8;
  else a.format = TOVFileFormat::codepage8;
  return a;
}

namespace {

// True when the two code pages read `sample` alike: the same characters but for at most one in
// twenty of those beyond ASCII (ISO-8859-1 and windows-1252 without the bytes 0x80 to 0x9F;
// ISO-8859-7 and windows-1253, which differ in a few accented capitals).
bool ReadAlike(std::string_view sample, uint16_t a, uint16_t b) {
  if (a == b) return true;
  const std::u16string x = DecodeCodePage(sample, a), y = DecodeCodePage(sample, b);
  if (x.size() != y.size()) return false;
  size_t beyond = 0, differ = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    beyond += x[i] >= 0x80 || y[i] >= 0x80;
    differ += x[i] != y[i];
  }
  return differ * 20 <= beyond;
}

}  // namespace

CodePageChoice ChooseCodePage(std::span<const uint8_t> bytes, uint16_t language_codepage, uint16_t named) {
  CodePageChoice c;
  if (named != 0) {
    c.codepage = named;
    c.how = CodePageChoice::How::named;
    return c;
  }
  c.codepage = language_codepage;
  const std::string_view sample(reinterpret_cast<const char*>(bytes.data()),
                                std::min(bytes.size(), kCodePageProbeBytes));
  const std::vector<CodePageGuess> guesses = GuessCodePages(sample);
  if (guesses.empty()) return c;
  c.guess = guesses.front().codepage;
  c.confidence = guesses.front().confidence;
  if (ReadAlike(sample, c.guess, language_codepage)) return c;
  if (c.confidence < kCodePageSureConfidence) {
    c.how = CodePageChoice::How::unsure;
    return c;
  }
  c.codepage = c.guess;
  c.how = CodePageChoice::How::detected;
  return c;
}

void AddCodePageUse(std::vector<CodePageUse>& uses, const CodePageChoice& choice) {
  const uint16_t guess = choice.how == CodePageChoice::How::unsure ? choice.guess : 0;
  for (CodePageUse& u : uses) {
    if (u.codepage == choice.codepage && u.how == choice.how && u.guess == guess) {
      ++u.texts;
      u.least = std::min(u.least, choice.confidence);
      u.most = std::max(u.most, choice.confidence);
      return;
    }
  }
  uses.push_back({choice.codepage, choice.how, guess, 1, choice.confidence, choice.confidence});
}

std::u16string DecodeTextBytes(std::span<const uint8_t> bytes, uint16_t codepage) {
  const FileTypeAnswer a = FileBufferType(bytes);
  const std::span<const uint8_t> body = bytes.subspan(std::min(a.bom_length, bytes.size()));
  const std::string_view raw(reinterpret_cast<const char*>(body.data()), body.size());
  switch (a.format) {
    case TOVFileFormat::utf16le:
    case TOVFileFormat::utf16be: return Utf16FromBytes(body, a.format == TOVFileFormat::utf16be);
    case TOVFileFormat::utf8: return DecodeUtf8(raw);
    case TOVFileFormat::plain8:
    case TOVFileFormat::codepage8: return DecodeCodePage(raw, codepage);
    default: return {};
  }
}

FileTypeAnswer DetectFileFormat(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw FileError(file.string(), "cannot be read: " + ErrnoText(errno));
  std::vector<uint8_t> bytes(kFormatProbeBytes);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) throw FileError(file.string(), "cannot be read: " + ErrnoText(errno));
  bytes.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
  return FileBufferType(bytes);
}

bool StartsAsMarkup(std::span<const uint8_t> bytes, const FileTypeAnswer& a) {
  const std::span<const uint8_t> text = bytes.subspan(std::min(a.bom_length, bytes.size()));
  const bool wide = a.format == TOVFileFormat::utf16le || a.format == TOVFileFormat::utf16be;
  const bool be = a.format == TOVFileFormat::utf16be;
  const size_t chars = wide ? text.size() / 2 : text.size();
  const auto starts_with = [&](std::string_view start) {
    if (chars < start.size()) return false;
    for (size_t i = 0; i < start.size(); ++i) {
      uint32_t c = wide ? Utf16UnitAt(&text[2 * i], be) : text[i];
      if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
      if (c != static_cast<uint32_t>(start[i])) return false;
    }
    return true;
  };
  return starts_with("<html>") || starts_with("<?xml") || starts_with("<!doctype");
}

}  // namespace orvel
