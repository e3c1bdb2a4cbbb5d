// The collection class as the session sees it: an object tied to one session that joins the session's
// live-collection list when made and leaves it when deleted. The collection subsystem fills in the rest.
#pragma once

#include <cstdint>

#include "session/lsxsessi.h"

class NuvexCollection;
// The collection's ActOnText event: rendered text handed out during an export.
using CollectionActOnTextFn = void (*)(NuvexCollection* collection, const char* text, std::uint16_t length);

class NuvexCollection {
 public:
  explicit NuvexCollection(LSXLsiSession* owner) : session(owner) {
    if (session) session->AddToCOLLList(this);
  }
  ~NuvexCollection() {
    if (session) session->RemoveFromCOLLList(this);
  }
  NuvexCollection(const NuvexCollection&) = delete;
  NuvexCollection& operator=(const NuvexCollection&) = delete;

  LSXLsiSession* session = nullptr;
  NuvexCollection* next_collection = nullptr;  // link of the session's live-collection list

  // Rendering of an export: the extended error code (20034 after a CSV field was cut at its size
  // limit) and the ActOnText slot (without it the renderer may open part files).
  std::uint16_t extended_error = 0;
  CollectionActOnTextFn act_on_text = nullptr;
  // Caller context: a pointer the caller of an export stores before the call and its output callback
  // reads back (the web filter keeps the request's filter context here).
  void* caller_context = nullptr;

  void RaiseActOnText(const char* text, std::uint16_t length) {
    if (act_on_text) act_on_text(this, text, length);
  }
};
