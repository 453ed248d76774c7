#pragma once
// The pieces of the one secret scrubber (secret_text.hpp): where in a text
// a secret stands, by its name, its form, or where a URL or a command
// carries one; and which values are code, not secrets.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace tivra_base::secret_scan {

inline bool is_small(char c) { return c >= 'a' && c <= 'z'; }
inline bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_letter(char c) { return is_small(c) || is_capital(c); }
inline bool is_alnum(char c) { return is_letter(c) || is_digit(c); }
inline char to_small(char c) { return is_capital(c) ? static_cast<char>(c - 'A' + 'a') : c; }
// A character that continues a word or a token.
inline bool is_word_char(char c) { return is_alnum(c) || c == '_' || c == '-'; }
// A character of a name (a field's, a header's, a setting's, a program's).
inline bool is_name_char(char c) { return is_word_char(c) || c == '.'; }
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_quote(char c) { return c == '"' || c == '\''; }

// Whether `text` begins at `at` with `word`, in any case (`word` in lower case).
inline bool starts_nocase(std::string_view text, std::size_t at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (to_small(text[at + k]) != word[k]) return false;
  return true;
}

// Whether `word` is one of the "|"-separated words of `list`.
inline bool listed_in(std::string_view list, std::string_view word) {
  while (!list.empty()) {
    const std::size_t bar = list.find('|');
    if (list.substr(0, bar) == word) return true;
    if (bar == std::string_view::npos) break;
    list.remove_prefix(bar + 1);
  }
  return false;
}

struct Span {
  std::size_t start = 0, end = 0;
};

// The spans found, or only whether there is one.
class Spans {
 public:
  explicit Spans(bool first_only) : first_only_(first_only) {}
  void add(std::size_t start, std::size_t end) {
    if (end > start) spans_.push_back({start, end});
  }
  bool done() const { return first_only_ && !spans_.empty(); }
  bool any() const { return !spans_.empty(); }
  // In order, overlapping ones joined.
  std::vector<Span> merged() const;

 private:
  bool first_only_;
  std::vector<Span> spans_;
};

// --- Values (secret_values.cpp) ---

// A value as written after a name and its separator.
struct Value {
  std::size_t start = 0, end = 0;  // what is replaced: a quoted value's content
  bool quoted = false;
};

// The value at `at`: a quoted one (a string literal, with a prefix such as
// Python's f, r or b) to its closing quote on its line, or an unquoted one
// up to the first character that ends a value.
Value value_at(std::string_view text, std::size_t at);

// How a value was written.
struct ValueSite {
  // As code assigns: a blank before "=", "=>" or ":=", a keyword argument
  // after "(" or ",", a quoted name before ":" ({"token": token}). A name
  // there is a variable.
  bool code = false;
  // After ":" or an option's word: a word of prose or a type's name there
  // is no secret ("Token: expired", "token: String", "--token flag").
  bool spaced = false;
  // Only a random-looking value is a secret (a key's name, FieldValue::Random).
  bool random_only = false;
};

// Whether a value written so is a secret rather than code: not a call, an
// attribute, a variable, an expansion or template, a placeholder, a word
// of prose, a path or a keyword.
bool value_is_a_secret(std::string_view value, bool quoted, ValueSite site);

// Whether the word after an authorization scheme ("Bearer …", "Basic …")
// is a credential: not a word of prose ("Basic example", "Bearer token"),
// a placeholder, nor too short to be one. `in_prose`: the scheme's word
// stood in running text, where words joined by "-" or "/" are prose too
// ("basic DTD-related events", "a basic username/password").
bool credential_is_a_secret(std::string_view word, bool in_prose);

// An expansion, a template or a placeholder standing for a secret rather
// than being one ("$TOKEN", "${{ secrets.X }}", "{{ pw }}", "%s", "<token>",
// "****", "[redacted]", "your-token", "password").
bool is_placeholder(std::string_view value);

// --- Forms (secret_tokens.cpp) ---

// A token of a well-known form beginning at `at` (a word's start), as the
// scrubber takes it: its end, or 0; `keep` is how much of it names its
// kind and stays ("ghp_", "sk-").
std::size_t token_shape_end(std::string_view text, std::size_t at, std::size_t& keep);

// Whether a token of a well-known form stands alone at `at`, by its
// issuer's own form (`holds_well_known_token`).
bool well_known_token_at(std::string_view text, std::size_t at);

// A private key's body after "-----BEGIN … PRIVATE KEY-----" at `at`, up to
// its "-----END" line (or the text's end), where one follows the line:
// base64 on the next (code naming the line holds no key).
std::optional<Span> private_key_body_at(std::string_view text, std::size_t at);

// The password of an address at `at` ("scheme://user:password@host"),
// whatever it is; `authority_end` is where the address's authority ends.
std::optional<Span> address_password_at(std::string_view text, std::size_t at, std::size_t& authority_end);

// --- Names (secret_fields.cpp) ---

// Whether the quote at a place closes a string its line opened before
// ("decode our secret: " + why, prompt='Password: '): the line's strings
// read once, left to right, however many places are asked about. An
// apostrophe between letters opens none ("don't").
class LineQuotes {
 public:
  explicit LineQuotes(std::string_view text) : text_(text) {}
  bool closes_a_string(std::size_t at);

 private:
  std::string_view text_;
  std::size_t read_ = 0;  // the line is read up to here
  char open_ = 0;         // the quote of the string open there, if any
};

// A credential after an authorization scheme beginning at `at` ("Bearer
// …", "basic: …").
std::optional<Span> scheme_credential_at(std::string_view text, std::size_t at);

// A field, header, option or assignment named like a secret whose name
// begins at `name` (after `dashes` dashes of an option) and runs to
// `name_end`: its value's span, and whether the value is a secret.
struct FieldValueRead {
  Span value;
  bool secret = false;
};
std::optional<FieldValueRead> field_value_at(std::string_view text, std::size_t name, std::size_t dashes,
                                             std::size_t name_end, LineQuotes& quotes);

// --- Commands (secret_commands.cpp) ---

// The secrets a command line carries where its program takes one (mysql's
// "-p<pw>", curl's "-u user:pw", "docker login -p pw" …), the program's
// word being [word, word_end).
void carried_by_command(std::string_view text, std::size_t word, std::size_t word_end, Spans& spans);

}  // namespace tivra_base::secret_scan
