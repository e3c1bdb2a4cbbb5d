// The "views", "folders", "forms", "pages" and "subforms" collections of the REST router: a view or
// folder addressed by name or UNID, found and authorised against the configured entry and rendered as
// its entries (view order, paging, key); the design lists without a resource; a page by UNID refused.
#pragma once
#include <string>
#include <string_view>

#include "host/filter_api.h"

struct RequestContext;
struct RouteState;
class LSXLsiSession;

// Most characters of slot 2 read as a view or folder name.
inline constexpr std::size_t kViewNameLimit = 131;

// A view name from the path: '+' read as a blank, "%2F" and "%5C" (any case) as '\', every other "%XX"
// as its byte except "%00" (so "%20" is a blank and a name beyond ASCII comes in UTF-8), cut to at most
// 131 bytes at a character's end.
std::string DecodeViewName(std::string_view slot);

// GET on one of the five design collections (the collection's kind and list target are set): the list,
// a view's or folder's entries, or the refusal of a page. 1 when answered, 0 when no reply was written.
unsigned RouteDesignCollection(FilterContext* context, RequestContext* request, RouteState* state);

// The steps a view's entries take once the view note is open: the view's name from its "$TITLE", the
// item list from its columns when none was asked for, and the key (X-Key-Value, else "&key="). False
// when the request has been answered, with the router's result in *answer.
bool PrepareViewEntries(FilterContext* context, RequestContext* request, RouteState* state, unsigned* answer);

// Fills the database object's collection (made anew) with the view's entries in view order, from the
// key and the paging options. False when no collection could be made.
bool FillViewEntries(LSXLsiSession* session, RouteState* state);
