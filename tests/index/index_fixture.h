#pragma once
// A temporary folder and a tiny index built straight through the handler: texts are split at
// spaces; a word ending in '.' carries a sentence end, one ending in '/' a paragraph end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "index/index_handler.h"
#include "platform/runtime.h"

namespace orvel::testing_index {

namespace fs = std::filesystem;

class SmallIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvel-ix-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
  }
  std::string Base(const std::string& name = "ix") const { return (dir_ / name).string(); }

  // Builds the index at Base(name) and opens it for reading.
  std::unique_ptr<TIndexHandler> Build(const std::vector<std::string>& texts, const std::string& name = "ix") {
    {
      TIndexHandler h(Base(name), TIndexFileOpeningMode::create);
      EXPECT_TRUE(h.LoadedTheFiles());
      EXPECT_TRUE(h.ReadyToStartComputing());
      int64_t running = 0;
      int32_t file = 0;
      TOVStatsList stats;
      for (const auto& t : texts) {
        ++file;
        h.SetRunningWordsAtFileStart(running);
        size_t at = 0;
        while (at < t.size()) {
          size_t sp = t.find(' ', at);
          if (sp == std::string::npos) sp = t.size();
          std::string w = t.substr(at, sp - at);
          uint8_t feature = 0;
          if (!w.empty() && w.back() == '.') {
            w.pop_back();
            feature = text_feature::kSentenceEnd;
          } else if (!w.empty() && w.back() == '/') {
            w.pop_back();
            feature = text_feature::kParagraphEnd;
          }
          if (!w.empty()) {
            ++running;
            h.HandleAWord(std::u16string(w.begin(), w.end()), feature, running, static_cast<int64_t>(at), file);
          }
          at = sp + 1;
        }
        h.EndOfText(file, {});
        TOne_text_stats_rec r;
        r.text_number = file;
        r.file_name = u"/t/text" + std::u16string(1, static_cast<char16_t>(u'0' + file)) + u".txt";
        r.file_size = t.size();
        stats.AddFormatted(r);
      }
      h.ProcessAfterWordHandling({"built"}, stats, TTextsett_rec32{});
    }
    auto h = std::make_unique<TIndexHandler>(Base(name), TIndexFileOpeningMode::read);
    EXPECT_TRUE(h->LoadedTheFiles());
    return h;
  }

  fs::path dir_;
};

// Texts of words drawn from a small vocabulary (a fixed sequence), so that many sequences recur
// within and across texts; every seventh word ends a sentence.
inline std::vector<std::string> DrawnTexts(size_t texts, size_t words, uint32_t seed) {
  static const char* const kWords[] = {"a", "b", "c", "d", "e", "f", "g", "the", "of"};
  std::vector<std::string> out;
  uint32_t x = seed;
  for (size_t t = 0; t < texts; ++t) {
    std::string text;
    for (size_t k = 0; k < words; ++k) {
      x = x * 1103515245u + 12345u;
      // Skewed: "the" and "of" (the last two) are far more frequent than the rest.
      const uint32_t r = (x >> 16) % 16;
      text += kWords[r < 7 ? r : 7 + r % 2];
      if (k % 7 == 6) text += '.';
      text += ' ';
    }
    out.push_back(text);
  }
  return out;
}

}  // namespace orvel::testing_index
