#pragma once
// The characters the shell's reading of a line turns on, shared by the
// reader (shell_line.cpp), its brace expansion and its reading of
// parameters.
#include <string_view>

namespace tivra_classifier::shell_chars {

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
inline bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }
// "$@", "$*", "$#", "$?", "$$", "$!" and "$-".
inline bool is_special_parameter(char c) { return std::string_view("@*#?$!-").find(c) != std::string_view::npos; }

// The characters the shell splits an unquoted value at, as it sets IFS.
inline constexpr std::string_view kDefaultIfs = " \t\n";

}  // namespace tivra_classifier::shell_chars
