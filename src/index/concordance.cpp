#include "index/concordance.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <numeric>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/word_segmenter.h"
#include "platform/runtime.h"
#include "text/format_detect.h"

namespace orvel {

namespace fs = std::filesystem;

// A text opened once: its format from the first bytes; windows around positions are read when
// needed, so a long text is never held whole.
struct TConcordance::Source {
  bool usable = false;
  std::string path;
  uint64_t size = 0;
  FileTypeAnswer format;
  // Bytes [from, to) of the text (fewer at its end). Opened for each read, so that any number of
  // texts can be shown without holding a descriptor each.
  std::vector<uint8_t> Read(uint64_t from, uint64_t to) const {
    to = std::min(to, size);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::vector<uint8_t> b(to > from ? to - from : 0);
    size_t got = 0;
    while (got < b.size()) {
      const ssize_t n = ::pread(fd, b.data() + got, b.size() - got, static_cast<off_t>(from + got));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ::close(fd);
    b.resize(got);
    return b;
  }
};

namespace {

bool IsWordChar(char16_t c) { return (KindOfCodePoint(c) & (kind::C1_ALPHA | kind::C1_DIGIT)) != 0; }
// A word may begin or end between two characters when one of them is no word character, or
// belongs to a script written without spaces, whose words the reading cut with a dictionary.
bool WordEdge(char16_t a, char16_t b) {
  return !IsWordChar(a) || !IsWordChar(b) || UnspacedClassOfUnit(a) != UnspacedClass::none ||
         UnspacedClassOfUnit(b) != UnspacedClass::none;
}

template <typename SourceT>
std::u16string Decode(const SourceT& s, size_t from, size_t to, uint16_t codepage) {
  if (s.format.format == TOVFileFormat::utf16le || s.format.format == TOVFileFormat::utf16be) {
    if (from >= s.format.bom_length && (from - s.format.bom_length) % 2 != 0) ++from;
  }
  const std::vector<uint8_t> bytes = s.Read(from, to);
  const auto* p = bytes.data();
  to = bytes.size();
  from = 0;
  if (to == 0) return {};
  switch (s.format.format) {
    case TOVFileFormat::utf16le:
    case TOVFileFormat::utf16be: {
      std::u16string out;
      const bool be = s.format.format == TOVFileFormat::utf16be;
      for (size_t i = from; i + 1 < to; i += 2) {
        out.push_back(static_cast<char16_t>(be ? (p[i] << 8 | p[i + 1]) : (p[i] | p[i + 1] << 8)));
      }
      return out;
    }
    case TOVFileFormat::utf8:
    case TOVFileFormat::plain8: {
      while (from < to && (p[from] & 0xC0) == 0x80) ++from;  // not in the middle of a character
      return DecodeUtf8(std::string_view(reinterpret_cast<const char*>(p + from), to - from));
    }
    default:
      return DecodeCodePage(std::string_view(reinterpret_cast<const char*>(p + from), to - from), codepage);
  }
}

std::u16string Flat(std::u16string s) {
  for (auto& c : s)
    if (c == u'\n' || c == u'\r' || c == u'\t' || c == 0) c = u' ';
  return s;
}

std::u16string LastChars(std::u16string_view s, size_t n) {
  size_t at = s.size();
  size_t got = 0;
  while (at > 0 && got < n) {
    --at;
    if ((s[at] & 0xFC00) != 0xDC00) ++got;
  }
  return std::u16string(s.substr(at));
}

std::u16string FirstChars(std::u16string_view s, size_t n) {
  size_t at = 0, got = 0;
  while (at < s.size() && got < n) {
    ++at;
    if (at < s.size() && (s[at] & 0xFC00) == 0xDC00) ++at;
    ++got;
  }
  return std::u16string(s.substr(0, at));
}

}  // namespace

std::optional<TConcordSortKey> ConcordSortKeyFromName(std::string_view name) {
  static const char* const kNames[] = {"L3", "L2", "L1", "R1", "R2", "R3"};
  std::string up(name);
  for (auto& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (int k = 0; k < 6; ++k) {
    if (up == kNames[k]) return static_cast<TConcordSortKey>(k);
  }
  return std::nullopt;
}

std::string IndexTextName(const TIndexHandler& index, int32_t file_number) {
  const size_t k = static_cast<size_t>(std::max(0, file_number - 1));
  return k < index.Stats().Count() ? ToUtf8(index.Stats().FullName(k)) : fmt::format("text {}", file_number);
}

TConcordance::TConcordance(TIndexHandler& index, std::u16string_view query)
    : index_(index), lcid_(index.TextSettings().lcid), codepage_(index.TextSettings().ansi_codepage) {
  words_ = TIndexHandler::PhraseWords(query);
  if (words_.empty()) throw SettingError("give a word or phrase to look up");
  for (auto& w : words_) {
    if (index_.WordNumberFromWord(w) < 0) {
      const std::u16string up = UpperCased(w, lcid_);
      if (index_.WordNumberFromWord(up) >= 0) w = up;
    }
    if (!phrase_.empty()) phrase_.push_back(u' ');
    phrase_ += w;
  }
  hits_ = index_.AllContextsOf(phrase_);
  order_.resize(hits_.size());
  std::iota(order_.begin(), order_.end(), size_t{0});
  sources_.resize(index_.Stats().Count());
  tried_.assign(sources_.size(), false);
}

TConcordance::~TConcordance() = default;

const std::string& TConcordance::KeyOf(size_t hit, int key) {
  auto& keys = keys_[static_cast<size_t>(key)];
  if (keys.empty() && !hits_.empty()) {
    // The tokens around the node within its text, turned into collation keys once for all hits.
    keys.resize(hits_.size());
    Collator coll(lcid_, false);
    const int64_t off = key < 3 ? -(3 - key) : static_cast<int64_t>(words_.size()) - 1 + (key - 2);
    for (size_t h = 0; h < hits_.size(); ++h) {
      const int64_t i = hits_[h].token_place + off;
      if (i < 0 || i >= index_.TotalTokensInIndex()) continue;
      const auto r = index_.IndexTokenRecFromN(i);
      if (r.file_number != hits_[h].text + 1) continue;
      if (const auto w = index_.WordFromWordType(r.Type())) keys[h] = coll.SortKey(*w);
    }
  }
  return keys[hit];
}

void TConcordance::Sort(std::span<const TConcordSortKey> keys) {
  std::iota(order_.begin(), order_.end(), size_t{0});
  if (keys.empty() || hits_.empty()) return;
  for (TConcordSortKey k : keys) KeyOf(0, static_cast<int>(k));
  std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) {
    for (TConcordSortKey k : keys) {
      const auto& ka = keys_[static_cast<size_t>(k)];
      const int c = ka[a].compare(ka[b]);
      if (c != 0) return c < 0;
    }
    return false;
  });
}

void TConcordance::NameOnce(int32_t text, const std::string& why) {
  if (named_.insert(text).second) {
    ReportMessage(fmt::format("{}: {}; its lines are left out", IndexTextName(index_, text + 1), why));
  }
}

const TConcordance::Source* TConcordance::SourceOf(int32_t text) {
  const size_t k = static_cast<size_t>(text);
  if (text < 0 || k >= sources_.size()) return nullptr;
  if (!tried_[k]) {
    tried_[k] = true;
    sources_[k] = std::make_unique<Source>();
    const std::string name = ToUtf8(index_.Stats().FullName(k));
    std::error_code ec;
    const auto size = fs::file_size(name, ec);
    if (ec) {
      NameOnce(text, "the text is gone or cannot be read since indexing");
    } else if (size != index_.Stats().Entry(k).Data().file_size) {
      NameOnce(text, "the text has changed since indexing");
    } else {
      Source& st = *sources_[k];
      st.path = name;
      st.size = size;
      const auto first = st.Read(0, 65536);
      if (first.empty() && size > 0) {
        NameOnce(text, "the text cannot be read");
      } else {
        st.format = FileBufferType(first);
        st.usable = true;
      }
    }
  }
  return sources_[k] && sources_[k]->usable ? sources_[k].get() : nullptr;
}

std::optional<TConcordanceLine> TConcordance::Line(size_t i, size_t width) {
  const TJumpTo& h = Hit(i);
  const Source* s = SourceOf(h.text);
  if (s == nullptr) return std::nullopt;
  // Positions are exact in UTF-8 and ASCII texts; in others (line ends the reader joins, UTF-16
  // with a byte-order mark) they are estimates within their chunk. Look for the node around the
  // position, nearest first, in a wider window when the narrow one does not hold it.
  const size_t pos = static_cast<size_t>(std::max<int64_t>(0, h.byte_position));
  const std::u16string first = UpperCased(words_[0], lcid_);
  std::u16string before, all, upper;
  size_t best = std::u16string::npos;
  for (const size_t slack : {4 * width + 512, 8 * width + 32768}) {
    const size_t from = pos > slack ? pos - slack : 0;
    before = Flat(Decode(*s, from, pos, codepage_));
    all = before + Flat(Decode(*s, pos, pos + slack, codepage_));
    upper = UpperCased(all, lcid_);
    size_t best_distance = SIZE_MAX;
    for (size_t at = upper.find(first); at != std::u16string::npos; at = upper.find(first, at + 1)) {
      const bool starts = at == 0 || WordEdge(upper[at - 1], upper[at]);
      const size_t e = at + first.size();
      const bool ends = e >= upper.size() || WordEdge(upper[e - 1], upper[e]);
      if (!starts || !ends) continue;
      const size_t d = at > before.size() ? at - before.size() : before.size() - at;
      if (d < best_distance) {
        best_distance = d;
        best = at;
      }
    }
    if (best != std::u16string::npos) break;
  }
  if (best == std::u16string::npos) {
    NameOnce(h.text, "the word is no longer where the index has it (the text has changed)");
    return std::nullopt;
  }
  // The node runs to the end of the phrase's last word.
  size_t end = best + first.size();
  for (size_t k = 1; k < words_.size(); ++k) {
    const std::u16string w = UpperCased(words_[k], lcid_);
    const size_t at = upper.find(w, end);
    if (at == std::u16string::npos || at - end > 200) break;
    end = at + w.size();
  }
  TConcordanceLine line;
  line.text = h.text;
  line.position = h.byte_position;
  line.token = h.token_place;
  line.left = LastChars(std::u16string_view(all).substr(0, best), width);
  line.node = all.substr(best, end - best);
  line.right = FirstChars(std::u16string_view(all).substr(end), width);
  return line;
}

}  // namespace orvel
