#include <map>

#include "platform/os_version.hpp"
#include "tivra_base/utf8.hpp"

namespace platform {
namespace {

// A shell-style value: "quoted" or 'quoted' (backslash escapes inside
// double quotes), or bare.
std::string unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    const char q = v.front();
    v = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (q == '"' && v[i] == '\\' && i + 1 < v.size()) ++i;
      out.push_back(v[i]);
    }
    return out;
  }
  return std::string(v);
}

}  // namespace

std::optional<std::string> version_from_os_release(std::string_view text) {
  std::map<std::string, std::string, std::less<>> fields;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = tivra_base::utf8::trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    auto eq = line.find('=');
    if (line.empty() || line.front() == '#' || eq == std::string_view::npos) continue;
    std::string value(tivra_base::utf8::trim(unquote(line.substr(eq + 1))));
    if (!value.empty()) fields[std::string(line.substr(0, eq))] = std::move(value);
  }
  auto field = [&](std::string_view key) -> const std::string* {
    auto it = fields.find(key);
    return it == fields.end() ? nullptr : &it->second;
  };
  if (auto* pretty = field("PRETTY_NAME")) return *pretty;
  auto* version = field("VERSION_ID");
  if (auto* name = field("NAME"); name && version) return *name + " " + *version;
  if (version) return *version;
  return std::nullopt;
}

}  // namespace platform
