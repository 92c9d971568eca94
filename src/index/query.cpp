/*
 * Compiles a search query over an index's lexicon and finds its hits in token order. A query is
 * either the bracketed query language (quoted words, [attr=...] tests, groups, "|" choices,
 * bounded repetitions and an optional within clause) or a plain phrase. Both become a tree of
 * Nodes over Conds, and each leaf Cond is resolved while parsing into a bitset of the type numbers
 * that can meet it. Prepare folds those bitsets up the condition tree, writes the node tree out as
 * a small automaton of States with precomputed branch closures, and picks an anchor condition.
 * Walk runs the automaton from candidate start tokens, searching near the anchor's occurrences
 * when they are rare, and reports each start with its longest hit.
 */
#include "index/query.h"

#include <unicode/uregex.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <queue>
#include <utility>

#include <fmt/format.h>

#include "index/index_handler.h"
#include "platform/locale.h"
#include "platform/parallel.h"
#include "platform/word_pattern.h"
#include "platform/word_segmenter.h"

namespace orvel {

namespace {

// Bounds that keep a query's work and memory small whatever is typed.
constexpr int64_t kMaxRepeat = 100;     // the m of {n,m}
constexpr size_t kMaxStates = 4000;     // token steps of the query once repetitions are written out
constexpr int kMaxDepth = 100;          // brackets and "!" inside one another
constexpr int32_t kRegexTimeLimit = 200;  // steps of ICU's matcher for one word (some milliseconds)
constexpr auto kScanLimit = std::chrono::seconds(20);  // one pattern over the whole lexicon
constexpr int64_t kMaxHitTokens = 1000;  // longest hit

// True for a UTF-16 low surrogate, the second unit of a pair, so that a pair counts as one
// character.
bool IsLow(char16_t c) { return (c & 0xFC00) == 0xDC00; }

// Characters (not units) before unit `at`, plus one.
size_t ColumnOf(std::u16string_view s, size_t at) {
  // Worked example: for u"a😀b" and at = 3, 'a' and the high surrogate add one each and the low
  // surrogate adds none, giving column 3, the column of 'b'.
  size_t col = 1;
  for (size_t i = 0; i < at && i < s.size(); ++i) col += !IsLow(s[i]);
  return col;
}

std::string QueryMessage(std::u16string_view query, size_t column, const std::string& what) {
  // The third line is padded with column - 1 spaces, so the caret sits under the offending
  // character of the echoed query; column is at least 1 as ColumnOf returns it.
  return fmt::format("query: column {}: {}\n  {}\n  {}^", column, what, ToUtf8(query), std::string(column - 1, ' '));
}

// Deleter that closes a compiled ICU pattern when its Regex owner is reset or destroyed.
struct RegexCloser {
  void operator()(URegularExpression* re) const { uregex_close(re); }
};
using Regex = std::unique_ptr<URegularExpression, RegexCloser>;

// One string test: the words (each a wildcard pattern, or plain) or a regular expression, matched
// against the whole string.
struct StringTest {
  std::vector<std::u16string> alternatives;  // wildcard patterns ("\" escapes kept)
  Regex re;

  // A compiled regex takes precedence over the alternatives. uregex_matches needs the whole string
  // to match, not a part of it.
  bool Matches(std::u16string_view s) const {
    if (re) {
      UErrorCode err = U_ZERO_ERROR;
      uregex_setText(re.get(), reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()), &err);
      const bool m = uregex_matches(re.get(), -1, &err) != 0;
      // A time-limit or stack error aborts the query with a SettingError naming the word; any
      // other ICU error only counts as no match.
      if (err == U_REGEX_TIME_OUT || err == U_REGEX_STACK_OVERFLOW)
        throw SettingError("the regular expression takes too long on the word \"" + ToUtf8(s) +
                           "\" (write it without nested repetition)");
      return U_SUCCESS(err) && m;
    }
    for (const auto& a : alternatives)
      if (WordPatternMatches(a, s)) return true;
    return false;
  }
};

enum class Attr { word, lemma, pos };

// A condition on one token.
struct Cond {
  // `any` meets every token and carries no leaf data. `negation` has one kid, while all_of and
  // one_of have any number; kids are indices into Impl::conds.
  enum Kind { any, leaf, negation, all_of, one_of } kind = any;
  std::vector<size_t> kids;
  // A leaf: the attribute, what it is compared with, and how.
  Attr attr = Attr::word;
  bool negated = false;  // "!="
  std::u16string value;  // as typed, for messages
  size_t column = 1;
  // Resolved: every type that can meet the condition; `exact` when the types alone decide.
  std::vector<uint64_t> bits;
  // When false, `bits` holds every type that might meet the condition (a superset) and Eval must
  // look at the token itself. Fold carries this flag up through negation, all_of and one_of.
  bool exact = true;
  StringTest form_test;  // a leaf not exact: the token's letters must pass it
  int64_t freq = 0;      // tokens of the types in `bits`
};

// A piece of the query's structure.
struct Node {
  // Kids are indices into Impl::nodes. A token node names one Cond by `cond`; a repeat has exactly
  // one kid.
  enum Kind { token, sequence, choice, repeat } kind = token;
  size_t cond = 0;
  std::vector<size_t> kids;
  int64_t min = 1, max = 1;  // a repeat
  size_t column = 1;
};

// The query written out as steps: a step that takes a token meeting a condition, a step that
// branches without taking one, and the end.
struct State {
  // A cond of 0 or more is an index into conds: the state takes one token meeting it and moves on
  // to `out`. Branch states use only `branches`.
  int64_t cond = -1;  // -1: a branch; -2: the end
  size_t out = 0;
  std::vector<size_t> branches;
};

// Word index type >> 6, bit type & 63: type 130 is bit 2 of word 2. A type past the bitset's end
// reads as absent instead of indexing out of range.
bool Test(const std::vector<uint64_t>& bits, uint32_t type) {
  const size_t w = type >> 6;
  return w < bits.size() && ((bits[w] >> (type & 63)) & 1) != 0;
}

}  // namespace

QueryError::QueryError(std::u16string_view query, size_t column, const std::string& what)
    : SettingError(QueryMessage(query, column, what)), column_(column) {}

