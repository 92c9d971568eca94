// A run's progress object: keeps the progress-parameters record and hands each report to
// the sink (and, when progress is shown at the controller, posts its code to the controller).
#include "shell/progress.h"

#include <algorithm>
#include <limits>

#include "platform/binary_stream.h"
#include "platform/errors.h"
#include "platform/locale.h"

namespace orvel {

namespace {

constexpr size_t kMessageChars = ProgressParams::kMessageUnits - 1;

// Keeps at most 200 units, never ending on the first half of a surrogate pair.
std::u16string CutMessage(std::u16string_view text) {
  size_t n = std::min(text.size(), kMessageChars);
  if (n < text.size() && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  return std::u16string(text.substr(0, n));
}

}  // namespace

std::vector<uint8_t> ProgressParams::ToBytes() const {
  ByteWriter w;
  w.Put<int32_t>(0);  // reserved
  w.Put<int32_t>(this_percent);
  w.Put<int32_t>(overall_percent);
  w.Put<int32_t>(centre_x);
  w.Put<int32_t>(centre_y);
  w.Put<int32_t>(0);  // reserved
  w.Put<int32_t>(running_words);
  w.PutFixedU16(short_message, kMessageUnits);
  w.PutFixedU16(long_message, kMessageUnits);
  return w.Take();
}

TProgressClass::TProgressClass() = default;
TProgressClass::~TProgressClass() = default;

void TProgressClass::SetSink(std::shared_ptr<ProgressSink> sink) { sink_ = std::move(sink); }
void TProgressClass::SetController(std::shared_ptr<ControllerLink> link) { controller_ = std::move(link); }

void TProgressClass::SetYield(std::function<void()> yield) { yield_ = std::move(yield); }
void TProgressClass::SetMessageOut(std::function<void(std::string_view)> out) { message_out_ = std::move(out); }

void TProgressClass::Dispatch(ProgressKind kind) {
  if (yield_) yield_();
  if (hidden_) return;
  if (sink_) sink_->Report(kind, params_);
  // The controller's window shows progress only when progress was sent there.
  if (at_shell_or_tool_ == 0 && controller_ && kind != ProgressKind::Error && kind != ProgressKind::FatalError) {
    controller_->PostCode(static_cast<uint16_t>(kind));
  }
  if (yield_) yield_();
}

void TProgressClass::ClearAllAndShow(int32_t centre_x, int32_t centre_y, uint8_t at_shell_or_tool) {
  at_shell_or_tool_ = at_shell_or_tool;
  ShowWhere(at_shell_or_tool);
  params_ = ProgressParams{};
  params_.centre_x = centre_x;
  params_.centre_y = centre_y;
  Dispatch(ProgressKind::ClearAll);
}

void TProgressClass::ClearBarsOnly() {
  ThisPercent(0);
  OverallPercent(0);
}

void TProgressClass::ProgressShortMessage(std::u16string_view text) {
  params_.short_message = CutMessage(text);
  Dispatch(ProgressKind::ShortMessage);
}

void TProgressClass::ProgressShortMessage(std::string_view utf8) { ProgressShortMessage(DecodeUtf8(utf8)); }

void TProgressClass::ProgressLongMessage(std::u16string_view text) {
  params_.long_message = CutMessage(text);
  Dispatch(ProgressKind::LongMessage);
}

void TProgressClass::ProgressLongMessage(std::string_view utf8) { ProgressLongMessage(DecodeUtf8(utf8)); }

void TProgressClass::ProgressShortMessageOutOf(std::u16string_view text, int64_t position, int64_t out_of) {
  ProgressShortMessage(text);
  if (out_of > 0) {
    // 64-bit arithmetic: position * 100 overflows 32 bits on big corpora.
    int64_t percent = position / out_of * 100 + (position % out_of) * 100 / out_of;
    percent = std::clamp<int64_t>(percent, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    ThisPercent(static_cast<int32_t>(percent));
  }
}

bool TProgressClass::ThisPercent(int32_t value) {
  if (value == params_.this_percent) return false;
  params_.this_percent = value;
  Dispatch(ProgressKind::ThisPercent);
  return true;
}

bool TProgressClass::OverallPercent(int32_t value) {
  if (value == params_.overall_percent) return false;
  params_.overall_percent = value;
  Dispatch(ProgressKind::OverallPercent);
  return true;
}

namespace {
// `part` of `total` in whole percent, 0 to 100.
int32_t Share(int64_t part, int64_t total) {
  if (total <= 0) return 0;
  part = std::clamp<int64_t>(part, 0, total);
  // In 128 bits, so that part * 100 never overflows, whatever the sizes.
  __extension__ using Wide = __int128;
  return static_cast<int32_t>(static_cast<Wide>(part) * 100 / total);
}
}  // namespace

void TProgressClass::StartItem(int64_t done_before, int64_t item_size, int64_t total) {
  item_before_ = std::max<int64_t>(0, done_before);
  item_size_ = std::max<int64_t>(0, item_size);
  items_total_ = std::max<int64_t>(0, total);
  ThisPercent(0);
  OverallPercent(Share(item_before_, items_total_));
}

void TProgressClass::ItemPercent(int32_t value) {
  value = std::clamp(value, 0, 100);
  ThisPercent(value);
  if (items_total_ > 0) {
    OverallPercent(Share(item_before_ + item_size_ / 100 * value + item_size_ % 100 * value / 100, items_total_));
  }
}

void TProgressClass::RunningWords(int32_t value) {
  params_.running_words = value;
  Dispatch(ProgressKind::RunningWords);
}

void TProgressClass::Memory() { Dispatch(ProgressKind::Memory); }

void TProgressClass::ShowWhere(uint8_t at_shell_or_tool) {
  at_shell_or_tool_ = at_shell_or_tool;
  hidden_ = false;
  Dispatch(ProgressKind::Show);
}

void TProgressClass::ShowTimeToGo() {
  hidden_ = false;
  Dispatch(ProgressKind::TimeToGo);
}

void TProgressClass::Hide() {
  ClearBarsOnly();
  Dispatch(ProgressKind::Hide);
  hidden_ = true;
}

void TProgressClass::ShowError(std::string_view message) {
  params_.long_message = CutMessage(DecodeUtf8(message));
  // An error is never lost: it reaches the user even while progress is hidden, and in full.
  if (message_out_) message_out_(message);
  Dispatch(ProgressKind::Error);
}

void TProgressClass::FatalError(std::string_view message) {
  params_.long_message = CutMessage(DecodeUtf8(message));
  Dispatch(ProgressKind::FatalError);
  // The library never ends the process: the caller's error handling reports this.
  throw Error(std::string(message));
}

void TProgressClass::Pause() {
  paused_at_ = at_shell_or_tool_;
  Dispatch(ProgressKind::Hide);
  hidden_ = true;
}

void TProgressClass::Resume() { ShowWhere(paused_at_); }

}  // namespace orvel
