#pragma once
// The one table of the words that mark a secret in a name, read by every
// reader that tells a secret by its name: the scrubber, which takes the
// value of a field, header, option or assignment whose name ends in one
// ("DATABASE_PASSWORD=…", "X-Api-Token: …", "--api-key …"), and the gate,
// which counts a variable holding a secret by its name ("$GH_TOKEN").
// The gate errs towards a secret (a question at most); the scrubber takes
// only a value its name marks, so each row says how each reader reads it.
#include <span>
#include <string_view>

namespace tivra_base {

// Where a word must stand in a variable's name for the gate.
enum class GatePlace {
  None,             // the gate does not read this row
  Anywhere,         // "GH_TOKEN", "githubToken", "TOKEN1"
  OwnPart,          // at the start or after "_", no letter after: "GH_PAT", not "PATH"
  AfterUnderscore,  // after "_", no letter after: "MYSQL_PWD", not "PWD" or "OLDPWD"
  NameStart,        // the name begins with it
};

// Where a word must stand, at the end of a field's name, for the scrubber
// to take the field's value (in any case; a part boundary is "_", "-", "."
// or a capital after a small letter or a digit: "apiKey").
enum class FieldPlace {
  None,            // the scrubber does not read this row
  Glued,           // anywhere, glued to what is before: "PGPASSWORD", "authToken"
  OwnPart,         // the whole name, or after a part boundary: "auth", "BASIC_AUTH"
  AfterBoundary,   // after a part boundary, never the whole name: "MYSQL_PWD", not "PWD"
  QueryParameter,  // the whole name of a URL's query parameter: "?key=", "&code="
};

struct SecretNameWord {
  // Lower case. For a row the scrubber reads, plain letters and "_"; for
  // a row only the gate reads, a pattern of the gate's regular expressions.
  std::string_view word;
  GatePlace gate;
  // For the gate: a pattern of what may not follow the word ("[a-z]": no
  // letter, so "MAX_TOKENS" is a count); empty when anything may.
  std::string_view gate_not_before;
  FieldPlace field;
  // For the scrubber: the part before the word that names a key no secret
  // ("public_key", "primaryKey", "sort-key"), "|"-separated; empty when none.
  std::string_view field_not_after;
  // For the scrubber: only a value that looks random is a secret. A key's
  // name also names a map's, a storage's or a message's key
  // (STORAGE_KEY = "theme"); no secret key is made of words.
  bool field_random;
};

// What value a field so named must hold to be a secret.
enum class FieldValue {
  None,    // the name marks no secret
  Any,     // any literal ("PASSWORD=supersecret")
  Random,  // one that looks random (`SecretNameWord::field_random`)
};

// Every row, in the order a reader should try them.
std::span<const SecretNameWord> secret_name_words();

// Whether a field so named holds a secret as its value, and which: its
// name ends in a word of the table where the row's field place allows it,
// in any case ("DATABASE_PASSWORD", "AWS_SECRET_ACCESS_KEY", "JWT_SECRET",
// "X-Api-Token", "apiKey", "HTTP_AUTHORIZATION"; not "monkey", "PWD",
// "public_key", "MAX_TOKENS" or "token_file"). `query_parameter`: the name
// is a URL's query parameter, which also admits the rows read only there.
FieldValue field_names_a_secret(std::string_view name, bool query_parameter = false);

}  // namespace tivra_base
