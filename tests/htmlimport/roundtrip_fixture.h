// Round trips through the renderer in one program: HTML imported into a fresh note's "Body" through the
// chunk's HTML append, the note saved, opened again and loaded, and its field rendered back to a page.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "render/page_fixture.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "support/cdrecords.h"

namespace qvimport {

class ImportRenderTest : public rendertest::PageTest {
 protected:
  // Imports the page into a new note; false when the note cannot be made, saved or loaded again. The
  // loaded records are then item_->state->loaded_body's.
  bool Import(const std::string& html) {
    qvtest::CdRecords empty;
    empty.Text("");
    if (!Load(empty)) return false;
    chunk_->AlterRichText(2448, 3, 0, 0, 0, html.c_str(), nullptr, nullptr, nullptr);
    return item_->Save() == plat::NOERROR && Reopen() != nullptr;
  }
};

}  // namespace qvimport
