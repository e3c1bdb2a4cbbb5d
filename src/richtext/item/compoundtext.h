// The compound text: rich text built up by calls (text in a font, paragraphs, notes rendered through a
// form) and closed into an item of a note in one step. Until it closes the item stays as it was; the
// note is never saved by it. The collection exports and the item's native rendering build through it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/status.h"

class LSXLsiSession;
class NuvexRTItem;
class NuvexRTChunk;

class CompoundText {
 public:
  CompoundText() = default;
  ~CompoundText();
  CompoundText(const CompoundText&) = delete;
  CompoundText& operator=(const CompoundText&) = delete;

  // Opens on the item `item_name` of `note`: 0, or the status (the compound text stays closed). An open
  // compound text is discarded first.
  plat::STATUS Open(LSXLsiSession* session, std::uint32_t note, const char* item_name);
  // Text in the session's native character set; "\r\n" breaks the line. `font` is a font specification
  // (null or empty: the font of the text before); the paragraph style stays as before.
  plat::STATUS AddText(std::string_view text, const char* font = nullptr);
  // Ends the paragraph.
  plat::STATUS AddParagraph();
  // The note as the form note shows it (0: the note's own form, found by its Form item or the
  // database's default form): the form's body with its subforms, rich-text fields filled from the note
  // and every other field replaced by the note's value.
  plat::STATUS AddRenderedNote(std::uint32_t note, std::uint32_t form_note);
  // Another item's rich text, as it is stored.
  plat::STATUS AddItem(NuvexRTItem* source);
  // Writes what was built into the item (replacing it) and closes. On failure the item keeps what it
  // held and the compound text stays open, to be discarded.
  plat::STATUS Close();
  // Drops what was built; the item keeps what it held.
  void Discard();
  bool IsOpen() const { return work_ != nullptr; }

 private:
  LSXLsiSession* session_ = nullptr;
  std::uint32_t note_ = 0;
  std::string item_name_;
  std::string work_name_;  // the note's item that holds the text while it is built
  std::unique_ptr<NuvexRTItem> work_;
  NuvexRTChunk* chunk_ = nullptr;  // the working item's default chunk (owned by the item)
  // Nothing added yet: the working item holds only the empty paragraph it was created with. The first
  // rich text added then becomes the working item's body, so that no empty paragraph leads the result.
  bool blank_ = true;
};

// Renders `note` through `form_note` (0: the note's own form, as `AddRenderedNote` finds it) into a
// scratch item of `scratch_note` and appends that to `chunk`; the scratch item is deleted whatever
// happens. ERR_ITEM_NOT_FOUND when no form is found for the note.
plat::STATUS AppendRenderedNote(NuvexRTChunk* chunk, LSXLsiSession* session, std::uint32_t scratch_note,
                                std::uint32_t note, std::uint32_t form_note);
