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

}  // namespace orvel::testing_index
