#include "sql_statements.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "sql_functions.hpp"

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

// What the reading keeps of a statement: its words and quoted names, and
// the marks a call and a qualified name are told by. Comments and white
// space are no tokens, so "f/**/(x)" is a call as "f(x)" is.
enum class Kind : unsigned char { Word, QuotedName, String, Open, Close, Dot, Comma, Other };

struct Token {
  Kind kind = Kind::Other;
  // A word in upper case; a quoted name as written inside its quotes; a
  // string's text when it is one plain run ('data.csv'), else empty.
  std::string text;
  char quote = 0;  // the quote a string is written in
  std::string written;  // a word as written, its case kept
};

using Statement = std::vector<Token>;

struct Reading {
  std::vector<Statement> statements;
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

// A string's text when every dialect reads it alike: no quote, backslash
// or other escape inside it. Empty otherwise.
std::string plain_string(std::string_view inner) {
  if (inner.find_first_of("'\"\\`$") != std::string_view::npos) return {};
  return std::string(inner);
}

Reading read_statements(std::string_view text, const Dialect& d) {
  Reading out;
  out.statements.emplace_back();
  auto add = [&](Kind kind, std::string token_text = {}, char quote = 0) {
    out.statements.back().push_back(Token{kind, std::move(token_text), quote});
  };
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
      add(Kind::String, plain_string(text.substr(i + 1, end - i - 1)), c);
      i = end + 1;
    } else if (c == '"' || (c == '`' && d.backquote_names) || (c == '[' && d.bracket_names)) {
      const auto end = c == '[' ? text.find(']', i) : quoted_end(text, i, c, false);
      if (end == std::string_view::npos) {
        out.complete = false;
        break;
      }
      // A quoted name is a name still: a function called by it is called.
      add(Kind::QuotedName, std::string(text.substr(i + 1, end - i - 1)));
      i = end + 1;
    } else if (c == '$' && d.dollar_quotes && !dollar_tag(text, i).empty()) {
      const std::string_view tag = dollar_tag(text, i);
      const auto end = text.find(tag, i + tag.size());
      if (end == std::string_view::npos) {
        out.complete = false;
        break;
      }
      add(Kind::String);
      i = end + tag.size();
    } else if (is_word_start(c)) {
      std::size_t k = i;
      while (k < text.size() && is_word_char(text[k])) ++k;
      // PostgreSQL's E'…' strings escape with backslashes.
      if (d.dollar_quotes && k == i + 1 && upper(c) == 'E' && k < text.size() && text[k] == '\'') {
        const auto end = quoted_end(text, k, '\'', true);
        if (end == std::string_view::npos) {
          out.complete = false;
          break;
        }
        add(Kind::String);
        i = end + 1;
        continue;
      }
      std::string word;
      for (std::size_t p = i; p < k; ++p) word.push_back(upper(text[p]));
      add(Kind::Word, std::move(word));
      out.statements.back().back().written = std::string(text.substr(i, k - i));
      i = k;
    } else if (static_cast<unsigned char>(c) <= ' ') {
      ++i;
    } else {
      add(c == '(' ? Kind::Open : c == ')' ? Kind::Close : c == '.' ? Kind::Dot : c == ',' ? Kind::Comma : Kind::Other,
          std::string(1, c));
      ++i;
    }
  }
  return out;
}

