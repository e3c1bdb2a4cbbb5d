// The credentials of an "Authorization: Basic" header (UTF-8 login and password, base64 of
// "login:password").
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qvhost {

struct BasicCredentials {
  std::string login;
  std::string password;
};

enum class AuthHeaderKind { None, Basic, Other };

// The kind of an Authorization value: Basic (scheme without regard to case), another scheme, or none
// (empty).
AuthHeaderKind ClassifyAuthorization(std::string_view value);

// Decodes the value of a Basic Authorization header. Nothing for another scheme, bad base64, no ':',
// an empty login, a control character or text that is not UTF-8.
std::optional<BasicCredentials> DecodeBasic(std::string_view header_value);

}  // namespace qvhost
