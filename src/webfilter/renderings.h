// Readings of the REST router rendered as JSON, CSV, XML, HTML or XHTML: the output format chosen from
// the Accept header, "&format=" and X-JSON-Format (NegotiateKelvoFormat), the rendering option text and
// item list built from the request's modifiers and headers and the server's settings, the format
// refusals of each target, and the rendering of a document, a rich-text item, a chunk, a chunk property
// or a batch of documents through the collection exports and the chunk page generator.
#pragma once
#include <cstdint>
#include <string>

#include "host/filter_api.h"

struct RequestContext;
struct RouteState;

// What the option text builder reads besides the route state: the request's header copies and the
// server's settings. The builder writes back the two changes the rendering makes to the session's
// copies: the Accept copy replaced by the type "&format=" chose, and the X-Items-List copy released once
// "&additems=" joined it to the item list.
struct RenderInputs {
  std::string accept;                  // the Accept copy
  bool acceptReplaced = false;         // "&format=" decided and `accept` now names its type
  std::string jsonFormat;              // X-JSON-Format
  bool itemsListPresent = false;       // an X-Items-List header came (and is still held)
  std::string itemsList;               // its text
  bool itemsListReleased = false;      // "&additems=" joined it to the item list
  std::string kelvoProperties;         // X-Kelvo-Properties
  bool kelvoPropertiesTooLong = false;  // longer than the request's 255-character field
  std::string iniProperties;           // NOTES.INI QuorvelDSAPIProperties
  std::string charsetName = "iso-8859-1";
  long charsetId = 32;
};

// The output format: flag, name and file name into the state, and the option text started with
// "Quorvel=yes " and X-Kelvo-Properties. The Accept copy decides when it is neither empty nor "*/*" (the
// first of the known types contained in it, in a fixed order), else "&format="; JSON takes its flavour
// from X-JSON-Format; an X-Items-List header adds " ShowAllItems=Yes ".
void NegotiateKelvoFormat(RouteState* state, RenderInputs* inputs);

// The option text and item list as far as the request alone decides them: the format, the viewing
// modifiers, the target's default item list, a batch's "&match=", paging, "&metadata=", the limits, and
// the format refusals of the target. False when the request is refused (the refusal is in the state).
bool ComposeRequestOptions(RouteState* state, RenderInputs* inputs);

// The rest, once the database and the note are open: "&additems=", "&classicpassthru=", "&chunk=", the
// server's own properties (cut to what fits, never inside an option), the charset, the target's
// preparation pieces (Single=, HREFBase=), SystemFields= and Generation=. False when refused.
bool ComposeServerOptions(RouteState* state, RenderInputs* inputs);

// The refusal a target makes of its format once it is open (EPUB of a document or chunk, a chunk
// property other than JSON, CSV or XML, an item list in HTML, XHTML or EPUB): false with the refusal in
// the state; `accept` is the Accept copy the 406 page names.
bool PreparationAccepts(RouteState* state, const std::string& accept);

// The formula that selects a batch: SELECT <field>="<value>" with the value written as a formula string
// literal ('\' and '"' escaped), so that no value can change the selection.
std::string BatchSelection(const char* field, const char* value);

// The whole reading of a document, a batch, an item, a chunk or a chunk property, from the format
// negotiation to the reply. 1 when answered, 0 when no reply could be written.
unsigned RenderReading(FilterContext* context, RequestContext* request, RouteState* state);

// The inputs of a request as the session holds them, and the write-back of what the builder changed.
RenderInputs RenderInputsOf(const RequestContext& request);
void ApplyRenderInputs(RequestContext* request, const RenderInputs& inputs);