template <std::size_t N>
bool among(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool is_word(const Statement& s, std::size_t k, std::string_view text) {
  return k < s.size() && s[k].kind == Kind::Word && s[k].text == text;
}
bool is_name(const Statement& s, std::size_t k) {
  return k < s.size() && (s[k].kind == Kind::Word || s[k].kind == Kind::QuotedName);
}

// For each "(" the index of its ")" (none when it is never closed).
std::vector<std::size_t> closing_parentheses(const Statement& s) {
  std::vector<std::size_t> closes(s.size(), std::string_view::npos);
  std::vector<std::size_t> open;
  for (std::size_t k = 0; k < s.size(); ++k) {
    if (s[k].kind == Kind::Open) {
      open.push_back(k);
    } else if (s[k].kind == Kind::Close && !open.empty()) {
      closes[open.back()] = k;
      open.pop_back();
    }
  }
  return closes;
}

// The names a WITH defines, with their column lists ("WITH t(n) AS (…),
// u AS (…)"): a "(" after one of them opens no call.
std::vector<bool> defined_names(const Statement& s, const std::vector<std::size_t>& closes) {
  std::vector<bool> defined(s.size(), false);
  auto after_group = [&](std::size_t open) {
    return closes[open] == std::string_view::npos ? s.size() : closes[open] + 1;
  };
  for (std::size_t k = 0; k < s.size(); ++k) {
    if (!is_word(s, k, "WITH")) continue;
    std::size_t j = k + 1;
    if (is_word(s, j, "RECURSIVE")) ++j;
    while (is_name(s, j)) {
      defined[j] = true;
      ++j;
      if (j < s.size() && s[j].kind == Kind::Open) j = after_group(j);
      if (!is_word(s, j, "AS")) break;
      ++j;
      if (is_word(s, j, "NOT")) ++j;
      if (is_word(s, j, "MATERIALIZED")) ++j;
      if (j >= s.size() || s[j].kind != Kind::Open) break;
      j = after_group(j);
      if (j >= s.size() || s[j].kind != Kind::Comma) break;
      ++j;
    }
  }
  return defined;
}

// A name followed by "(" that is known to change nothing: a function of
// the harmless list (by its plain name, or qualified by the catalogue it
// lives in), a word of the language, a name the statement defines, a
// column list or a type after AS. A quoted name or one qualified by any
// other schema is a function the database's owner may have made.
bool call_changes_nothing(const Statement& s, std::size_t k, const std::vector<bool>& defined) {
  if (defined[k] || (k > 0 && is_word(s, k - 1, "AS"))) return true;
  if (s[k].kind != Kind::Word) return false;
  const std::string& name = s[k].text;
  if (k > 0 && s[k - 1].kind == Kind::Dot) {
    return k > 1 && is_word(s, k - 2, "PG_CATALOG") && changes_nothing_when_called(name);
  }
  if ((name == "SYSTEM" || name == "BERNOULLI") && k > 0 && is_word(s, k - 1, "TABLESAMPLE")) return true;
  return changes_nothing_when_called(name) || stands_before_parenthesis(name);
}

bool named_file_may_be_read(const Token& name, const FileCheck& file_may_be_read) {
  return name.kind == Kind::String && !name.text.empty() && file_may_be_read && file_may_be_read(name.text);
}

// A table function that reads a file, called with that file's name as one
// plain string first ("read_csv('a.csv', header = true)").
bool file_call_reads(const Statement& s, std::size_t k, const FileCheck& file_may_be_read) {
  return k + 3 < s.size() && named_file_may_be_read(s[k + 2], file_may_be_read) &&
         (s[k + 3].kind == Kind::Close || s[k + 3].kind == Kind::Comma);
}

// Words after which a name stands for a table, which DuckDB reads from the
// file of that name when no table has it: "FROM 'a.csv'", "JOIN b.csv",
// "FROM ONLY …", "TABLE …", "DESCRIBE …", "SHOW …", "SUMMARIZE …", "PIVOT …".
constexpr std::array<std::string_view, 12> kTablePlaces{
    "FROM", "JOIN", "ONLY", "TABLE", "SHOW", "DESCRIBE", "DESC", "SUMMARIZE", "PIVOT", "UNPIVOT", "PIVOT_WIDER",
    "PIVOT_LONGER"};

// One part of a table's name as DuckDB spells it: a word as written, a
// quoted name or a plain string's text. Empty when the part cannot be told
// (escapes inside it).
std::string table_name_part(const Token& t) {
  switch (t.kind) {
    case Kind::Word: return t.written;
    case Kind::QuotedName: return t.text.find_first_of("\"`]") == std::string::npos ? t.text : std::string();
    case Kind::String: return t.text;
    default: return {};
  }
}

bool is_table_name_part(const Statement& s, std::size_t k) {
  return k < s.size() && (s[k].kind == Kind::Word || s[k].kind == Kind::QuotedName || s[k].kind == Kind::String);
}

// Whether the table named at `k` may be read as a plain read: one plain
// word names a table alone, and a called name is judged as a call; any
// other name (a string, a quoted name, parts joined by dots, which DuckDB
// joins into one file name: "data.csv", "\"../b\".csv") is read as the
// file of that name, and only one `file_may_be_read` accepts may be.
bool table_may_be_read(const Statement& s, std::size_t k, const FileCheck& file_may_be_read) {
  std::string name = table_name_part(s[k]);
  bool one_word = s[k].kind == Kind::Word;
  bool known = !name.empty();
  std::size_t end = k + 1;
  while (end + 1 < s.size() && s[end].kind == Kind::Dot && is_table_name_part(s, end + 1)) {
    const std::string part = table_name_part(s[end + 1]);
    known = known && !part.empty();
    (name += '.') += part;
    one_word = false;
    end += 2;
  }
  if (end < s.size() && s[end].kind == Kind::Open) return true;
  if (one_word) return true;
  return known && file_may_be_read && file_may_be_read(name);
}

// Every name standing where a table does: after the words above, and after
// a comma of the FROM clause, its joins' conditions included ("FROM t
// JOIN u USING (id), 'c.csv'"). Inside the functions whose arguments are
// spelt with FROM ("extract(year FROM '2024-01-02')"), a value stands there.
bool named_tables_may_be_read(const Statement& s, const FileCheck& file_may_be_read) {
  static constexpr std::array<std::string_view, 15> kClauses{
      "SELECT", "FROM",      "WHERE",  "GROUP",  "HAVING", "ORDER",  "LIMIT", "OFFSET",
      "WINDOW", "QUALIFY",   "UNION",  "INTERSECT", "EXCEPT", "VALUES", "RETURNING"};
  static constexpr std::array<std::string_view, 5> kFromArguments{"EXTRACT", "TRIM", "SUBSTRING", "OVERLAY",
                                                                  "POSITION"};
  constexpr std::string_view kArguments = "(";
  std::vector<std::string_view> clause{""};  // the clause at each depth of parentheses
  for (std::size_t k = 0; k < s.size(); ++k) {
    const Token& t = s[k];
    if (t.kind == Kind::Open) {
      const bool arguments = k > 0 && s[k - 1].kind == Kind::Word && among(s[k - 1].text, kFromArguments);
      clause.emplace_back(arguments ? kArguments : std::string_view());
    } else if (t.kind == Kind::Close) {
      if (clause.size() > 1) clause.pop_back();
    } else if (t.kind == Kind::Word && among(t.text, kClauses) && clause.back() != kArguments) {
      clause.back() = t.text;
    }
    if (k == 0 || !is_table_name_part(s, k) || s[k - 1].kind == Kind::Dot || clause.back() == kArguments) continue;
    const bool table_place = (s[k - 1].kind == Kind::Word && among(s[k - 1].text, kTablePlaces)) ||
                             (s[k - 1].kind == Kind::Comma && clause.back() == "FROM");
    if (table_place && !table_may_be_read(s, k, file_may_be_read)) return false;
  }
  return true;
}

bool statement_reads(const Statement& s, const FileCheck& file_may_be_read) {
  std::size_t first = 0;
  while (first < s.size() && s[first].kind == Kind::Open) ++first;
  if (first >= s.size() || s[first].kind != Kind::Word) return false;
  if (s[first].text == "PRAGMA") {
    std::size_t name = first + 1;
    if (name + 1 < s.size() && s[name + 1].kind == Kind::Dot) name += 2;
    return name < s.size() && s[name].kind == Kind::Word && reporting_pragma(s[name].text);
  }
  if (!among(s[first].text, kReadingStarts)) return false;
  const std::vector<std::size_t> closes = closing_parentheses(s);
  const std::vector<bool> defined = defined_names(s, closes);
  for (std::size_t k = 0; k < s.size(); ++k) {
    const bool called = k + 1 < s.size() && s[k + 1].kind == Kind::Open;
    // "replace(name, 'a', 'b')" is a function of strings, "REPLACE INTO" a write.
    if (s[k].kind == Kind::Word && among(s[k].text, kWritingWords) && !(s[k].text == "REPLACE" && called)) {
      return false;
    }
    if (s[k].kind == Kind::Word && called && reads_named_file(s[k].text) && (k == 0 || s[k - 1].kind != Kind::Dot)) {
      if (!file_call_reads(s, k, file_may_be_read)) return false;
      continue;
    }
    if (is_name(s, k) && called && !call_changes_nothing(s, k, defined)) return false;
  }
  return named_tables_may_be_read(s, file_may_be_read);
}

// The words a statement begins with, in any of the databases a tool may
// run: reads, writes, definitions, the session's settings, transactions,
// extensions and files (DuckDB's ATTACH, COPY, INSTALL, LOAD, EXPORT),
// calls of procedures.
constexpr auto kStatementStarts = std::to_array<std::string_view>({
    "SELECT",    "SHOW",      "DESCRIBE",  "DESC",      "EXPLAIN",   "WITH",       "VALUES",   "TABLE",
    "FROM",      "SUMMARIZE", "PIVOT",     "UNPIVOT",   "PRAGMA",    "INSERT",     "UPDATE",   "DELETE",
    "MERGE",     "UPSERT",    "REPLACE",   "CREATE",    "DROP",      "ALTER",      "TRUNCATE", "RENAME",
    "GRANT",     "REVOKE",    "ATTACH",    "DETACH",    "COPY",      "EXPORT",     "IMPORT",   "INSTALL",
    "LOAD",      "FORCE",     "SET",       "RESET",     "USE",       "CALL",       "EXEC",     "EXECUTE",
    "DO",        "BEGIN",     "START",     "COMMIT",    "END",       "ROLLBACK",   "ABORT",    "SAVEPOINT",
    "RELEASE",   "VACUUM",    "ANALYZE",   "ANALYSE",   "REINDEX",   "CHECKPOINT", "CLUSTER",  "LOCK",
    "UNLOCK",    "PREPARE",   "DEALLOCATE", "DECLARE",  "FETCH",     "MOVE",       "CLOSE",    "LISTEN",
    "NOTIFY",    "UNLISTEN",  "COMMENT",   "SECURITY",  "REASSIGN",  "REFRESH",    "DISCARD",  "KILL",
    "HANDLER",   "FLUSH",     "OPTIMIZE",  "REPAIR",    "CHECK",     "CHECKSUM",   "SHUTDOWN",
    "UNDROP",    "PUT",       "GET",       "REMOVE",    "LIST",      "UNSET",      "UPDATE_EXTENSIONS",
});

}  // namespace

bool holds_statements(std::string_view text) {
  return std::any_of(kDialects.begin(), kDialects.end(), [&](const Dialect& d) {
    const Reading reading = read_statements(text, d);
    return std::any_of(reading.statements.begin(), reading.statements.end(), [](const Statement& s) {
      std::size_t first = 0;
      while (first < s.size() && s[first].kind == Kind::Open) ++first;
      return first < s.size() && s[first].kind == Kind::Word && among(s[first].text, kStatementStarts);
    });
  });
}

bool only_reads(std::string_view sql, const FileCheck& file_may_be_read) {
  return std::all_of(kDialects.begin(), kDialects.end(), [&](const Dialect& d) {
    const Reading reading = read_statements(sql, d);
    if (!reading.complete) return false;
    bool any = false;
    for (const auto& statement : reading.statements) {
      if (statement.empty()) continue;
      if (!statement_reads(statement, file_may_be_read)) return false;
      any = true;
    }
    return any;
  });
}

}  // namespace tivra_classifier::classifier::sql
