// What the host asks the web API before it reads a large request body: whether the API would take a
// body for this URL from this user at all.
#pragma once
#include <string_view>

// 0 when the API reads a body posted to `url` by `user` (a canonical name, or "Anonymous"); 404 when
// the API does not answer the URL (or is switched off); 401 when the user is anonymous and the API
// refuses anonymous users.
unsigned KelvoBodyCheck(std::string_view url, std::string_view user);
