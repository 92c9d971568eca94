#pragma once
// Shared helpers for the text tests: a processor that records each chunk, temporary files and a
// small word walk that follows the kinds the way the counting tree does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/locale.h"
#include "platform/runtime.h"
#include "platform/settings.h"
#include "text/buffer_processor.h"

namespace orvel::test {

struct RecordedChunk {
  std::u16string text;          // 8-bit chunks widened byte by byte
  std::vector<uint16_t> kinds;  // ValidBufferCharacters entries
  int64_t file_byte_pos = 0;
  int32_t chunks_to_do = 0;
  int32_t char_size = 0;
};

class RecordingProcessor : public TBufferProcessor {
 public:
  using TBufferProcessor::TBufferProcessor;
  std::vector<RecordedChunk> chunks;
  std::function<void(RecordingProcessor&)> before_record;  // e.g. CutLowerCaseWords
  bool ProcessAChunkOfFile(int32_t, int32_t, int32_t chunks_to_do) override {
    if (before_record) before_record(*this);
    RecordedChunk c;
    const size_t n = static_cast<size_t>(ValidBufferCharacters);
    c.char_size = CharSize();
    if (CharSize() == 2) c.text.assign(TextW(), n);
    else for (size_t i = 0; i < n; ++i) c.text.push_back(static_cast<unsigned char>(TextA()[i]));
    c.kinds.assign(Wchar_Kinds().begin(), Wchar_Kinds().begin() + static_cast<std::ptrdiff_t>(n));
    c.file_byte_pos = FileBytePos();
    c.chunks_to_do = chunks_to_do;
    chunks.push_back(std::move(c));
    return true;
  }
};

// A private folder for one test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "orvel-text-XXXXXX").string();
    path_ = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path Write(const std::string& name, const std::string& bytes) const {
    const auto p = path_ / name;
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Words as the walk cuts them: start on a letter or digit, continue on word characters, exactly
// 0x0200, or joined characters; a letter or digit marked kind::WORD_START begins a new word.
inline std::vector<std::u16string> WalkWords(const RecordedChunk& c) {
  std::vector<std::u16string> words;
  std::u16string cur;
  auto starts = [](uint16_t k) { return (k & 0x8800) == 0 && (k & 0x0200) && (k & 0x0104); };
  auto continues = [&](uint16_t k) { return starts(k) || k == 0x0200; };
  for (size_t i = 0; i <= c.kinds.size(); ++i) {
    const uint16_t k = i < c.kinds.size() ? c.kinds[i] : 0;
    if (!cur.empty() && (k & (0xF800 | kind::WORD_START)) == kind::WORD_START && starts(k)) {
      words.push_back(cur);
      cur.clear();
    }
    if (cur.empty() ? starts(k) : continues(k)) {
      cur.push_back(c.text[i]);
    } else if (!cur.empty()) {
      words.push_back(cur);
      cur.clear();
    }
  }
  return words;
}

inline std::u16string U16(const std::string& utf8) { return FromUtf8(utf8); }

}  // namespace orvel::test
