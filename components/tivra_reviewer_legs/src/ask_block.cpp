#include "tivra_reviewer_legs/ask_block.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <filesystem>
#include <memory>

#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_vocab/time.hpp"

namespace tivra_reviewer_legs::ask_block {
namespace {

// Kept-prefix groups are the odd ones, the replaced values the even ones.
// The fifth alternative covers "Bearer <token>" written with white space
// only, so a bearer token never reaches the log.
constexpr std::string_view kRedactPattern = R"RE(
    (\bkey=) ([A-Za-z0-9._-]{12,})
  | (\b(?:api[_-]?key|authorization|x-goog-api-key|bearer) \s* [:=] \s*) ([A-Za-z0-9._-]{12,})
  | (sk-) ([A-Za-z0-9]{20,})
  | (AIza) ([A-Za-z0-9_-]{20,})
  | (\bbearer \s+) ([A-Za-z0-9._~+/-]{12,}=*)
)RE";

struct Regex {
  pcre2_code* code = nullptr;
  pcre2_match_context* mctx = nullptr;
  ~Regex() {
    pcre2_match_context_free(mctx);
    pcre2_code_free(code);
  }
};

const Regex& redact_re() {
  static const Regex re = [] {
    Regex r;
    int err = 0;
    PCRE2_SIZE off = 0;
    r.code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kRedactPattern.data()), kRedactPattern.size(),
                           PCRE2_CASELESS | PCRE2_EXTENDED, &err, &off, nullptr);
    r.mctx = pcre2_match_context_create(nullptr);
    if (r.mctx) pcre2_set_match_limit(r.mctx, 1'000'000);
    return r;
  }();
  return re;
}

}  // namespace

std::string redact(std::string_view text) {
  const Regex& re = redact_re();
  if (!re.code) return std::string(text);
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
      pcre2_match_data_create_from_pattern(re.code, nullptr), &pcre2_match_data_free);
  if (!md) return std::string(text);
  std::string out;
  PCRE2_SIZE pos = 0;
  auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  while (pos <= text.size()) {
    int rc = pcre2_match(re.code, subject, text.size(), pos, 0, md.get(), re.mctx);
    if (rc < 0) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    PCRE2_SIZE start = ov[0], end = ov[1];
    out.append(text.substr(pos, start - pos));
    std::string_view prefix;
    for (int g = 1; g <= 9; g += 2) {
      if (g < rc && ov[2 * g] != PCRE2_UNSET) {
        prefix = text.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
        break;
      }
    }
    out.append(prefix);
    out.append("[REDACTED]");
    if (end == start) {
      // Cannot happen (every value needs 12+ characters), but never loop.
      if (start < text.size()) out.push_back(text[start]);
      pos = end + 1;
    } else {
      pos = end;
    }
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

void log_broken_hook(std::string_view tag, std::string_view detail) {
  auto home = tivra_base::env_get("HOME");
  if (!home) return;
  std::filesystem::path dir = std::filesystem::path(*home) / ".claude";
  (void)tivra_base::create_dirs(dir);
  std::string raw = redact(detail);
  raw = std::string(tivra_base::utf8::take_chars(raw, 2000));
  tivra_base::Json rec = tivra_base::Json::object();
  rec["ts"] = tivra_vocab::now_unix() > 0 ? tivra_vocab::now_unix() : 0.0;
  rec["context"] = "t4_" + std::string(tag);
  rec["raw"] = raw;
  // Error bodies of authenticated calls land here: keep the file private.
  (void)tivra_base::append_line(dir / "tivra-hooks-broken.log", tivra_base::dump_compact(rec), 0600, false);
}

}  // namespace tivra_reviewer_legs::ask_block
