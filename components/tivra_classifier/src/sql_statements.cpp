#include "sql_statements.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace tivra_classifier::classifier::sql {

namespace {

// How one database reads the text.
struct Dialect {
  bool backslash_escapes;    // "\'" is a quote inside a string
  bool dollar_quotes;        // "$tag$ … $tag$" is a string
  bool hash_comments;        // "#" starts a comment
  bool dash_needs_space;     // "--" starts a comment only before a space
  bool executable_comments;  // "/*! … */" is code
  bool nested_comments;      // "/* /* */ */" is one comment
  bool backquote_names;      // "`name`" is a quoted name
  bool bracket_names;        // "[name]" is a quoted name
  bool double_quote_strings;  // "…" is a string with the string's escapes
};

constexpr std::array<Dialect, 5> kDialects{{
    {false, true, false, false, false, true, false, false, false},  // PostgreSQL
    {true, true, false, false, false, true, false, false, false},   // PostgreSQL, standard strings off
    {true, false, true, true, true, false, true, false, true},      // MySQL, MariaDB
    {false, false, true, true, true, false, true, false, true},     // MySQL, NO_BACKSLASH_ESCAPES
    {false, false, false, false, false, false, true, true, false},  // SQLite
}};

// Statements that only read begin with one of these.
constexpr std::array<std::string_view, 8> kReadingStarts{"SELECT", "SHOW", "DESCRIBE", "DESC",
                                                          "EXPLAIN", "WITH", "VALUES", "TABLE"};

// Words by which a statement that begins as a read writes, or runs another
// statement: a WITH's data-changing parts, SELECT … INTO, EXPLAIN ANALYZE
// (and MySQL's DESCRIBE) of a write, which runs it, FOR UPDATE's locks.
// Words that only begin statements of their own need no place here: such
// a statement is no read by its first word.
constexpr std::array<std::string_view, 20> kWritingWords{
    "INSERT",   "UPDATE", "DELETE", "MERGE", "UPSERT", "REPLACE", "INTO", "CREATE",  "DROP",    "ALTER",
    "TRUNCATE", "RENAME", "GRANT",  "REVOKE", "CALL",  "EXEC",    "EXECUTE", "COPY", "OUTFILE", "DUMPFILE"};

// Functions that change the database or the server, or run a statement
// given as text, when a SELECT calls them (matched by the start of their
// name).
constexpr std::array<std::string_view, 32> kWritingFunctions{
    "pg_terminate",  "pg_cancel",        "pg_reload",        "pg_rotate",      "pg_promote",
    "pg_try_advisory", "pg_notify",
    "pg_switch",     "pg_create",        "pg_drop",          "pg_replication", "pg_logical",
    "pg_advisory",   "pg_file",          "pg_stat_reset",    "pg_stat_statements_reset",
    "pg_wal_replay", "pg_import",        "set_config",       "setval",         "nextval",
    "lo_",           "dblink",           "query_to",         "load_extension", "writefile",
    "edit",          "sys_",             "get_lock",         "release_lock",   "release_all_locks",
    "fts3_tokenizer"};

struct Word {
  std::string text;  // upper case
  bool called = false;  // "(" follows
  bool quoted = false;  // a quoted name: judged only as a function called
};

struct Reading {
  std::vector<std::vector<Word>> statements;
  bool complete = true;  // no string, name or comment left open
};

bool is_word_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool is_word_char(char c) { return is_word_start(c) || (c >= '0' && c <= '9') || c == '$'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The end of a quoted run opened at `i` by `quote` (a doubled quote stays
// inside), or npos when it never ends.
std::size_t quoted_end(std::string_view text, std::size_t i, char quote, bool backslashes) {
  for (std::size_t k = i + 1; k < text.size(); ++k) {
    if (backslashes && text[k] == '\\') {
      ++k;
      continue;
    }
    if (text[k] != quote) continue;
    if (k + 1 < text.size() && text[k + 1] == quote) {
      ++k;
      continue;
    }
    return k;
  }
  return std::string_view::npos;
}

// A dollar quote's opening tag at `i` ("$$", "$body$"), or empty.
std::string_view dollar_tag(std::string_view text, std::size_t i) {
  std::size_t k = i + 1;
  if (k < text.size() && text[k] >= '0' && text[k] <= '9') return {};
  while (k < text.size() && is_word_char(text[k]) && text[k] != '$') ++k;
  if (k >= text.size() || text[k] != '$') return {};
  return text.substr(i, k - i + 1);
}

// The name quoted between `from` and `to`, kept as a called word when a
// "(" follows; other quoted names are no words of the statement.
void add_quoted_name(std::vector<Word>& statement, std::string_view text, std::size_t from, std::size_t to) {
  std::size_t after = to + 1;
  while (after < text.size() && static_cast<unsigned char>(text[after]) <= ' ') ++after;
  if (after >= text.size() || text[after] != '(') return;
  Word w;
  for (std::size_t p = from; p < to; ++p) w.text.push_back(upper(text[p]));
  w.called = true;
  w.quoted = true;
  statement.push_back(std::move(w));
}

Reading read_statements(std::string_view text, const Dialect& d) {
  Reading out;
  out.statements.emplace_back();
  auto current = [&]() -> std::vector<Word>& { return out.statements.back(); };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == ';') {
      out.statements.emplace_back();
      ++i;
    } else if (c == '-' && next == '-' &&
               (!d.dash_needs_space || i + 2 >= text.size() || static_cast<unsigned char>(text[i + 2]) <= ' ')) {
      const auto eol = text.find('\n', i);
      i = eol == std::string_view::npos ? text.size() : eol + 1;
    } else if (c == '#' && d.hash_comments) {
      const auto eol = text.find('\n', i);
      i = eol == std::string_view::npos ? text.size() : eol + 1;
    } else if (c == '/' && next == '*' && d.executable_comments && i + 2 < text.size() &&
               (text[i + 2] == '!' || (i + 3 < text.size() && upper(text[i + 2]) == 'M' && text[i + 3] == '!'))) {
      // Code for the server that reads it ("/*!", MariaDB's "/*M!"): read
      // on as code.
      i += text[i + 2] == '!' ? 3 : 4;
    } else if (c == '/' && next == '*') {
      std::size_t depth = 1;
      std::size_t k = i + 2;
      while (k < text.size() && depth > 0) {
        if (d.nested_comments && text[k] == '/' && k + 1 < text.size() && text[k + 1] == '*') {
          ++depth;
          k += 2;
        } else if (text[k] == '*' && k + 1 < text.size() && text[k + 1] == '/') {
          --depth;
          k += 2;
        } else {
          ++k;
        }
      }
      if (depth > 0) out.complete = false;
      i = k;
    } else if (c == '\'' || (c == '"' && d.double_quote_strings)) {
      const auto end = quoted_end(text, i, c, d.backslash_escapes);
      if (end == std::string_view::npos) {
        out.complete = false;
        break;
      }
      i = end + 1;
    } else if (c == '"' || (c == '`' && d.backquote_names) || (c == '[' && d.bracket_names)) {
      const auto end = c == '[' ? text.find(']', i) : quoted_end(text, i, c, false);
      if (end == std::string_view::npos) {
        out.complete = false;
        break;
      }
      // A quoted name is a name still: a function called by it is judged
      // as one called by its plain name ("\"setval\"(…)").
      add_quoted_name(current(), text, i + 1, end);
      i = end + 1;
    } else if (c == '$' && d.dollar_quotes && !dollar_tag(text, i).empty()) {
      const std::string_view tag = dollar_tag(text, i);
      const auto end = text.find(tag, i + tag.size());
      if (end == std::string_view::npos) {
        out.complete = false;
        break;
      }
      i = end + tag.size();
    } else if (is_word_start(c)) {
      std::size_t k = i;
      while (k < text.size() && is_word_char(text[k])) ++k;
      // PostgreSQL's E'…' (and U&'…') strings escape with backslashes.
      if (d.dollar_quotes && k == i + 1 && upper(c) == 'E' && k < text.size() && text[k] == '\'') {
        const auto end = quoted_end(text, k, '\'', true);
        if (end == std::string_view::npos) {
          out.complete = false;
          break;
        }
        i = end + 1;
        continue;
      }
      Word w;
      for (std::size_t p = i; p < k; ++p) w.text.push_back(upper(text[p]));
      std::size_t after = k;
      while (after < text.size() && static_cast<unsigned char>(text[after]) <= ' ') ++after;
      w.called = after < text.size() && text[after] == '(';
      current().push_back(std::move(w));
      i = k;
    } else {
      ++i;
    }
  }
  return out;
}

template <std::size_t N>
bool among(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool calls_writing_function(const Word& w) {
  if (!w.called) return false;
  std::string lower;
  for (char c : w.text) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return std::any_of(kWritingFunctions.begin(), kWritingFunctions.end(),
                     [&](std::string_view f) { return lower.starts_with(f); });
}

bool statement_reads(const std::vector<Word>& words) {
  if (words.front().quoted || !among(words.front().text, kReadingStarts)) return false;
  return std::none_of(words.begin(), words.end(), [](const Word& w) {
    // "replace(name, 'a', 'b')" is a function of strings, "REPLACE INTO" a write.
    const bool writes = !w.quoted && among(w.text, kWritingWords) && !(w.text == "REPLACE" && w.called);
    return writes || calls_writing_function(w);
  });
}

}  // namespace

bool only_reads(std::string_view sql) {
  return std::all_of(kDialects.begin(), kDialects.end(), [&](const Dialect& d) {
    const Reading reading = read_statements(sql, d);
    if (!reading.complete) return false;
    bool any = false;
    for (const auto& statement : reading.statements) {
      if (statement.empty()) continue;
      if (!statement_reads(statement)) return false;
      any = true;
    }
    return any;
  });
}

}  // namespace tivra_classifier::classifier::sql
