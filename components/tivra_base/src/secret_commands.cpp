// Secrets a command line carries where its program takes one: an option's
// value ("mysql -p<pw>", "docker login -p pw"), a user and password
// ("curl -u user:pw"), a pass phrase ("openssl … -passin pass:pw").
#include <array>

#include "secret_scan.hpp"

namespace tivra_base::secret_scan {
namespace {

enum class CarriedForm {
  Glued,            // only glued to the option: "-psecret" ("-p" alone asks)
  Next,             // the next word, or glued: "-p pw", "-ppw", "--body=pw"
  UserAndPassword,  // "user:pw", the next word or glued: the part after ":"
  PassPhrase,       // "pass:pw", the next word: the part after "pass:"
};

struct SecretCarrier {
  std::string_view programs;  // "|"-separated
  std::string_view after;     // a word that comes first ("login"), or empty
  std::string_view options;   // "|"-separated
  CarriedForm form;
};

constexpr std::array<SecretCarrier, 10> kCarriers{{
    {"mysql|mysqldump|mysqladmin|mysqlimport|mysqlshow|mysqlcheck|mysqlslap|mysqlpump|mariadb|mariadb-dump|"
     "mariadb-admin",
     "", "-p", CarriedForm::Glued},
    {"docker|podman|nerdctl|buildah|skopeo|helm|oras|az", "login", "-p|--password", CarriedForm::Next},
    {"curl", "", "-u|--user|-U|--proxy-user", CarriedForm::UserAndPassword},
    {"sshpass", "", "-p", CarriedForm::Next},
    {"redis-cli", "", "-a|--pass", CarriedForm::Next},
    {"mongo|mongosh|mongodump|mongorestore|mongoexport|mongoimport", "", "-p", CarriedForm::Next},
    {"ldapsearch|ldapadd|ldapmodify|ldapdelete|ldapwhoami|ldappasswd", "", "-w", CarriedForm::Next},
    {"sqlcmd|bcp", "", "-P", CarriedForm::Next},
    {"gh", "secret", "-b|--body", CarriedForm::Next},
    {"openssl", "", "-passin|-passout|-pass", CarriedForm::PassPhrase},
}};

// A command's words are read no further than this.
constexpr std::size_t kMaxCommandWords = 64;

const SecretCarrier* carrier_named(std::string_view program) {
  for (const SecretCarrier& carrier : kCarriers)
    if (listed_in(carrier.programs, program)) return &carrier;
  return nullptr;
}

bool ends_a_command(char c) { return c == ';' || c == '|' || c == '&' || c == '\n' || c == ')' || c == '`'; }

// The end of the shell word at `at` (quoted parts included).
std::size_t shell_word_end(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && !is_blank(text[end]) && !ends_a_command(text[end])) {
    if (is_quote(text[end])) {
      const char q = text[end++];
      while (end < text.size() && text[end] != q && text[end] != '\n') ++end;
      if (end < text.size() && text[end] == q) ++end;
    } else {
      ++end;
    }
  }
  return end;
}

std::size_t past_blanks_in_command(std::string_view text, std::size_t at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  return at;
}

// Where a value glued to one of `options` begins in the word `option`
// ("-psecret", "-uuser:pw", "--user=user:pw"), or 0.
std::size_t glued_value_at(std::string_view option, std::string_view options) {
  while (!options.empty()) {
    const std::size_t bar = options.find('|');
    const std::string_view name = options.substr(0, bar);
    const bool long_name = name.starts_with("--");
    if (option.size() > name.size() + (long_name ? 1 : 0) && option.starts_with(name)) {
      if (long_name && option[name.size()] == '=') return name.size() + 1;
      if (!long_name && name.size() == 2) return name.size();
    }
    if (bar == std::string_view::npos) break;
    options.remove_prefix(bar + 1);
  }
  return 0;
}

// The text a word stands for: inside its quotes when quoted whole.
Span unquoted(std::string_view text, Span word) {
  if (word.end - word.start >= 2 && is_quote(text[word.start]) && text[word.end - 1] == text[word.start])
    return Span{word.start + 1, word.end - 1};
  return word;
}

// The secret in a carried value, by the carrier's form.
std::optional<Span> secret_in(std::string_view text, Span value, CarriedForm form) {
  value = unquoted(text, value);
  const std::string_view v = text.substr(value.start, value.end - value.start);
  if (form == CarriedForm::UserAndPassword) {
    const std::size_t colon = v.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    value.start += colon + 1;
  } else if (form == CarriedForm::PassPhrase) {
    if (!v.starts_with("pass:")) return std::nullopt;
    value.start += 5;
  }
  const std::string_view secret = text.substr(value.start, value.end - value.start);
  if (secret.empty() || is_placeholder(secret)) return std::nullopt;
  return value;
}

}  // namespace

void carried_by_command(std::string_view text, std::size_t word, std::size_t word_end, Spans& spans) {
  if (word_end < text.size() && !is_blank(text[word_end])) return;
  const SecretCarrier* carrier = carrier_named(text.substr(word, word_end - word));
  if (!carrier) return;
  bool after_seen = carrier->after.empty();
  std::size_t at = word_end;
  for (std::size_t words = 0; words < kMaxCommandWords; ++words) {
    at = past_blanks_in_command(text, at);
    if (at >= text.size() || ends_a_command(text[at])) return;
    const Span w{at, shell_word_end(text, at)};
    at = w.end;
    const std::string_view option = text.substr(w.start, w.end - w.start);
    // Another carrier's words are its own to read ("sshpass -p pw mysql -px").
    if (carrier_named(option)) return;
    if (!after_seen) {
      after_seen = option == carrier->after;
      continue;
    }
    std::optional<Span> value;
    if (listed_in(carrier->options, option)) {
      if (carrier->form == CarriedForm::Glued) continue;
      const std::size_t next = past_blanks_in_command(text, at);
      if (next >= text.size() || ends_a_command(text[next]) || text[next] == '-') continue;
      value = Span{next, shell_word_end(text, next)};
      at = value->end;
    } else if (const std::size_t glued = glued_value_at(option, carrier->options)) {
      value = Span{w.start + glued, w.end};
    }
    if (!value) continue;
    if (auto secret = secret_in(text, *value, carrier->form)) spans.add(secret->start, secret->end);
  }
}

}  // namespace tivra_base::secret_scan
