#pragma once
// Progress reporting. Each run's progress object (in its RunContext) keeps the 832-byte
// progress-parameters record and dispatches each report to a sink: a progress line on a terminal, JSON lines for
// front ends, or nothing. Without a suite controller, notification codes go to the sink only.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// Notification codes of each kind of report.
enum class ProgressKind : uint16_t {
  Show = 6100,
  Memory = 6101,
  TimeToGo = 6102,
  ThisPercent = 6104,
  OverallPercent = 6105,
  LongMessage = 6106,
  Hide = 6107,
  RunningWords = 6108,
  ClearAll = 6112,
  ShortMessage = 6113,
  Error = 1,       // shown as a warning; processing continues
  FatalError = 2,  // shown, then the operation ends
};

// The progress-parameters record (832 bytes when stored).
struct ProgressParams {
  static constexpr size_t kSize = 832;
  static constexpr size_t kMessageUnits = 201;  // 200 characters and a terminator
  int32_t this_percent = 0;     // offset 4
  int32_t overall_percent = 0;  // 8
  int32_t centre_x = 0;         // 12
  int32_t centre_y = 0;         // 16
  int32_t running_words = 0;    // 24
  std::u16string short_message; // 28
  std::u16string long_message;  // 430
  std::vector<uint8_t> ToBytes() const;
};

// Where reports go. The command line supplies one; the library default drops them.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void Report(ProgressKind kind, const ProgressParams& params) = 0;
};

// The suite controller link: posts notification codes. Default: no controller, nothing posted.
class ControllerLink {
 public:
  virtual ~ControllerLink() = default;
  // Returns whether a message was posted.
  virtual bool PostCode(uint16_t code) = 0;
};

class TProgressClass {
 public:
  TProgressClass();
  ~TProgressClass();

  void SetSink(std::shared_ptr<ProgressSink> sink);
  void SetController(std::shared_ptr<ControllerLink> link);
  // Called around each report (the run's yield), and with each error shown (the run's messages).
  void SetYield(std::function<void()> yield);
  void SetMessageOut(std::function<void(std::string_view)> out);

  void ClearAllAndShow(int32_t centre_x = 0, int32_t centre_y = 0, uint8_t at_shell_or_tool = 1);
  void ClearBarsOnly();
  void ProgressShortMessage(std::u16string_view text);
  void ProgressShortMessage(std::string_view utf8);
  void ProgressLongMessage(std::u16string_view text);
  void ProgressLongMessage(std::string_view utf8);
  void ProgressShortMessageOutOf(std::u16string_view text, int64_t position, int64_t out_of);
  bool ThisPercent(int32_t value);
  bool OverallPercent(int32_t value);
  void RunningWords(int32_t value);
  // Progress over items of different sizes (texts by their bytes): the overall percent moves by
  // each item's share of `total`, not by the number of items. StartItem sets this percent to 0
  // and the overall percent to what the items before have done.
  void StartItem(int64_t done_before, int64_t item_size, int64_t total);
  // This item's percent; the overall percent follows by the item's share (after StartItem).
  void ItemPercent(int32_t value);
  void Memory();
  void ShowWhere(uint8_t at_shell_or_tool);
  void ShowTimeToGo();
  void Hide();
  void ShowError(std::string_view message);
  void FatalError(std::string_view message);  // throws orvel::Error after reporting
  // Around questions: Pause remembers where progress is shown, reports hide and hides;
  // Resume shows it again where it was.
  void Pause();
  void Resume();

  bool hidden() const { return hidden_; }
  const ProgressParams& params() const { return params_; }
  uint8_t AtShellOrTool() const { return at_shell_or_tool_; }

 private:
  void Dispatch(ProgressKind kind);
  ProgressParams params_;
  bool hidden_ = false;
  uint8_t at_shell_or_tool_ = 1;
  uint8_t paused_at_ = 1;
  int64_t item_before_ = 0, item_size_ = 0, items_total_ = 0;  // the item StartItem began
  std::shared_ptr<ProgressSink> sink_;
  std::shared_ptr<ControllerLink> controller_;
  std::function<void()> yield_;
  std::function<void(std::string_view)> message_out_;
};

}  // namespace orvel
