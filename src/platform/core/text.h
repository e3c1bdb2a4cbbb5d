// Small ASCII text helpers shared by the platform modules (case-insensitive compare, trimming, URL
// escapes).
#pragma once
#include <string>
#include <string_view>

namespace plat {

constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// ASCII case-insensitive comparison (<0, 0, >0).
int CompareNoCase(std::string_view a, std::string_view b);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
std::string_view TrimView(std::string_view text);
std::string ToLowerAscii(std::string_view text);
// Appends `byte` as "%XX" (upper-case hexadecimal digits), as a URL escapes it.
void AppendPercentEscape(std::string& out, unsigned char byte);

}  // namespace plat
