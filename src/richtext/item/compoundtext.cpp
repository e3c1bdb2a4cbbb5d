// The compound text (see compoundtext.h). What is built lives in a working item of the note, named so
// that it meets no item of the note; closing copies it over the target item, and the working item is
// deleted whatever happens.
#include "richtext/item/compoundtext.h"

#include <cstdio>
#include <string>

#include "platform/charset/lmbcs.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/renderform.h"
#include "richtext/item/rtitem.h"
#include "session/lsxsessi.h"

namespace {

// Longest native piece handed to the chunk at once: its LMBCS form stays within one text record.
constexpr std::size_t kPiece = 16000;

std::string FreeItemName(std::uint32_t note, const char* stem) {
  for (unsigned n = 1;; ++n) {
    char name[40];
    std::snprintf(name, sizeof name, "%s%u", stem, n);
    if (!plat::nsf::ItemIsPresent(note, name)) return name;
  }
}

// The end of the longest prefix of `text` of at most `limit` bytes that ends on a character boundary.
std::size_t PieceEnd(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end ? end : limit;
}

// Calls `render` with `form_note`, or with the note's own form (opened for the call and closed after).
template <typename Render>
plat::STATUS WithFormOfNote(LSXLsiSession* session, std::uint32_t note, std::uint32_t form_note, Render render) {
  std::uint32_t opened = 0;
  if (!form_note) {
    const plat::STATUS s = OpenFormOfNote(session, note, &opened);
    if (s != plat::NOERROR) return s;
    form_note = opened;
  }
  const plat::STATUS status = render(form_note);
  if (opened) plat::nsf::NoteClose(opened);
  return status;
}

}  // namespace

CompoundText::~CompoundText() { Discard(); }

plat::STATUS CompoundText::Open(LSXLsiSession* session, std::uint32_t note, const char* item_name) {
  Discard();
  if (!session || !note || !item_name || !*item_name) return plat::PC_ARGUMENT;
  session_ = session;
  note_ = note;
  item_name_ = item_name;
  work_name_ = FreeItemName(note, "$CompoundText");
  auto work = std::make_unique<NuvexRTItem>(session);
  plat::STATUS s = work->ConnectBackend(note, work_name_.c_str(), 1);
  if (s == plat::NOERROR && !work->IsConnected) s = plat::ERR_ITEM_NOT_FOUND;
  if (s == plat::NOERROR && !work->default_chunk) work->default_chunk = work->DefineChunk("Everything");
  if (s == plat::NOERROR && !work->default_chunk) s = plat::ERR_NO_MEMORY;
  if (s != plat::NOERROR) {
    work.reset();
    plat::nsf::ItemDelete(note, work_name_);
    return s;
  }
  work_ = std::move(work);
  chunk_ = work_->default_chunk;
  blank_ = true;
  return plat::NOERROR;
}

plat::STATUS CompoundText::AddText(std::string_view text, const char* font) {
  if (!work_) return plat::PC_ARGUMENT;
  while (true) {
    const std::size_t line_end = text.find("\r\n");
    std::string_view line = text.substr(0, line_end);
    do {
      const std::size_t end = PieceEnd(line, kPiece);
      const std::string lmbcs = plat::charset::Utf8ToLmbcs(line.substr(0, end));
      line.remove_prefix(end);
      if (lmbcs.empty()) continue;
      const std::uint16_t s = chunk_->AppendText(lmbcs.c_str(), static_cast<std::uint16_t>(lmbcs.size()), font);
      if (s != plat::NOERROR) return s;
    } while (!line.empty());
    blank_ = false;
    if (line_end == std::string_view::npos) return plat::NOERROR;
    if (const std::uint16_t s = chunk_->AppendNewLines(1, 0); s != plat::NOERROR) return s;
    text.remove_prefix(line_end + 2);
  }
}

plat::STATUS CompoundText::AddParagraph() {
  if (!work_) return plat::PC_ARGUMENT;
  const plat::STATUS s = chunk_->AppendParagraph(nullptr, nullptr, nullptr, 0);
  if (s == plat::NOERROR) blank_ = false;
  return s;
}

plat::STATUS CompoundText::AddRenderedNote(std::uint32_t note, std::uint32_t form_note) {
  if (!work_) return plat::PC_ARGUMENT;
  plat::STATUS s = plat::NOERROR;
  if (blank_) {
    if (!note) return plat::ERR_ITEM_NOT_FOUND;
    // Rendered straight into the working item, as the item's own rendering does.
    s = WithFormOfNote(session_, note, form_note,
                       [&](std::uint32_t form) { return RenderNoteThroughForm(work_.get(), note, form, 0); });
  } else {
    s = AppendRenderedNote(chunk_, session_, note_, note, form_note);
  }
  if (s == plat::NOERROR) blank_ = false;
  return s;
}

plat::STATUS CompoundText::AddItem(NuvexRTItem* source) {
  if (!work_) return plat::PC_ARGUMENT;
  if (!source || !source->IsConnected) return plat::ERR_ITEM_NOT_FOUND;
  plat::STATUS s = plat::NOERROR;
  if (blank_) {
    // The source's pending changes are what it holds: written to its note before the copy reads it.
    source->Commit();
    s = work_->CopyFromBackend(source->note_handle, source->FieldName, 0);
  } else {
    s = chunk_->AppendRTItem(source);
  }
  if (s == plat::NOERROR) blank_ = false;
  return s;
}

plat::STATUS AppendRenderedNote(NuvexRTChunk* chunk, LSXLsiSession* session, std::uint32_t scratch_note,
                                std::uint32_t note, std::uint32_t form_note) {
  if (!chunk || !session || !scratch_note) return plat::PC_ARGUMENT;
  if (!note) return plat::ERR_ITEM_NOT_FOUND;
  return WithFormOfNote(session, note, form_note, [&](std::uint32_t form) {
    // The note renders into an item of its own, which is then appended.
    const std::string rendered_name = FreeItemName(scratch_note, "$CompoundNote");
    plat::STATUS status = plat::NOERROR;
    {
      NuvexRTItem rendered(session);
      status = rendered.ConnectBackend(scratch_note, rendered_name.c_str(), 1);
      if (status == plat::NOERROR) status = RenderNoteThroughForm(&rendered, note, form, 0);
      if (status == plat::NOERROR) status = chunk->AppendRTItem(&rendered);
    }
    plat::nsf::ItemDelete(scratch_note, rendered_name);
    return status;
  });
}

plat::STATUS CompoundText::Close() {
  if (!work_) return plat::PC_ARGUMENT;
  plat::STATUS s = work_->Commit();
  if (s == plat::NOERROR) s = work_->CopyBackend(note_, item_name_.c_str(), 1);
  if (s != plat::NOERROR) return s;
  Discard();
  return plat::NOERROR;
}

void CompoundText::Discard() {
  if (!work_) return;
  chunk_ = nullptr;
  work_.reset();
  plat::nsf::ItemDelete(note_, work_name_);
  work_name_.clear();
}
