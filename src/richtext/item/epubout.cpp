// The field of one item as a one-chapter EPUB 2 book: the package document, the container, the style
// sheet, the cover page, the chapter rendered by a chunk "Everything" into "xhtml/", the pictures, image
// resources, attachment placeholders and link icons it names (placed as the collection's book places
// them), and the NCX table of contents; the book is attached to the item's note as "Serivane.epub".
#include "richtext/item/epubout.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "collection/epub.h"
#include "collection/epubplace.h"
#include "platform/charset/lmbcs.h"
#include "platform/core/log.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/types.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/htmlout.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/bodyload.h"
#include "session/formattext.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"
#include "session/utilities.h"
#include "session/zipstor.h"

namespace {

// Checks the item, reloads its records after bitmap conversion, and then builds a zip archive in
// memory that becomes an attachment. SaveAsEPubInternal drives the steps: fixed parts first, then
// the files the chapter refers to, the rendered chapter, and last the package document and table
// of contents. EpubPlacement and PackageText share one EpubBook, so the manifest can list what was
// placed. Archive statuses collect in one variable that is judged after the archive is closed, and
// errors reach the caller through the item's two status fields.
constexpr char kBookId[] = "b5f452fa-424d-42b7-a104-c1c8e4179ad4";
// Identifies the single navPoint in the NCX; kBookId is the separate identifier of the whole book.
constexpr char kNavPointId[] = "cc58dae4-df40-4062-90bd-113bd1154bd4";
constexpr char kAttachmentName[] = "Serivane.epub";
constexpr std::size_t kNoteTitleMax = 60;
// Accompanies every failure set through the fail lambda, whatever the status beside it.
constexpr std::uint16_t kProgramCodeFailed = 20014;

// The option's value; false when the key is absent.
bool Option(const std::string& options, const char* key, std::string* value) {
  // Zero-filled and offered one byte short, so the value stays terminated when it fills the
  // buffer.
  char buffer[kMessageBufferSize] = {};
  if (options.empty() || !GetPropertyValueN(options.c_str(), key, buffer, kMessageBufferSize - 1)) return false;
  *value = buffer;
  return true;
}

// Folds an absent key and an empty value into one result, so callers need only test for an empty
// string.
std::string NonEmptyOption(const std::string& options, const char* key) {
  std::string value;
  return Option(options, key, &value) ? value : std::string();
}

// The note's text item as UTF-8, at most kNoteTitleMax bytes of its stored text (never half a character).
std::string NoteTitle(std::uint32_t note, const char* name) {
  std::string stored;
  if (!note || plat::nsf::ItemGetText(note, name, &stored) != plat::NOERROR) return {};
  // The cut is made on the stored LMBCS bytes before conversion, so the UTF-8 result can be longer
  // than 60 bytes.
  stored.resize(plat::charset::MeasureLmbcsText(stored, kNoteTitleMax));
  return plat::charset::LmbcsToUtf8(stored);
}

// What the package documents say about the book; every text escaped for XML.
struct ItemBook {
  std::string chapter;  // "xhtml/<UNID>.html"
  std::string title;
  std::string description;
  // Stays "en" unless the options give a language that is not empty.
  std::string language = "en";
  std::string creator;
  std::string producer;
};

// Writes the OPF 2.0 package: metadata, manifest, spine and guide. The texts in b arrive already
// escaped, except the chapter path, which is escaped here; escaping the others again would turn
// "&amp;" into "&amp;amp;". Finishing the entry is left to the caller.
void PackageText(EpubText* out, const ItemBook& b, const EpubBook& placed) {
  out->Line("<?xml version='1.0' encoding='utf-8'?>");
  out->Line("<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"uuid_id\">");
  out->Line("  <metadata xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xmlns:opf=\"http://www.idpf.org/2007/opf\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
            "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">");
  out->Line("    <dc:publisher>Zalto LSX</dc:publisher>");
  // Description, creator and producer are optional, and an empty one leaves its element out.
  // Language and title are written unconditionally, since OPF requires both.
  if (!b.description.empty()) out->Line("    <dc:description>" + b.description + "</dc:description>");
  out->Line("    <dc:language>" + b.language + "</dc:language>");
  if (!b.creator.empty()) out->Line("    <dc:creator opf:role=\"aut\">" + b.creator + "</dc:creator>");
  out->Line("    <dc:title>" + b.title + "</dc:title>");
  out->Line("    <meta name=\"cover\" content=\"cover\"/>");
  if (!b.producer.empty()) out->Line("    <dc:contributor opf:role=\"bkp\">" + b.producer + "</dc:contributor>");
  // The id must equal the package's unique-identifier attribute, and the value must equal dtb:uid
  // in the NCX, which is how a reader ties the two documents together.
  out->Line(FormatText("    <dc:identifier id=\"uuid_id\" opf:scheme=\"uuid\">%s</dc:identifier>", kBookId));
  out->Line("  </metadata>");
  out->Line("  <manifest>");
  out->Line("    <item href=\"stylesheet.css\" id=\"css\" media-type=\"text/css\"/>");
  out->Line("    <item href=\"titlepage.xhtml\" id=\"titlepage\" media-type=\"application/xhtml+xml\"/>");
  out->Line("    <item href=\"" + EpubXml(b.chapter) + "\" id=\"html1\" media-type=\"application/xhtml+xml\"/>");
  // Adds manifest entries for the placed files, so the placement steps must have run before this.
  out->Raw(EpubPlacedItems(placed, false));
  out->Line("    <item href=\"toc.ncx\" id=\"ncx\" media-type=\"application/x-dtbncx+xml\"/>");
  out->Line("  </manifest>");
  // The toc attribute and the idrefs below name manifest ids, not file names; renaming an id in
  // the manifest means changing it here as well.
  out->Line("  <spine toc=\"ncx\">");
  out->Line("    <itemref idref=\"titlepage\"/>");
  out->Line("    <itemref idref=\"html1\"/>");
  out->Line("  </spine>");
  out->Line("  <guide>");
  out->Line("    <reference href=\"titlepage.xhtml\" type=\"cover\" title=\"Cover\"/>");
  out->Line("  </guide>");
  out->Line("</package>");
}

// Writes a fixed page with an empty body block that takes nothing from the item. The status of
// Finish goes back to the caller's running status.
int WriteTitlePage(zipstorage* zip) {
  EpubText out(zip, "titlepage.xhtml");
  out.Line("<?xml version='1.0' encoding='utf-8'?>");
  out.Line("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">");
  out.Line("<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\">");
  out.Line("  <head>");
  out.Line("    <meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"/>");
  out.Line("    <title>Default EPub Cover</title>");
  out.Line("    <style type=\"text/css\" title=\"override_css\">");
  out.Line("      @page {padding: 0pt; margin:0pt}");
  out.Line("      body { text-align: center; padding:0pt; margin: 0pt; }");
  out.Line("      div { padding:0pt; margin: 0pt; }");
  out.Line("    </style>");
  out.Line("  </head>");
  out.Line("  <body>");
  out.Line("    <div></div>");
  out.Line("  </body>");
  out.Line("</html>");
  return out.Finish();
}

// Builds a table of contents with one entry that points at the chapter and carries the book's
// title as its label. A depth of 1 matches that single level of navPoint.
int WriteNcx(zipstorage* zip, const ItemBook& b) {
  EpubText out(zip, "toc.ncx");
  out.Line("<?xml version='1.0' encoding='utf-8'?>");
  out.Line("<!DOCTYPE ncx PUBLIC \"-//NISO//DTD ncx 2005-1//EN\" \"http://www.daisy.org/z3986/2005/ncx-2005-1.dtd\">");
  out.Line("<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\" xml:lang=\"en\">");
  out.Line("  <head>");
  out.Line(FormatText("    <meta name=\"dtb:uid\" content=\"%s\"/>", kBookId));
  out.Line("    <meta name=\"dtb:depth\" content=\"1\"/>");
  out.Line("    <meta name=\"dtb:totalPageCount\" content=\"0\"/>");
  out.Line("    <meta name=\"dtb:maxPageNumber\" content=\"0\"/>");
  out.Line("  </head>");
  out.Line("  <docTitle>");
  out.Line("    <text>" + b.title + "</text>");
  out.Line("  </docTitle>");
  out.Line("  <navMap>");
  out.Line(FormatText("    <navPoint id=\"%s\" playOrder=\"1\">", kNavPointId));
  out.Line("      <navLabel>");
  out.Line("        <text>" + b.title + "</text>");
  out.Line("      </navLabel>");
  out.Line("      <content src=\"" + EpubXml(b.chapter) + "\"/>");
  out.Line("    </navPoint>");
  out.Line("  </navMap>");
  out.Line("</ncx>");
  return out.Finish();
}

}  // namespace

void ExportToEPub(NuvexRTItem* item, const char* file_name, const char* output_type, const char* options,
                  std::uint16_t length, void* query_link_data) {
  SaveAsEPubInternal(item, file_name, output_type, options, length, query_link_data);
}

void SaveAsEPubInternal(NuvexRTItem* item, const char* file_name, const char*, const char* options,
                        std::uint16_t length, void* query_link_data) {
  // Both fields are cleared first, so a caller that finds them still zero knows the run succeeded;
  // an error from an earlier call cannot linger.
  item->last_notes_status = 0;
  item->last_program_code = 0;
  // Statuses are cut to 16 bits to fit the item's field. The lambda only records the failure, so
  // each early exit still needs its own return.
  const auto fail = [item](plat::STATUS status) {
    item->last_notes_status = static_cast<std::uint16_t>(status);
    item->last_program_code = kProgramCodeFailed;
  };
  rtitem_state_info* const state = item->state;
  LSXLsiSession* const session = item->session;
  if (!state || !session || !item->IsConnected || !item->note_handle) {
    fail(plat::ERR_BAD_ARGUMENT_SYS);
    return;
  }
  // 1. The book goes to the note only: the file name (default "c:\\temp\\export.epub") names no file written.
  static_cast<void>(file_name);
  // A length of 0 means the options are NUL-terminated. Otherwise copying stops at the length or
  // at an earlier NUL: "a=1" passed with length 5 gives 3 characters.
  const std::string opts =
      options ? (length ? std::string(options, ::strnlen(options, length)) : std::string(options)) : std::string();
  // 2.
  std::uint32_t handle = 0;
  // ERR_NOT_FOUND ends the export. Status 1 supplies the handle to use, and any other status
  // carries on with eval_note set to 0, which also clears a value left by an earlier run.
  const plat::STATUS handle_status = ReadNoteHandleOption(session, opts.c_str(), "EvalHandle=", &handle);
  if (handle_status == plat::ERR_NOT_FOUND) {
    fail(plat::ERR_NOT_FOUND);
    return;
  }
  state->eval_note = handle_status == 1 ? handle : 0;
  // 3.
  if (state->loaded_body && item->CacheRecords) item->Commit();
  // A body that is already loaded is used as it is; the records are read only when there is none.
  if (!state->loaded_body) state->loaded_body = LoadItemRecords(item, 1, nullptr, 0, nullptr, nullptr);
  if (!state->loaded_body) {
    fail(263);
    return;
  }
  // 4. The field's bitmaps become pictures a reader shows; the body is read again after them.
  std::unique_ptr<NuvexRTChunk> chunk(item->DefineChunk("Everything"));
  if (!chunk) {
    fail(plat::ERR_NO_MEMORY);
    return;
  }
  chunk->ConvertBitmaps("");
  // With CacheRecords set, the records are committed before the loaded body is freed, because the
  // next load reads the item again and must find the converted pictures there.
  if (state->loaded_body && item->CacheRecords) item->Commit();
  item->FreeLoadedBody();
  state->loaded_body = LoadItemRecords(item, 1, nullptr, 0, nullptr, nullptr);
  if (!state->loaded_body) {
    fail(263);
    return;
  }
  plat::UNIVERSALNOTEID unid{};
  plat::nsf::NoteUnidGet(item->note_handle, &unid);
  // This text names the chapter file and is also given to the graphics and attachment steps, so
  // that names tied to the document agree.
  const std::string unid_text = plat::UnidToText(unid);
  ItemBook book;
  book.chapter = "xhtml/" + unid_text + ".html";
  // 5 and 6.
  // The archive writes into the book's own bytes, which the note then takes over without a copy; the
  // stream outlives the storage, whose end closes a writer still open into it.
  EpubBookStream stream;
  auto zip = std::make_unique<zipstorage>(session);
  // Turns the opener's true or false into the 0 or nonzero convention used by the archive calls
  // below.
  int written = OpenEpubBookWriter(zip.get(), &stream, kEpubBookFirstSize) ? 0 : -1;
  // EPUB requires "mimetype" to be the first entry of the archive, so this precedes everything
  // else. The 20 is the length of "application/epub+zip" without its terminator.
  if (written == 0) written = AddBufferToZip(zip.get(), "mimetype", "application/epub+zip", 20, 1, 1, 1);
  if (written != 0) {
    fail(plat::ERR_NO_MEMORY);
    return;
  }
  // Keeps the first failure: if the style sheet returns 5 and a later step returns 0 or 9, written
  // stays 5. Later steps still run, and the outcome is judged once after the archive is closed.
  const auto keep = [&written](int status) {
    if (written == 0) written = status;
  };
  // 8 to 10.
  keep(EpubWriteContainer(zip.get(), "content.opf"));
  keep(EpubWriteStylesheet(zip.get(), "stylesheet.css"));
  keep(WriteTitlePage(zip.get()));
  // 11 and 12. The chapter sits in a folder of its own, where the names it gives its pictures, resources,
  // attachment placeholders and icons lead.
  EpubBook placed;
  // Holds pointers to the archive and to placed, so both must outlive it. Its four gathering calls
  // run before the chapter is rendered.
  EpubPlacement place(session, zip.get(), &placed, "");
  place.GatherResources(item, 0, item->Server, item->FilePath);
  place.CollectGraphics(item, unid_text);
  place.InstallAttachments(item, unid_text);
  place.NoteLinks(item);
  // Replaces the chunk used for bitmap conversion with one defined after the records were
  // reloaded.
  chunk.reset(item->DefineChunk("Everything"));
  if (!chunk) {
    fail(plat::ERR_NO_MEMORY);
    return;
  }
  std::uint32_t counters[4] = {};
  std::uint32_t collapse = 0;
  // Renders the chapter straight into the archive under book.chapter, the same path that the
  // manifest and the NCX give. It reports through the chunk's last status, which the next step
  // collects.
  chunk->GenerateHTMLToEPub(zip.get(), book.chapter.c_str(), opts.c_str(), 0, nullptr, nullptr, nullptr,
                            query_link_data, counters, &collapse, nullptr, nullptr, 0);
  keep(chunk->last_notes_status);
  // Whether the collapse icon is needed is known only after rendering, and the flag must be set
  // before StoreIcons, which would otherwise not see it.
  if (collapse) placed.icons |= kEpubIconCollapse;
  place.StoreIcons(false);
  // A file that could not be stored is counted and logged but leaves written alone, so the book is
  // still attached without it.
  if (place.failures())
    plat::LogEvent(0, "ZALTO: %d file(s) named by the chapter could not be stored in the EPUB book", place.failures());
  // 7. The package document lists what was stored, so it follows the files.
  std::string value;
  book.description = EpubXml(NonEmptyOption(opts, "dc:description="));
  if (Option(opts, "dc:language=", &value) && !value.empty()) book.language = EpubXml(value);
  value = NonEmptyOption(opts, "dc:creator=");
  // Without a creator in the options, the name from EpubUserName is used.
  book.creator = EpubXml(value.empty() ? EpubUserName() : value);
  value = NonEmptyOption(opts, "dc:title=");
  // The title falls through the option, the note's "Title", its "Subject" and finally "Document
  // 1". A failed read gives an empty string and so moves on to the next source.
  if (value.empty()) value = NoteTitle(item->note_handle, "Title");
  if (value.empty()) value = NoteTitle(item->note_handle, "Subject");
  if (value.empty()) value = FormatText("Document %d", 1);
  book.title = EpubXml(value);
  book.producer = EpubXml(NonEmptyOption(opts, "BookProducedBy="));
  {
    // The inner scope ends this entry's writer before the NCX entry is started in the same
    // archive.
    EpubText package(zip.get(), "content.opf");
    PackageText(&package, book, placed);
    keep(package.Finish());
  }
  // 13.
  keep(WriteNcx(zip.get(), book));
  // 14. A book that could not be written whole is not attached.
  keep(CloseZipWriter(zip.get()));
  // Success needs every sign at once: no failed step, no archive error, no stream error and some
  // bytes. It is tested after closing because a zip's central directory is written at the end.
  // Whichever sign fails, the item reports ERR_NO_MEMORY.
  if (written != 0 || zip->error_flag || stream.failed || stream.bytes.empty()) {
    plat::LogEvent(0, "ZALTO: the EPUB book of field %s could not be written", item->FieldName ? item->FieldName : "");
    fail(plat::ERR_NO_MEMORY);
    return;
  }
  // The bytes are moved rather than copied, so stream.bytes must not be used after this call. A
  // zero status leaves the item's fields as they were cleared at the start.
  if (const plat::STATUS s = AttachBufferAsFile(plat::nsf::NoteDb(item->note_handle), item->note_handle,
                                                kAttachmentName, std::move(stream.bytes)))
    fail(s);
}
