#include "ovm/base_list.h"

#include <utility>

namespace orvel {

size_t TOVBaseListObject::MainWordLength() const {
  return MainWordPrefix().size() + MainWordOnly().size() + MainWordSuffix().size();
}

void TOVBaseListObject::Join(std::unique_ptr<TOVBaseListObject> form) {
  if (form) joined_.push_back(std::move(form));
}

std::vector<std::unique_ptr<TOVBaseListObject>> TOVBaseListObject::UnJoinAll() {
  return std::exchange(joined_, {});
}

int64_t TOVBaseListObject::JoinedTotal() const {
  int64_t total = 0;
  for (const auto& f : joined_) total += f->MainWordFrequency();
  return total;
}

void TOVBaseDataClass::SetSortSettingsToDefault(bool /*clearing*/) {
  stages_ = {};
  stages_[0] = TSortStage{0, 1, true};
}

}  // namespace orvel
