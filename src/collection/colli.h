// The collection class as the session sees it: an object tied to one session that joins the session's
// live-collection list when made and leaves it when deleted. The collection subsystem fills in the rest.
#pragma once
#include <cstdint>

#include "session/lsxsessi.h"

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

  // Hands a piece of text to the collection's ActOnText callback, when one is set.
  using ActOnTextCallback = void (*)(NuvexCollection* collection, const char* text, std::uint16_t length);
  void RaiseActOnText(const char* text, std::uint16_t length) {
    if (act_on_text) act_on_text(this, text, length);
  }

  LSXLsiSession* session = nullptr;
  NuvexCollection* next_collection = nullptr;  // link of the session's live-collection list
  ActOnTextCallback act_on_text = nullptr;
};
