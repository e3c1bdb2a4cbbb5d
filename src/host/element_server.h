// What rendered pages refer to, served by the host with the requester's rights: pictures of rich-text
// fields ("/DB/0/UNID/ITEM/N.X?OpenElement&FieldElemFormat=gif"), attachments ("/DB/0/UNID/$File/NAME")
// and their icons ("/DB/0/UNID/$File/NAME/NAME.gif?OpenElement"), image resources
// ("/DB/NAME?OpenImageResource") and the icons of the pages ("/icons/NAME").
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "host/dispatch.h"

namespace qvhost {

// The reply to a GET or HEAD of one of those URLs, opened as `user` (its names list installed on this
// thread): 200 with the bytes and their type; 404 for what does not exist or the user may not see
// (documents hidden by readers items answer as missing); 401 for Anonymous and 403 for a user without
// access to the database. Nothing for any other URL or method.
std::optional<HostReply> ServeRenderedElement(const HttpRequest& request, std::string_view user,
                                              const std::string& data_directory);

}  // namespace qvhost