// After spaces and tabs, a leading quote, "[" or "(" selects the query language; input such as
// dog* or big dog is read as a phrase.
bool IsQueryLanguage(std::u16string_view q) {
  size_t i = 0;
  while (i < q.size() && (q[i] == u' ' || q[i] == u'\t')) ++i;
  return i < q.size() && (q[i] == u'"' || q[i] == u'\'' || q[i] == u'[' || q[i] == u'(');
}

struct TQuery::Impl {
  TIndexHandler& index;
  std::u16string text;
  TQueryOptions options;
  uint32_t lcid = 0;
  // Set in Prepare from the index settings; false only when the stored case-folding value is 2.
  bool folded_index = true;  // the lexicon holds words upper-cased
  uint16_t narrow = 1252;    // an 8-bit index's code page
  std::u16string phrase;
  std::vector<std::string> unmatched;
  std::vector<Cond> conds;
  std::vector<Node> nodes;
  size_t root = 0;
  // Feature bits that end a hit; end of text is always in it, and "within s" or "within p" add
  // sentence or paragraph ends.
  uint8_t stop_mask = text_feature::kEndOfText;
  std::vector<State> states;
  size_t start = 0;
  // Each state's closure over branches: the token-taking states reached, and whether the end is.
  std::vector<std::vector<size_t>> reach;
  std::vector<uint8_t> reach_end;
  // MaxLen of the root, at most kMaxHitTokens.
  int64_t max_tokens = 0;
  bool needs_forms = false;
  TTokenFormReader reader;
  // The lexicon as compared: each type's word in Unicode, and upper-cased (made when needed).
  std::vector<std::u16string> decoded, folded;
  bool decoded_ready = false, folded_ready = false;
  // Candidates: the condition every hit holds whose types are rarest, at `anchor_lo` to
  // `anchor_hi` tokens from the hit's start; none: every token whose type may begin a hit.
  int64_t anchor = -1;
  int64_t anchor_lo = 0, anchor_hi = 0;
  // The union of the bits of every condition a hit can begin with; Walk tests it before calling
  // LongestAt.
  std::vector<uint64_t> first_bits;

  Impl(TIndexHandler& ix, std::u16string_view q, const TQueryOptions& o) : index(ix), text(q), options(o) {}

  size_t Types() const { return index.AllTypes().size(); }

  [[noreturn]] void Fail(size_t at, const std::string& what) const { throw QueryError(text, ColumnOf(text, at), what); }

  // --- the lexicon ---
  const std::u16string& Word(uint32_t t) {
    // A Unicode index's words are used as stored. An 8-bit index decodes the whole lexicon on the
    // first call and keeps it, so later calls, including those from two scanning threads, only
    // read.
    if (index.Unicode()) return index.AllTypes()[t].w;
    if (!decoded_ready) {
      decoded_ready = true;
      decoded.resize(Types());
      for (size_t n = 0; n < Types(); ++n) decoded[n] = DecodeUnits8(index.AllTypes()[n].w, narrow);
    }
    return decoded[t];
  }
  const std::u16string& Folded(uint32_t t) {
    // A folding index stores its words upper-cased already, so the plain word serves as the folded
    // one.
    if (folded_index) return Word(t);
    if (!folded_ready) {
      folded_ready = true;
      folded.resize(Types());
      for (size_t n = 0; n < Types(); ++n) folded[n] = UpperCased(Word(static_cast<uint32_t>(n)), lcid);
    }
    return folded[t];
  }
  // The word under which type t's lemma is kept: its group's head, else itself.
  uint32_t LemmaOf(uint32_t t) const {
    // A type in no lemma group is its own lemma.
    const auto g = index.LemmaGroupOf(t);
    return g.empty() ? t : g.front();
  }

  Regex Compile(std::u16string_view pattern, bool fold, size_t at) const {
    UParseError pe{};
    UErrorCode err = U_ZERO_ERROR;
    Regex re(uregex_open(reinterpret_cast<const UChar*>(pattern.data()), static_cast<int32_t>(pattern.size()),
                         fold ? UREGEX_CASE_INSENSITIVE : 0, &pe, &err));
    if (U_FAILURE(err)) {
      // The place ICU names inside the pattern, as a place in the query.
      size_t off = pattern.size();
      // ICU's offset counts within the pattern; only an offset on its first line is mapped,
      // otherwise the error points at the pattern's end. Adding `at`, where the pattern begins in
      // the query, gives the query position.
      if (pe.line <= 1 && pe.offset >= 0) off = std::min(pattern.size(), static_cast<size_t>(pe.offset));
      Fail(at + off, fmt::format("the regular expression cannot be read ({})", u_errorName(err)));
    }
    // A pattern that backtracks without end on some word is stopped, not left to hang a search.
    uregex_setTimeLimit(re.get(), kRegexTimeLimit, &err);
    return re;
  }

