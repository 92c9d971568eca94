#pragma once
// Queries of an index (docs/queries.md): a phrase of word patterns (wildcards, alternatives, or
// regular expressions with TQueryOptions::regex) or the corpus query language (token conditions
// on word and lemma, "&", "|", "!", sequences, bounded repetition, groups, "within").
//
// A query is read once: each condition is resolved against the index's lexicon (its list of
// types, never the text) into the set of types that can meet it. Hits are then found from the
// chains of the rarest condition every hit must hold, and each candidate is checked token by
// token on the token records. A case-sensitive condition on an index that folds case reads the
// letters of the candidate token from its text (through a reader the caller gives).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"

namespace orvel {

class TIndexHandler;

// A query that cannot be read. The message gives the column (1-based, in characters) and shows
// the query with a caret under the place.
class QueryError : public SettingError {
 public:
  QueryError(std::u16string_view query, size_t column, const std::string& what);
  size_t column() const noexcept { return column_; }

 private:
  size_t column_;
};

struct TQueryOptions {
  bool regex = false;           // the query is a phrase whose words are regular expressions
                                // (never the query language, though it begins with "[")
  bool case_sensitive = false;  // every condition as if it carried %c
};

// Whether `query` is in the query language: its first character (after spaces) is ", ' , [ or (.
// Anything else is a phrase of words, each of which may be a pattern.
bool IsQueryLanguage(std::u16string_view query);

// The letters of token `token` as its text has them; nothing when the text cannot be read.
using TTokenFormReader = std::function<std::optional<std::u16string>(int64_t token)>;

class TQuery {
 public:
  // Reads and resolves the query. Throws QueryError for a query that cannot be read (and a
  // regular expression that cannot be compiled), naming the place.
  TQuery(TIndexHandler& index, std::u16string_view query, const TQueryOptions& options = {});
  ~TQuery();
  TQuery(const TQuery&) = delete;
  TQuery& operator=(const TQuery&) = delete;

  // A plain phrase: its words as looked up ("CAT", "whal*") joined by spaces; the query
  // language: the query as given.
  const std::u16string& Phrase() const;
  // One line for each condition that no word of the index meets, naming what was tried.
  const std::vector<std::string>& Unmatched() const;
  // Whether some condition needs the letters of tokens from their texts.
  bool NeedsForms() const;
  void SetFormReader(TTokenFormReader reader);
  // The most tokens one hit can span.
  int64_t MaxTokens() const;

  // Calls `each` with every hit in token order: its first token and its length in tokens (the
  // longest match starting at that token; hits of different starts may overlap). A hit never
  // runs past the end of its text, nor past the end of its sentence or paragraph with "within".
  // False from `each` ends the walk. Returns false when a stop of the index's run ended it.
  bool Walk(const std::function<bool(int64_t first, int64_t tokens)>& each);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvel
