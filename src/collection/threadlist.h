// The collection's thread list: its entries in walk order as the thread map of a rendered page reads
// them (title, document or category row, universal id, indent level). The collection makes the list
// when it is first asked for, keeps it until a fill, a sort or a retitling changes the entries, and
// frees it with itself.
#pragma once
#include <cstdint>

#include "collection/colli.h"

// Flag of a row that is a document (the others are categories).
inline constexpr std::uint16_t kThreadEntryDocument = 0x2;

struct thread_list_entry {
  char title[kCollectionTitleSize] = {};  // the entry's title as the collection holds it ("" when none)
  std::uint16_t flags = 0;
  std::uint32_t unid[4] = {};  // the document's universal id as four 32-bit words, in memory order
  std::uint16_t level = 0;     // 0 for a thread's first entry, replies deeper
  thread_list_entry* next = nullptr;
};

// The list of the collection's entries in walk order (null for none, or when memory is short: the
// entries made so far are freed).
thread_list_entry* BuildThreadList(NuvexCollection* collection);
// Frees a list made by BuildThreadList.
void FreeThreadList(thread_list_entry* head);