  // A leaf's tests: `lexicon` on the words of the lexicon (folded unless the condition is
  // case-sensitive on a case-sensitive index), `form` on the token's own letters when the index
  // folds case and the condition is case-sensitive.
  void Resolve(Cond& c, bool regex, bool literal, bool case_sensitive, size_t at) {
    // One bit per type, rounded up to whole 64-bit words: 130 types take 3 words.
    c.bits.assign((Types() + 63) / 64, 0);
    if (c.attr == Attr::pos) {
      Fail(c.column - 1, "this index keeps no parts of speech (pos)");
    }
    if (c.attr == Attr::lemma && index.LemmaGroups() == 0) {
      Fail(c.column - 1, "this index keeps no lemmas (orvel index lemmas gives it lemma groups)");
    }
    // A case-sensitive word test on an index that keeps words upper-cased cannot tell case apart
    // in the lexicon. The lexicon test then picks candidates and form_test checks each token's own
    // spelling; a by-lemma index never uses this.
    const bool on_form = case_sensitive && folded_index && c.attr == Attr::word && !index.ByLemma();
    // The lexicon is compared folded when the test ignores case, or when the index keeps only
    // upper-cased words, where an unfolded pattern would miss them all.
    const bool fold = !case_sensitive || folded_index;  // the lexicon compared folded
    StringTest lexicon;
    if (regex && !literal) {
      lexicon.re = Compile(c.value, fold, at);
      if (on_form) c.form_test.re = Compile(c.value, false, at);
    } else {
      // With %l the whole value is one alternative; otherwise "|" splits it into several.
      lexicon.alternatives = literal ? std::vector<std::u16string>{c.value} : SplitAlternatives(c.value);
      for (auto& a : lexicon.alternatives) {
        if (a.empty() && !literal) Fail(at, "an empty alternative (two \"|\" in a row, or one at an end)");
        if (literal) {
          // Plain: every wildcard character made plain.
          std::u16string esc;
          for (char16_t ch : a) {
            // Example: with %l the value a*b becomes a\*b, so WordPatternMatches treats the star
            // as a plain character.
            if (ch == u'*' || ch == u'?' || ch == u'\\') esc += u'\\';
            esc += ch;
          }
          a = std::move(esc);
        }
      }
      // form_test takes the alternatives before they are upper-cased, so it compares the case as
      // typed.
      if (on_form) c.form_test.alternatives = lexicon.alternatives;
      if (fold)
        for (auto& a : lexicon.alternatives) a = UpperCased(a, lcid);
    }
    // Plain words on an index that folds case (the usual one) are looked up, not searched for.
    const bool plain = !lexicon.re && fold && folded_index && c.attr == Attr::word &&
                       std::none_of(lexicon.alternatives.begin(), lexicon.alternatives.end(),
                                    [](const std::u16string& a) { return HasWildcards(a); });
    const auto set = [&](uint32_t t) { c.bits[t >> 6] |= uint64_t{1} << (t & 63); };
    if (plain) {
      // Upper-cased as the index keeps its words, else as typed.
      const auto typed = SplitAlternatives(c.value);
      for (size_t k = 0; k < lexicon.alternatives.size(); ++k) {
        // Each alternative is looked up upper-cased first, then as typed (the last typed
        // alternative when there are fewer of them); the first form found sets its type.
        for (const auto& w : {PlainWord(lexicon.alternatives[k]), PlainWord(typed[std::min(k, typed.size() - 1)])}) {
          int64_t n = index.WordNumberFromWord(w);
          // An 8-bit index stores words as code-page bytes, so the word is also tried encoded.
          if (n < 0 && !index.Unicode()) n = index.WordNumberFromWord(EncodeUnits8(w));
          if (n >= 0) {
            set(static_cast<uint32_t>(n));
            break;
          }
        }
      }
    } else {
      // The words the test reads are made before the scan, which may run on two threads.
      if (Types() > 0) fold ? Folded(0) : Word(0);
      std::vector<uint32_t> lemma_of;
      // A lemma test matches each type against its group head's word, so every form of a matching
      // lemma is selected.
      if (c.attr == Attr::lemma) {
        lemma_of.resize(Types());
        for (uint32_t t = 0; t < Types(); ++t) lemma_of[t] = LemmaOf(t);
      }
      // A pattern that is slow on every word is stopped, and so is a scan the run is told to stop.
      const auto began = std::chrono::steady_clock::now();
      std::atomic<bool> stop{false};
      const auto scan = [&](const StringTest& test, uint32_t from, uint32_t to, std::vector<uint64_t>& bits) {
        for (uint32_t t = from; t < to; ++t) {
          // Stop and time checks run every 16 types to keep the loop cheap. A panic state of 2 or
          // more ends the scan quietly, and the check after the scan turns that into an Error.
          if ((t & 15) == 0) {
            if (stop || index.Run().PanicState() >= 2) {
              stop = true;
              return;
            }
            if (std::chrono::steady_clock::now() - began > kScanLimit) {
              stop = true;
              throw SettingError("the pattern takes too long over the words of the index (write it without nested "
                                 "repetition)");
            }
          }
          if (!index.Loaded(t)) continue;
          const uint32_t w = lemma_of.empty() ? t : lemma_of[t];
          if (test.Matches(fold ? Folded(w) : Word(w))) bits[t >> 6] |= uint64_t{1} << (t & 63);
        }
      };
      const auto n = static_cast<uint32_t>(Types());
      // Lexicons under 50000 types are scanned on this thread alone.
      if (n < 50000) {
        scan(lexicon, 0, n, c.bits);
      } else {
        // A large lexicon in two halves at once (split on a 64-type boundary: no shared word of
        // bits); each half with its own copy of the regular expression.
        const uint32_t half = (n / 2) & ~uint32_t{63};
        StringTest second;
        second.alternatives = lexicon.alternatives;
        if (lexicon.re) {
          UErrorCode err = U_ZERO_ERROR;
          // An ICU pattern object is not to be used by two threads at once; uregex_clone gives the
          // second half its own matcher, with the same time limit.
          second.re.reset(uregex_clone(lexicon.re.get(), &err));
          uregex_setTimeLimit(second.re.get(), kRegexTimeLimit, &err);
          if (U_FAILURE(err)) throw Error(std::string("cannot copy a regular expression: ") + u_errorName(err));
        }
        // A half that fails stops the other at its next look.
        const auto guarded = [&](const StringTest& test, uint32_t from, uint32_t to) {
          try {
            scan(test, from, to, c.bits);
          } catch (...) {
            stop = true;
            throw;
          }
        };
        RunBoth([&] { guarded(lexicon, 0, half); }, [&] { guarded(second, half, n); });
      }
      // Reached with `stop` set only when a panic stop ended the scan, since a failing half
      // rethrows.
      if (stop) throw Error("stopped while matching the pattern against the words of the index");
    }
    if (index.ByLemma() && c.attr == Attr::word) {
      // By lemma a word stands for every form of its group.
      const std::vector<uint64_t> own = c.bits;
      for (uint32_t t = 0; t < Types(); ++t)
        if (Test(own, t))
          for (uint32_t m : index.LemmaGroupOf(t)) set(m);
    }
    // `exact` is false only when a form test is pending; the lexicon bits are then candidates.
    c.exact = !on_form;
    needs_forms = needs_forms || on_form;
  }

  std::u16string EncodeUnits8(const std::u16string& w) const {
    // An 8-bit index keeps its words as bytes of the language's code page, one unit each.
    const std::string bytes = EncodeCodePage(w, narrow);
    std::u16string out;
    for (unsigned char b : bytes) out.push_back(b);
    return out;
  }

  // --- the query language ---
  size_t pos = 0;

