// Credentials echoed in outside texts never reach a log line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tivra_base/log.hpp"
#include "tivra_base/secret_text.hpp"

namespace {

TEST(ScrubSecrets, ReplacesCredentialValuesWhateverTheirShape) {
  const std::string jwt = "eyJhbGciOiJFUzI1NiJ9.eyJzdWIiOiIwMDEifQ.c2lnbmF0dXJlLWJ5dGVz";
  struct Case {
    std::string in, out;
  } cases[] = {
      // A relay echoing the request it refused.
      {"relay status 400 Bad Request: bad request; got Authorization: Bearer " + jwt,
       "relay status 400 Bad Request: bad request; got Authorization: Bearer [redacted]"},
      {"{\"error\":\"bad\",\"headers\":{\"authorization\":\"Bearer abcdef123456\"}}",
       "{\"error\":\"bad\",\"headers\":{\"authorization\":\"[redacted]\"}}"},
      {"bearer:abcdefghijklmnop", "bearer:[redacted]"},
      {"Basic dXNlcjpwYXNzd29yZA==", "Basic [redacted]"},
      {"Authorization: token gho_abc", "Authorization: token [redacted]"},
      {"a bare token " + jwt + " inside", "a bare token [redacted] inside"},
      {"{\"access_token\":\"ya29.a0AfH6SMBx\",\"refresh_token\": \"1//0gabc\"}",
       "{\"access_token\":\"[redacted]\",\"refresh_token\": \"[redacted]\"}"},
      {"client_secret=s3cr3t&grant_type=refresh_token", "client_secret=[redacted]&grant_type=refresh_token"},
      {"GET /v1/models?key=AIzaSyA_bcdefghijklmnopqrs&alt=json", "GET /v1/models?key=[redacted]&alt=json"},
      {"callback?code=4/0AX4XfWh&state=xyz", "callback?code=[redacted]&state=xyz"},
      {"x-goog-api-key: abc123", "x-goog-api-key: [redacted]"},
      {"xi-api-key=abc123", "xi-api-key=[redacted]"},
      {"key sk-ant-api03-abcdefghijklmnopqrstuv was refused", "key sk-[redacted] was refused"},
      {"ghp_0123456789abcdefghij0123 and xoxb-1234567890-abcdef", "ghp_[redacted] and xoxb-[redacted]"},
      {"access key AKIAIOSFODNN7EXAMPLE denied", "access key AKIA[redacted] denied"},
      {"npm_abcdefghijklmnopqrstuvwxyz0123456789 and xoxc-1234567890-abcdef", "npm_[redacted] and xoxc-[redacted]"},
      {"glpat-abcdefghij0123456789", "glpat-[redacted]"},
      // Ordinary words and codes stay.
      {"token forwarded to relay user_device_tokens (pair abcd1234)",
       "token forwarded to relay user_device_tokens (pair abcd1234)"},
      {"relay status 403 Forbidden: <no body>", "relay status 403 Forbidden: <no body>"},
      {"the bearer of news; code=401 body=", "the bearer of news; code=401 body="},
      {"monkey=banana tokens=3", "monkey=banana tokens=3"},
      {"npm_config_user_agent=npm/10 xox-1234567890ab", "npm_config_user_agent=npm/10 xox-1234567890ab"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tivra_base::scrub_secrets(c.in), c.out) << c.in;
}

// A secret by its name at any place in a name, in any case; by where a
// command or an address carries one; and a value that is code, a
// placeholder or prose is none. Each row: the text, and what it becomes.
TEST(ScrubSecrets, TellsASecretFromCodeAndProse) {
  const std::string aws = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  struct Case {
    std::string in, out;
  } cases[] = {
      // By its name, wherever the secret word stands in it.
      {"DATABASE_PASSWORD=hunter2", "DATABASE_PASSWORD=[redacted]"},
      {"export DATABASE_PASSWORD=supersecret", "export DATABASE_PASSWORD=[redacted]"},
      {"AWS_SECRET_ACCESS_KEY=" + aws, "AWS_SECRET_ACCESS_KEY=[redacted]"},
      {"JWT_SECRET=change-me-in-prod", "JWT_SECRET=[redacted]"},
      {"STRIPE_SECRET_KEY=sk_live_51HxYzAbCdEfGhIjKlMnOpQr", "STRIPE_SECRET_KEY=[redacted]"},
      {"curl -H 'X-Api-Token: abc123def' https://api.example.com", "curl -H 'X-Api-Token: [redacted]' https://api.example.com"},
      {"{\"db\": {\"password\": \"s3cr3t!\"}}", "{\"db\": {\"password\": \"[redacted]\"}}"},
      {"SECRET_KEY = 'django-insecure-4f9a2b'", "SECRET_KEY = '[redacted]'"},
      {"ENV['DB_PASSWORD'] = 'hunter2'", "ENV['DB_PASSWORD'] = '[redacted]'"},
      {"apiKey: \"AbC123xYz\"", "apiKey: \"[redacted]\""},
      {"PGPASSWORD=pw psql -h db", "PGPASSWORD=[redacted] psql -h db"},
      {"MYSQL_PWD=x mysql", "MYSQL_PWD=[redacted] mysql"},
      {"app --api-key a1b2c3d4e5 --verbose", "app --api-key [redacted] --verbose"},
      {"wget --http-password=hunter2 https://x", "wget --http-password=[redacted] https://x"},
      {"Cookie: session=abc123; theme=dark", "Cookie: [redacted]; theme=dark"},
      {"API_KEY = abc123def456", "API_KEY = [redacted]"},
      // By where an address or a command carries one.
      {"psql postgres://app:pw@db.internal/app", "psql postgres://app:[redacted]@db.internal/app"},
      {"redis://:s3cret@cache:6379/0", "redis://:[redacted]@cache:6379/0"},
      {"git clone https://ghp_0123456789abcdefABCDEF0123456789abcd:x-oauth-basic@github.com/o/r.git",
       "git clone https://ghp_[redacted]:[redacted]@github.com/o/r.git"},
      {"mysql -uroot -psecret app", "mysql -uroot -p[redacted] app"},
      {"mysqldump -u app -p\"pa ss\" db", "mysqldump -u app -p\"[redacted]\" db"},
      {"curl -u admin:hunter2 https://x", "curl -u admin:[redacted] https://x"},
      {"curl --user=admin:hunter2 https://x", "curl --user=admin:[redacted] https://x"},
      {"docker login -u me -p hunter2 registry.example.com", "docker login -u me -p [redacted] registry.example.com"},
      {"docker login --password pw registry.example.com", "docker login --password [redacted] registry.example.com"},
      {"podman login --password=pw quay.io", "podman login --password=[redacted] quay.io"},
      {"sshpass -p hunter2 ssh host", "sshpass -p [redacted] ssh host"},
      {"redis-cli -a hunter2 ping", "redis-cli -a [redacted] ping"},
      {"openssl rsa -in k.pem -passin pass:hunter2", "openssl rsa -in k.pem -passin pass:[redacted]"},
      {"gh secret set API --body s3cr3t", "gh secret set API --body [redacted]"},
      {"-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA\n-----END RSA PRIVATE KEY-----",
       "-----BEGIN RSA PRIVATE KEY-----[redacted]-----END RSA PRIVATE KEY-----"},
      // Code: a call, an attribute, a variable, a placeholder.
      {"token = request.headers.get(\"X-Session\")", "token = request.headers.get(\"X-Session\")"},
      {"password = getpass.getpass()", "password = getpass.getpass()"},
      {"password = user_password", "password = user_password"},
      {"self.token = token", "self.token = token"},
      {"db.connect(user=u, password=pw)", "db.connect(user=u, password=pw)"},
      {"sorted(rows, key=lambda r: r[1])", "sorted(rows, key=lambda r: r[1])"},
      {"api_key=os.environ[\"API_KEY\"]", "api_key=os.environ[\"API_KEY\"]"},
      {"headers = {\"X-Api-Token\": token}", "headers = {\"X-Api-Token\": token}"},
      {"headers = {\"Authorization\": \"Bearer \" + token}", "headers = {\"Authorization\": \"Bearer \" + token}"},
      {"headers = {\"Authorization\": f\"Bearer {token}\"}", "headers = {\"Authorization\": f\"Bearer {token}\"}"},
      {"password: ${{ secrets.DB_PASSWORD }}", "password: ${{ secrets.DB_PASSWORD }}"},
      {"DB_PASSWORD=\"$(cat /run/secrets/db)\"", "DB_PASSWORD=\"$(cat /run/secrets/db)\""},
      {"TOKEN=<your-token>", "TOKEN=<your-token>"},
      {"API_KEY=your_api_key_here", "API_KEY=your_api_key_here"},
      {"\"password\": \"********\"", "\"password\": \"********\""},
      {"postgres://user:password@localhost/dev", "postgres://user:password@localhost/dev"},
      {"mysql -u root -p app", "mysql -u root -p app"},
      {"curl -u \"$USER:$PASS\" https://x", "curl -u \"$USER:$PASS\" https://x"},
      {"docker login --password-stdin", "docker login --password-stdin"},
      {"token: String, password: Option<String>", "token: String, password: Option<String>"},
      {"primary_key=True, public_key = \"ssh-ed25519 AAAAC3Nz\"", "primary_key=True, public_key = \"ssh-ed25519 AAAAC3Nz\""},
      {"GOOGLE_APPLICATION_CREDENTIALS=/home/u/key.json", "GOOGLE_APPLICATION_CREDENTIALS=/home/u/key.json"},
      // Prose.
      {"## Basic example", "## Basic example"},
      {"the basic example sends a Bearer token", "the basic example sends a Bearer token"},
      {"Token: expired. Password: required", "Token: expired. Password: required"},
      {"{\"error\": \"The token has expired\"}", "{\"error\": \"The token has expired\"}"},
      {"pass the --token flag to it", "pass the --token flag to it"},
      {"MAX_TOKENS=4096 PWD=/home/u OLDPWD=/tmp", "MAX_TOKENS=4096 PWD=/home/u OLDPWD=/tmp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tivra_base::scrub_secrets(c.in), c.out) << c.in;
    EXPECT_EQ(tivra_base::holds_a_secret(c.in), c.in != c.out) << c.in;
  }
}

// A token of a well-known form by its prefix, its length and its
// alphabet, standing alone; the scrubber's wider rules are not asked.
TEST(ScrubSecrets, WellKnownTokensAreReadByTheirForm) {
  const std::string jwt = "eyJhbGciOiJFUzI1NiJ9.eyJzdWIiOiIwMDEifQ.c2lnbmF0dXJlLWJ5dGVz";
  const std::string ghp = "ghp_0123456789abcdefghijABCDEFGHIJ0123456789";
  const struct {
    std::string text;
    bool token;
  } rows[] = {
      {ghp, true},
      {"token " + ghp + ".", true},
      {"x-access-token:" + ghp + "@github.com", true},
      {"https://" + ghp + "@github.com/o/r.git", true},
      {"github_pat_11ABCDEFG0123456789abcd_0123456789abcdefghijABCDEFGHIJ0123456789abcdefghijABCDEFGHI", true},
      {"sk-proj-AbCdEfGh0123456789IjKlMnOp0123456789", true},
      {"sk-ant-api03-abcdefghijklmnopqrstuv", true},
      {"xoxb-123456789012-1234567890123-AbCdEfGhIjKlMnOpQrStUvWx", true},
      {"AIzaSyA0123456789abcdefghijklmnopqrstuv", true},
      {"ya29.a0AfH6SMBx0123456789abcdefghijklmnopq", true},
      {"glpat-abcdefghij0123456789", true},
      {"AKIAIOSFODNN7EXAMPLE", true},
      {"npm_abcdefghijklmnopqrstuvwxyz0123456789", true},
      {"Authorization: Bearer " + jwt, true},
      // The scrubber's fields and schemes, and ordinary words.
      {"key=value token=%t", false},
      {"Authorization: fix the header parsing", false},
      {"basic runner for the nightly jobs", false},
      {"Bearer 9f8e7d6c5b4a39281706", false},
      // Inside a longer word, as a name in a path, the wrong length or
      // alphabet, words alone.
      {"x" + ghp, false},
      {ghp + "x_y", false},
      {"/srv/" + ghp + "/x", false},
      {"/srv/" + ghp, false},
      {ghp + ".json", false},
      {"/home/u/code/sk-learn-experiments/.venv", false},
      {"sk-learn-experiments-for-the-data-science-course", false},
      {"ghp_0123456789abcdefghij0123", false},
      {"AIzaSyA0123456789abcdefghijklmnopqrstuvwx", false},
      {"AKIAiosfodnn7example", false},
      {"npm_config_user_agent=npm/10", false},
      {"eyJhbGciOiJIUzI1NiJ9.not-a-payload.x", false},
      {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(tivra_base::holds_well_known_token(row.text), row.token) << row.text;
}

TEST(ScrubSecrets, EveryLogLineIsScrubbed) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(2);
  ::dup2(fds[1], 2);
  tivra_base::log_line("[tivra-rpc] refused: got Authorization: Bearer sekrit-identity-token-123");
  ::dup2(saved, 2);
  ::close(saved);
  ::close(fds[1]);
  std::string written;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) written.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(written, "[tivra-rpc] refused: got Authorization: Bearer [redacted]\n");
}

}  // namespace