  // Spaces, tabs and line breaks are skipped before each token of the grammar; At and Take call
  // this, so their callers need not.
  void Blanks() {
    while (pos < text.size() && (text[pos] == u' ' || text[pos] == u'\t' || text[pos] == u'\n' || text[pos] == u'\r'))
      ++pos;
  }
  bool At(char16_t c) {
    Blanks();
    return pos < text.size() && text[pos] == c;
  }
  bool Take(char16_t c) {
    if (!At(c)) return false;
    ++pos;
    return true;
  }
  // Reads a run of ASCII letters and underscores, possibly empty; used for attributes, "within"
  // and its unit.
  std::u16string Name() {
    Blanks();
    const size_t from = pos;
    while (pos < text.size() && ((text[pos] >= u'a' && text[pos] <= u'z') || (text[pos] >= u'A' && text[pos] <= u'Z') ||
                                 text[pos] == u'_'))
      ++pos;
    return text.substr(from, pos - from);
  }
  int64_t Number() {
    Blanks();
    const size_t from = pos;
    int64_t n = 0;
    while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
      // The value is capped at 1000000 while it is read, so a long run of digits cannot overflow;
      // Item then refuses anything above kMaxRepeat.
      n = std::min<int64_t>(n * 10 + (text[pos] - u'0'), 1000000);
      ++pos;
    }
    if (pos == from) Fail(pos, "a number is expected here");
    return n;
  }

  // A quoted value and its flags; `at` is set to where its text begins.
  std::u16string Quoted(size_t& at, bool& case_sensitive, bool& literal) {
    Blanks();
    if (pos >= text.size() || (text[pos] != u'"' && text[pos] != u'\'')) Fail(pos, "a quoted value (\"...\") is expected here");
    const char16_t quote = text[pos];
    const size_t open = pos++;
    at = pos;
    std::u16string v;
    for (;;) {
      if (pos >= text.size()) Fail(open, "this quote is never closed");
      const char16_t c = text[pos];
      // Backslash and the quote give the quote itself. Any other backslash pair is kept with both
      // characters, so the wildcard or regex reader still sees its escape.
      if (c == u'\\' && pos + 1 < text.size() && text[pos + 1] == quote) {
        v += quote;  // an escaped quote stands for itself (in a regular expression too)
        pos += 2;
        continue;
      }
      if (c == u'\\' && pos + 1 < text.size()) {
        v += text.substr(pos, 2);
        pos += 2;
        continue;
      }
      if (c == quote) {
        ++pos;
        break;
      }
      v += c;
      ++pos;
    }
    // Flags start from the options' case sensitivity. "%c" and "%l" may be combined as "%cl"; any
    // other lower-case letter fails.
    case_sensitive = options.case_sensitive;
    literal = false;
    if (pos < text.size() && text[pos] == u'%') {
      const size_t flags = pos++;
      if (pos >= text.size() || !((text[pos] >= u'a' && text[pos] <= u'z'))) Fail(flags, "\"%\" takes the flags c (case-sensitive) or l (plain text)");
      while (pos < text.size() && text[pos] >= u'a' && text[pos] <= u'z') {
        if (text[pos] == u'c') case_sensitive = true;
        else if (text[pos] == u'l') literal = true;
        else Fail(pos, "unknown flag: %c means case-sensitive and %l plain text (no regular expression)");
        ++pos;
      }
    }
    return v;
  }

  size_t NewCond(Cond c) {
    conds.push_back(std::move(c));
    return conds.size() - 1;
  }
  size_t NewNode(Node n) {
    nodes.push_back(std::move(n));
    return nodes.size() - 1;
  }

  // test := attr ("=" | "!=") quoted | "(" or ")" | "!" test
  int depth = 0;
  // Each CondUnary or Item nesting raises `depth` and the destructor lowers it again, also when
  // Fail throws, so recursion stays within kMaxDepth.
  struct Deeper {
    Impl& q;
    explicit Deeper(Impl& i) : q(i) {
      if (++q.depth > kMaxDepth) q.Fail(q.pos, fmt::format("brackets and \"!\" go at most {} deep", kMaxDepth));
    }
    ~Deeper() { --q.depth; }
  };

  size_t CondUnary() {
    const Deeper deeper(*this);
    Blanks();
    // "!" negates the whole test that follows, which may itself be a bracket or another "!".
    if (Take(u'!')) {
      Cond c;
      c.kind = Cond::negation;
      c.kids.push_back(CondUnary());
      return NewCond(std::move(c));
    }
    if (Take(u'(')) {
      const size_t c = CondOr();
      if (!Take(u')')) Fail(pos, "\")\" is expected to close the bracket");
      return c;
    }
    const size_t at = pos;
    const std::u16string name = Name();
    Cond c;
    c.kind = Cond::leaf;
    c.column = ColumnOf(text, at);
    if (name == u"word") c.attr = Attr::word;
    else if (name == u"lemma") c.attr = Attr::lemma;
    else if (name == u"pos" || name == u"tag") c.attr = Attr::pos;
    else if (name.empty()) Fail(at, "a condition such as word=\"...\" is expected here");
    else Fail(at, fmt::format("unknown attribute \"{}\": word, lemma or pos", ToUtf8(name)));
    Blanks();
    if (Take(u'!')) {
      if (!Take(u'=')) Fail(pos, "\"!=\" or \"=\" is expected here");
      c.negated = true;
    } else if (!Take(u'=')) {
      Fail(pos, "\"=\" or \"!=\" is expected after the attribute");
    }
    size_t vat = 0;
    bool cs = false, literal = false;
    c.value = Quoted(vat, cs, literal);
    // Resolve runs while parsing, so a bad regular expression or an index without lemmas fails
    // with this value's column before the rest of the query is read.
    Resolve(c, true, literal, cs, vat);
    const bool negated = c.negated;
    size_t leaf = NewCond(std::move(c));
    // "!=" becomes a plain leaf under a negation, so Fold and Eval handle a single kind of
    // negation; the leaf's own flag is cleared.
    if (negated) {
      conds[leaf].negated = false;
      Cond n;
      n.kind = Cond::negation;
      n.kids.push_back(leaf);
      leaf = NewCond(std::move(n));
    }
    return leaf;
  }
  // "&" binds tighter than "|": a & b | c reads as (a & b) | c, because CondOr gathers CondAnd
  // results.
  size_t CondAnd() {
    size_t first = CondUnary();
    if (!At(u'&')) return first;
    Cond c;
    c.kind = Cond::all_of;
    c.kids.push_back(first);
    while (Take(u'&')) c.kids.push_back(CondUnary());
    return NewCond(std::move(c));
  }
  size_t CondOr() {
    size_t first = CondAnd();
    if (!At(u'|')) return first;
    Cond c;
    c.kind = Cond::one_of;
    c.kids.push_back(first);
    while (Take(u'|')) c.kids.push_back(CondAnd());
    return NewCond(std::move(c));
  }

  // item := atom quantifier?
  size_t Item() {
    const Deeper deeper(*this);
    Blanks();
    const size_t at = pos;
    size_t atom;
    // A quoted value outside brackets is a word test on one token, the same as [word="..."].
    if (At(u'"') || At(u'\'')) {
      Cond c;
      c.kind = Cond::leaf;
      c.column = ColumnOf(text, pos);
      size_t vat = 0;
      bool cs = false, literal = false;
      c.value = Quoted(vat, cs, literal);
      Resolve(c, true, literal, cs, vat);
      Node n;
      n.cond = NewCond(std::move(c));
      n.column = ColumnOf(text, at);
      atom = NewNode(std::move(n));
    } else if (Take(u'[')) {
      Node n;
      n.column = ColumnOf(text, at);
      if (At(u']')) {
        // "[]" gives an `any` condition, which Fold fills with every type.
        n.cond = NewCond(Cond{});  // any token
      } else {
        n.cond = CondOr();
      }
      if (!Take(u']')) Fail(pos, "\"]\" is expected to close the token condition begun at column " + std::to_string(n.column));
      atom = NewNode(std::move(n));
    } else if (Take(u'(')) {
      atom = Choice();
      if (!Take(u')')) Fail(pos, "\")\" is expected to close the group begun at column " + std::to_string(ColumnOf(text, at)));
    } else if (pos >= text.size()) {
      Fail(pos, "the query ends where a token (\"...\", [...] or (...)) is expected");
    } else {
      Fail(pos, "a token (\"...\", [...] or (...)) is expected here");
    }
    Blanks();
    const size_t qat = pos;
    int64_t lo = 1, hi = 1;
    // "?" is {0,1}, "{n}" is {n,n} and "{,m}" is {0,m}.
    if (Take(u'?')) {
      lo = 0;
    } else if (Take(u'{')) {
      lo = At(u',') ? 0 : Number();
      hi = lo;
      if (Take(u',')) {
        if (At(u'}')) Fail(pos, "a repetition needs its most, as {n,m}: an open end is not searched");
        hi = Number();
      }
      if (!Take(u'}')) Fail(pos, "\"}\" is expected to close the repetition");
      if (hi < lo) Fail(qat, "the most is below the least in this repetition");
      if (hi > kMaxRepeat) Fail(qat, fmt::format("a repetition reaches at most {} tokens", kMaxRepeat));
    } else if (At(u'*') || At(u'+')) {
      Fail(pos, "an open repetition (* or +) is not searched: give its bounds, as {0,5}");
    } else {
      return atom;
    }
    Node r;
    r.kind = Node::repeat;
    r.kids.push_back(atom);
    r.min = lo;
    r.max = hi;
    r.column = ColumnOf(text, qat);
    return NewNode(std::move(r));
  }
  // Items are read until ")", "|", ";", the end, or the word "within", which is put back for
  // ParseLanguage.
  size_t Sequence() {
    Node s;
    s.kind = Node::sequence;
    s.column = ColumnOf(text, pos);
    for (;;) {
      Blanks();
      if (pos >= text.size() || At(u')') || At(u'|') || At(u';')) break;
      const size_t save = pos;
      if (Name() == u"within") {
        pos = save;
        break;
      }
      pos = save;
      s.kids.push_back(Item());
    }
    if (s.kids.empty()) Fail(pos, "a token (\"...\", [...] or (...)) is expected here");
    // A one-item sequence is the item itself, so ChooseAnchor can see a lone token as the root.
    if (s.kids.size() == 1) return s.kids[0];
    return NewNode(std::move(s));
  }
  size_t Choice() {
    const size_t first = Sequence();
    if (!At(u'|')) return first;
    Node c;
    c.kind = Node::choice;
    c.kids.push_back(first);
    while (Take(u'|')) c.kids.push_back(Sequence());
    return NewNode(std::move(c));
  }
  void ParseLanguage() {
    pos = 0;
    root = Choice();
    Blanks();
    const size_t save = pos;
    if (Name() == u"within") {
      Blanks();
      const size_t uat = pos;
      const std::u16string unit = Name();
      // "within s" also adds paragraph ends to the stops.
      if (unit == u"s") stop_mask |= text_feature::kSentenceEnd | text_feature::kParagraphEnd;
      else if (unit == u"p") stop_mask |= text_feature::kParagraphEnd;
      else if (unit != u"text") Fail(uat, "within takes s (sentence), p (paragraph) or text");
    } else {
      pos = save;
    }
    Take(u';');
    Blanks();
    if (pos < text.size()) {
      if (At(u']')) Fail(pos, "this \"]\" closes no \"[\"");
      if (At(u')')) Fail(pos, "this \")\" closes no \"(\"");
      Fail(pos, "the query should end here");
    }
    // The phrase reported for a query-language search is the query as typed.
    phrase = text;
  }

  // --- a plain phrase ---
  void ParsePhrase() {
    // Each phrase word becomes one token node, or several when it is segmented, all joined in one
    // sequence; `phrase` is rebuilt from the shown forms.
    const auto words = TIndexHandler::PhraseWords(text);
    if (words.empty()) throw SettingError("give a word or phrase to look up");
    if (words.size() > kMaxPhraseWords)
      throw SettingError(fmt::format("a phrase is at most {} words", kMaxPhraseWords));
    Node seq;
    seq.kind = Node::sequence;
    size_t from = 0;
    for (const auto& typed : words) {
      // Each word is searched for after the previous one, so repeated words get their own columns.
      const size_t at = text.find(typed, from);
      from = at + typed.size();
      std::u16string w = typed;
      bool cs = options.case_sensitive;
      // A trailing "%c" makes that word case-sensitive, but only on words longer than two units.
      if (w.size() > 2 && w.ends_with(u"%c")) {
        w.erase(w.end() - 2, w.end());
        cs = true;
      }
      const bool pattern = options.regex || HasWildcards(w) || SplitAlternatives(w).size() > 1;
      std::vector<std::u16string> pieces{w};
      // Segmentation is tried only for a plain word found neither as typed nor upper-cased.
      if (!pattern && index.WordNumberFromWord(w) < 0 && index.WordNumberFromWord(UpperCased(w, lcid)) < 0) {
        // Typed without spaces in a script written without them: cut as the texts were.
        bool unspaced = false;
        for (char16_t c : w) unspaced = unspaced || UnspacedClassOfUnit(c) != UnspacedClass::none;
        if (unspaced) {
          std::vector<uint32_t> cuts;
          SegmenterFor(lcid).Cuts(w, cuts);
          pieces.clear();
          uint32_t k = 0;
          for (uint32_t c : cuts) {
            // Cuts are end offsets in w: cuts {2,3} on a 5-unit word give the pieces [0,2), [2,3)
            // and [3,5).
            pieces.push_back(w.substr(k, c - k));
            k = c;
          }
          pieces.push_back(w.substr(k));
        }
      }
      for (auto& piece : pieces) {
        Cond c;
        c.kind = Cond::leaf;
        c.column = ColumnOf(text, at);
        c.value = piece;
        // A plain word is shown as the index holds it.
        std::u16string shown = typed;
        if (!pattern) {
          shown = piece;
          // Example: when "dog" is not in the lexicon but "DOG" is, the word is shown as "DOG".
          if (!cs && index.WordNumberFromWord(piece) < 0 && index.WordNumberFromWord(UpperCased(piece, lcid)) >= 0)
            shown = UpperCased(piece, lcid);
        }
        Resolve(c, options.regex, false, cs, at);
        // `value` is replaced after Resolve, so Fold's "no word of the index matches" note names
        // the shown form.
        c.value = shown;
        if (!phrase.empty()) phrase += u' ';
        phrase += shown;
        Node n;
        n.cond = NewCond(std::move(c));
        n.column = ColumnOf(text, at);
        seq.kids.push_back(NewNode(std::move(n)));
      }
    }
    root = seq.kids.size() == 1 ? seq.kids[0] : NewNode(std::move(seq));
  }

  // --- resolving and writing out ---
  void Fold(size_t ci) {
    Cond& c = conds[ci];
    const size_t words = (Types() + 63) / 64;
    // Kids are folded first, so their bits and `exact` are final before this node combines them.
    for (size_t k : c.kids) Fold(k);
    switch (c.kind) {
      case Cond::any:
        c.bits.assign(words, ~uint64_t{0});
        c.exact = true;
        break;
      case Cond::leaf:
        // A leaf keeps the bits Resolve set; a leaf that matches nothing only adds a note, and the
        // query still runs.
        if (c.bits.empty()) c.bits.assign(words, 0);
        if (std::all_of(c.bits.begin(), c.bits.end(), [](uint64_t b) { return b == 0; }))
          unmatched.push_back(fmt::format("no word of the index matches {}", ToUtf8(c.value)));
        break;
      case Cond::negation: {
        const Cond& k = conds[c.kids[0]];
        c.exact = k.exact;
        // A negation of an inexact kid cannot be complemented, since its bits are only candidates;
        // it keeps every type and leaves the decision to Eval.
        c.bits.assign(words, ~uint64_t{0});
        if (k.exact)
          for (size_t i = 0; i < words; ++i) c.bits[i] = ~k.bits[i];
        break;
      }
      case Cond::all_of:
        c.bits.assign(words, ~uint64_t{0});
        c.exact = true;
        for (size_t k : c.kids) {
          for (size_t i = 0; i < words; ++i) c.bits[i] &= conds[k].bits[i];
          c.exact = c.exact && conds[k].exact;
        }
        break;
      case Cond::one_of:
        c.bits.assign(words, 0);
        c.exact = true;
        for (size_t k : c.kids) {
          for (size_t i = 0; i < words; ++i) c.bits[i] |= conds[k].bits[i];
          c.exact = c.exact && conds[k].exact;
        }
        break;
    }
    // No bit beyond the last type.
    if (Types() % 64 != 0 && !c.bits.empty()) c.bits.back() &= (uint64_t{1} << (Types() % 64)) - 1;
    c.freq = 0;
    const auto& types = index.AllTypes();
    // Each set bit's type frequency is added, clearing the lowest bit at each step; ChooseAnchor
    // compares these totals.
    for (size_t i = 0; i < c.bits.size(); ++i)
      for (uint64_t b = c.bits[i]; b != 0; b &= b - 1)
        c.freq += types[i * 64 + static_cast<size_t>(__builtin_ctzll(b))].freq;
  }

  // The fewest tokens node n can take: sequences add, clamped at INT32_MAX; a choice takes its
  // shortest kid; a repeat is min copies of its kid.
  int64_t MinLen(size_t n) const {
    const Node& x = nodes[n];
    switch (x.kind) {
      case Node::token: return 1;
      case Node::sequence: {
        int64_t s = 0;
        for (size_t k : x.kids) s = std::min<int64_t>(s + MinLen(k), INT32_MAX);
        return s;
      }
      case Node::choice: {
        int64_t m = INT64_MAX;
        for (size_t k : x.kids) m = std::min(m, MinLen(k));
        return m;
      }
      case Node::repeat: return std::min<int64_t>(x.min * MinLen(x.kids[0]), INT32_MAX);
    }
    return 0;
  }
  int64_t MaxLen(size_t n) const {
    const Node& x = nodes[n];
    switch (x.kind) {
      case Node::token: return 1;
      case Node::sequence: {
        int64_t s = 0;
        for (size_t k : x.kids) s = std::min<int64_t>(s + MaxLen(k), INT32_MAX);
        return s;
      }
      case Node::choice: {
        int64_t m = 0;
        for (size_t k : x.kids) m = std::max(m, MaxLen(k));
        return m;
      }
      case Node::repeat: return std::min<int64_t>(x.max * MaxLen(x.kids[0]), INT32_MAX);
    }
    return 0;
  }

  size_t NewState(State s) {
    // Errors on the query as a whole point at column 1.
    if (states.size() >= kMaxStates) Fail(0, "the query is too large once its repetitions are written out");
    states.push_back(std::move(s));
    return states.size() - 1;
  }
  // The steps of node n, leading on to `next`; returns where they begin.
  size_t Build(size_t n, size_t next) {
    const Node x = nodes[n];
    switch (x.kind) {
      case Node::token: return NewState({static_cast<int64_t>(x.cond), next, {}});
      case Node::sequence:
        // Kids are built back to front, so the steps of each kid lead into the steps already built
        // for the kid after it.
        for (size_t k = x.kids.size(); k-- > 0;) next = Build(x.kids[k], next);
        return next;
      case Node::choice: {
        State s;
        for (size_t k : x.kids) s.branches.push_back(Build(k, next));
        return NewState(std::move(s));
      }
      case Node::repeat: {
        // x{n,m}: n copies, then m - n that may each end the repetition.
        size_t cur = next;
        for (int64_t k = x.min; k < x.max; ++k) {
          const size_t body = Build(x.kids[0], cur);
          cur = NewState({-1, 0, {body, next}});
        }
        for (int64_t k = 0; k < x.min; ++k) cur = Build(x.kids[0], cur);
        return cur;
      }
    }
    return next;
  }

  // Follows branch states depth first; `seen` keeps a state reached by two routes from being
  // listed twice and stops at loops.
  void Closure(size_t s, std::vector<size_t>& out, uint8_t& end, std::vector<uint8_t>& seen) const {
    if (seen[s]) return;
    seen[s] = 1;
    const State& st = states[s];
    if (st.cond == -2) {
      end = 1;
    } else if (st.cond >= 0) {
      out.push_back(s);
    } else {
      for (size_t b : st.branches) Closure(b, out, end, seen);
    }
  }

  // The mandatory token of the top sequence with the rarest types: hits are looked for around
  // its occurrences.
  void ChooseAnchor() {
    std::vector<size_t> parts;
    // Example: for "a" []{0,2} "b", the [] repeat has min 0 and is never an anchor; "b" sits 1 to
    // 3 tokens after the start, so if it is rarer than "a", hits are tried from p - 3 to p - 1
    // around each "b" at p.
    if (nodes[root].kind == Node::sequence) parts = nodes[root].kids;
    else parts = {root};
    int64_t lo = 0, hi = 0;
    int64_t best = INT64_MAX;
    for (size_t p : parts) {
      const Node& x = nodes[p];
      size_t token = SIZE_MAX;
      if (x.kind == Node::token) token = p;
      else if (x.kind == Node::repeat && x.min >= 1 && nodes[x.kids[0]].kind == Node::token) token = x.kids[0];
      if (token != SIZE_MAX) {
        const Cond& c = conds[nodes[token].cond];
        if (c.freq < best) {
          best = c.freq;
          anchor = static_cast<int64_t>(nodes[token].cond);
          anchor_lo = lo;
          anchor_hi = hi;
        }
      }
      lo += MinLen(p);
      hi += MaxLen(p);
    }
    // A condition that nearly every token meets is no help: look at every token instead.
    if (anchor >= 0 && conds[static_cast<size_t>(anchor)].freq > index.TotalTokensInIndex() / 2 &&
        anchor_lo != anchor_hi)
      anchor = -1;
  }

  void Prepare() {
    lcid = index.TextSettings().lcid;
    folded_index = index.IndexSettings().U8(TWordlist_index_settings_rec::kCaseFolding) != 2;
    if (!index.Unicode()) {
      try {
        // An lcid with no known language leaves the default code page 1252.
        narrow = LanguageForLcid(lcid).ansi_codepage;
      } catch (const std::exception&) {
      }
      if (narrow == 0) narrow = 1252;
    }
    // With options.regex even a bracketed query is read as a phrase of regular expressions.
    if (!options.regex && IsQueryLanguage(text)) ParseLanguage();
    else ParsePhrase();
    // Fold from the top conditions only: each is reached once from its parent.
    std::vector<uint8_t> is_kid(conds.size(), 0);
    for (const auto& o : conds)
      for (size_t k : o.kids) is_kid[k] = 1;
    for (size_t c = 0; c < conds.size(); ++c)
      if (!is_kid[c]) Fold(c);
    // Example: "a"? alone has MinLen 0 and is refused, since it could match without taking a
    // token.
    if (MinLen(root) == 0) Fail(0, "the query can match no token at all: at least one token must be required");
    max_tokens = MaxLen(root);
    if (max_tokens > kMaxHitTokens) Fail(0, fmt::format("a hit of this query could span more than {} tokens", kMaxHitTokens));
    // The end state is made before Build, so the last step can lead into it.
    const size_t end = NewState({-2, 0, {}});
    start = Build(root, end);
    reach.resize(states.size());
    reach_end.assign(states.size(), 0);
    std::vector<uint8_t> seen;
    for (size_t s = 0; s < states.size(); ++s) {
      // `seen` is reset for each state, because each closure is computed on its own.
      seen.assign(states.size(), 0);
      Closure(s, reach[s], reach_end[s], seen);
    }
    // The types a hit may begin with.
    first_bits.assign((Types() + 63) / 64, 0);
    for (size_t s : reach[start]) {
      const auto& b = conds[static_cast<size_t>(states[s].cond)].bits;
      for (size_t i = 0; i < b.size(); ++i) first_bits[i] |= b[i];
    }
    ChooseAnchor();
  }

  // --- matching ---
  TTokenRecords recs;
  int64_t total = 0;
  std::vector<uint32_t> cond_gen;
  std::vector<uint8_t> cond_val;
  uint32_t gen = 0;
  int64_t form_token = -1;
  std::optional<std::u16string> form;
  std::vector<uint32_t> mark;
  std::vector<size_t> cur, nxt;

  uint32_t WordTypeNumber(int64_t i) const {
    // With token records loaded, the type is read from memory; otherwise one record at a time is
    // fetched from the index.
    return recs.empty() ? index.IndexTokenRecFromN(i).word_type_number : recs.WordTypeNumber(i);
  }

  bool Eval(size_t ci, int64_t i, uint32_t type) {
    const Cond& c = conds[ci];
    // Exact conditions need only the bitset. Inexact results are kept per token through `gen`,
    // since one token may be tested for several states.
    if (c.exact) return Test(c.bits, type);
    if (cond_gen[ci] == gen) return cond_val[ci] != 0;
    bool v = false;
    switch (c.kind) {
      case Cond::any: v = true; break;
      case Cond::leaf:
        if (Test(c.bits, type)) {
          // A token's form is read once however many leaves test it; with no reader set there is
          // no form, and the leaf fails.
          if (form_token != i) {
            form_token = i;
            form = reader ? reader(i) : std::nullopt;
          }
          v = form.has_value() && c.form_test.Matches(*form);
        }
        break;
      case Cond::negation: v = !Eval(c.kids[0], i, type); break;
      case Cond::all_of:
        v = true;
        for (size_t k : c.kids) v = v && Eval(k, i, type);
        break;
      case Cond::one_of:
        for (size_t k : c.kids) v = v || Eval(k, i, type);
        break;
    }
    cond_gen[ci] = gen;
    cond_val[ci] = v;
    return v;
  }

  // The length of the longest hit that starts at token s; 0 when none does.
  int64_t LongestAt(int64_t s) {
    // cur holds the token-taking states alive before token i; each state whose condition holds
    // moves on to its out's closure. best is the last length at which the end was reachable, so
    // the longest hit wins: "a" "b"? over tokens a b gives 2.
    cur = reach[start];
    int64_t best = 0;
    for (int64_t i = s; i < total && !cur.empty(); ++i) {
      const uint32_t wt = WordTypeNumber(i);
      const uint32_t type = wt & index_file::kTypeMask;
      // When gen wraps to 0, cond_gen and mark are cleared, so old stamps cannot pass for the
      // current token.
      if (++gen == 0) {
        std::fill(cond_gen.begin(), cond_gen.end(), 0);
        std::fill(mark.begin(), mark.end(), 0);
        gen = 1;
      }
      nxt.clear();
      bool end = false;
      for (size_t st : cur) {
        if (!Eval(static_cast<size_t>(states[st].cond), i, type)) continue;
        const size_t out = states[st].out;
        end = end || reach_end[out] != 0;
        for (size_t r : reach[out]) {
          if (mark[r] == gen) continue;
          mark[r] = gen;
          nxt.push_back(r);
        }
      }
      if (end) best = i - s + 1;
      cur.swap(nxt);
      // A token whose feature bits, from bit 28 up, meet stop_mask ends the hit after it: the
      // token itself still counts.
      if (((wt >> 28) & stop_mask) != 0) break;
    }
    return best;
  }

  // `each` gets a hit's start token and length and returns false to stop early. Walk returns false
  // only when a panic stop ends it.
  bool Walk(const std::function<bool(int64_t, int64_t)>& each) {
    recs = index.TokenRecords();
    total = index.TotalTokensInIndex();
    if (!recs.empty()) total = std::min(total, recs.size());
    cond_gen.assign(conds.size(), 0);
    cond_val.assign(conds.size(), 0);
    mark.assign(states.size(), 0);
    gen = 0;
    form_token = -1;
    uint64_t steps = 0;
    RunContext& run = index.Run();
    const auto stopped = [&]() {
      // The run yields every 4096 steps.
      if ((++steps & 0xFFF) == 0) run.Yield();
      return run.PanicState() >= 2;
    };
    int64_t next_start = 0;
    // Tries every start from `from` to `to` not tried yet.
    bool go_on = true;
    const auto try_starts = [&](int64_t from, int64_t to) {
      // next_start makes overlapping ranges from nearby anchor occurrences try each start only
      // once, which needs starts to come in rising order, as both anchor paths give them. Starting
      // at 0, it also skips negative starts such as p - anchor_hi near the text's beginning.
      from = std::max(from, next_start);
      for (int64_t s = from; s <= to && go_on; ++s) {
        if (!Test(first_bits, WordTypeNumber(s) & index_file::kTypeMask)) continue;
        if (const int64_t n = LongestAt(s); n > 0) go_on = each(s, n);
      }
      next_start = std::max(next_start, to + 1);
    };
    if (anchor < 0) {
      for (int64_t s = 0; s < total && go_on; ++s) {
        if (stopped()) return false;
        try_starts(s, s);
      }
      return true;
    }
    const Cond& a = conds[static_cast<size_t>(anchor)];
    // Rare types: their chains, merged in token order; else every token, its type tested.
    if (a.freq * 16 < total || recs.empty()) {
      using Place = std::pair<int64_t, uint32_t>;
      // A min-heap on token place: merging the types' chains yields the anchor's occurrences in
      // rising token order.
      std::priority_queue<Place, std::vector<Place>, std::greater<>> chains;
      const auto& types = index.AllTypes();
      for (size_t i = 0; i < a.bits.size(); ++i)
        for (uint64_t b = a.bits[i]; b != 0; b &= b - 1) {
          const auto t = static_cast<uint32_t>(i * 64 + static_cast<size_t>(__builtin_ctzll(b)));
          if (types[t].freq > 0 && types[t].first_token_place >= 0) chains.emplace(types[t].first_token_place, t);
        }
      const std::string path = index.TokenOrderFilename().string();
      while (!chains.empty() && go_on) {
        if (stopped()) return false;
        const auto [p, t] = chains.top();
        chains.pop();
        // These checks turn a damaged token-order file into a FileError instead of a read past the
        // end or an endless loop; requiring the next place to be above p makes each chain move
        // forward.
        if (p >= total) throw FileError(path, fmt::format("the chain of type {} runs past the end (token {})", t, p));
        const TTokensFileRec rec = recs.empty() ? index.IndexTokenRecFromN(p) : recs[p];
        if (rec.Type() != t) throw FileError(path, fmt::format("the chain of type {} reaches token {} of another type", t, p));
        if (rec.next_known_token >= 0) {
          if (rec.next_known_token <= p) throw FileError(path, fmt::format("the chain of type {} loops at token {}", t, p));
          chains.emplace(rec.next_known_token, t);
        }
        try_starts(p - anchor_hi, p - anchor_lo);
      }
      return true;
    }
    for (int64_t p = 0; p < total && go_on; ++p) {
      if (stopped()) return false;
      const uint32_t t = WordTypeNumber(p) & index_file::kTypeMask;
      if (Test(a.bits, t)) try_starts(p - anchor_hi, p - anchor_lo);
    }
    return true;
  }
};

TQuery::TQuery(TIndexHandler& index, std::u16string_view query, const TQueryOptions& options)
    : impl_(std::make_unique<Impl>(index, query, options)) {
  // Prepare runs here, so a malformed query throws from the constructor.
  impl_->Prepare();
}

TQuery::~TQuery() = default;

const std::u16string& TQuery::Phrase() const { return impl_->phrase; }
const std::vector<std::string>& TQuery::Unmatched() const { return impl_->unmatched; }
bool TQuery::NeedsForms() const { return impl_->needs_forms; }
// Needed before Walk when NeedsForms is true; otherwise inexact leaves read no form and never
// match.
void TQuery::SetFormReader(TTokenFormReader reader) { impl_->reader = std::move(reader); }
int64_t TQuery::MaxTokens() const { return impl_->max_tokens; }
bool TQuery::Walk(const std::function<bool(int64_t, int64_t)>& each) { return impl_->Walk(each); }

}  // namespace orvel
