// The front ends of the HTML import (see frontends.h).
#include "htmlimport/frontends.h"

#include <cstring>
#include <string>

#include "htmlimport/cleaner_drivers.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/import_lock.h"
#include "htmlimport/preamble.h"
#include "htmlimport/treeimport.h"
#include "platform/core/text.h"
#include "platform/nsf/database.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/propstr.h"

namespace {

// Runs one HTML import from a file, from text in memory or from a rich-text body, and reduces its
// outcome to a single status. Each entry point refuses a context without a session, takes the
// import lock, fills an htmlimport_info from the option string, parses, and hands the tree to
// ImportHtmlTree. Results leave through Done, which records them per thread. MapTreeResult must
// run before Done in the same call, because Done consumes the flag that it raises.
constexpr std::uint16_t kNoMemory = 263;
constexpr std::uint16_t kErrors = 257;
constexpr std::uint16_t kUnreadable = 259;
constexpr std::uint16_t kMissing = 1028;

// Written by Done alone, so while a front end is still running it holds the status of the call
// before.
thread_local std::uint16_t t_last_status = 0;
// The last call failed because the cleaner found errors in the HTML; MapTreeResult notes it for the Done
// that ends the same call.
thread_local bool t_cleaner_errors = false;
// Kept apart from t_cleaner_errors so that every Done can clear it and no error note carries over
// into the next call.
thread_local bool t_cleaner_errors_pending = false;

// Records the result and settles the error note. A tree result of 2 raises the pending flag and
// becomes 257, so Done(257) sets t_cleaner_errors; a 257 that did not pass through MapTreeResult
// leaves it false.
std::uint16_t Done(std::uint16_t status) {
  t_last_status = status;
  t_cleaner_errors = t_cleaner_errors_pending && status == kErrors;
  t_cleaner_errors_pending = false;
  return status;
}

// A context without a chunk has nowhere to keep the program code; its caller learns of the failure
// from the status alone.
void MarkUnreadable(AlterContext* c) {
  if (c->chunk) c->chunk->last_program_code = kImportUnreadableProgramCode;
}

// The buffer is emptied first, so null options cannot leave the previous lookup's value in it.
// Callers pass the session's work_buffer2 for each lookup, so a value must be copied out before
// the next one.
bool Present(const char* options, const char* key, char* buffer) {
  buffer[0] = '\0';
  return options && GetPropertyValueN(options, key, buffer, 4095) == 1;
}

void ToSlashes(char* text) {
  for (; *text; ++text)
    if (*text == '\\') *text = '/';
}

template <std::size_t N>
void CopyField(char (&field)[N], std::string_view text) {
  // Keeps one byte for the terminator: 300 bytes into a 256-byte field store 255 and a zero. The
  // cut is silent.
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

}  // namespace

std::uint16_t LastHtmlImportStatus() { return t_last_status; }

bool LastHtmlImportFoundErrors() { return t_cleaner_errors; }

std::uint16_t MapTreeResult(const htmlimport_info* import, std::uint16_t result) {
  // Tested first, so a result of 1 cannot hide a memory failure as success; this path also leaves
  // the pending error flag down.
  if (import->memory_failure) return import->memory_failure;
  if (result == 1) return 0;
  if (result == 2) {
    t_cleaner_errors_pending = true;
    return kErrors;
  }
  return result;
}

std::uint16_t ImportHtmlFile(const char* file, const char* options, AlterContext* c) {
  if (!c || !c->session) return Done(kMissing);
  // Declared before the context is allocated, so the lock is still held while the closure tears
  // the context down and Done stores the status.
  const ScopedHtmlImportLock lock;
  htmlimport_info* import = AllocateImportContext(c);
  if (!import) return Done(kNoMemory);
  std::uint16_t running = 0;
  // Also the way out on success: the last line passes the final status here, 0 included, so the
  // context is released on every path after allocation.
  auto fail = [&](std::uint16_t status) {
    TeardownImport(c, import, true);
    return Done(status);
  };
  // A false return is reported as out of memory; any other status arrives in running, where a
  // nonzero value skips the editor step.
  if (!RunPreambleSteps(c, import, options, &running)) return fail(kNoMemory);
  ReadResolveOptions(import, options, true);
  ReadAllowZeroSize(import, options);
  if (running == 0) {
    if (!RunEditorStep(import, options, ImportEditorName(kFileFrontEnd, options).c_str(), true))
      return fail(kNoMemory);
  }
  ReadOptionFlagBits(import, options);
  ReadAutoAttach(import, options);
  InstallImportCapture(c, import);
  RunStyleSheetStep(c, import, options, &running);
  if (!MakeImportOptionCopy(import, options, 201, 1024, nullptr)) return fail(kNoMemory);
  running = ParseHtmlFile(file, options, import);
  if (running == kUnreadable) MarkUnreadable(c);
  if (running == 0) {
    // Image addresses are compared with base_path during conversion, so it has to be set before
    // ImportHtmlTree.
    SetFileBasePath(import, file);
    running = MapTreeResult(import, ImportHtmlTree("indent", c, import));
  }
  return fail(running);
}

std::uint16_t ImportHtmlText(const char* text, std::uint32_t length, const char* options, AlterContext* c,
                             htmlimport_info* given, int mode) {
  if (!c || !c->session) return Done(kMissing);
  const ScopedHtmlImportLock lock;
  htmlimport_info* import = given;
  // Fixed before import is reassigned, since afterwards the pointer no longer tells who allocated
  // the context; teardown depends on it.
  const bool own = import == nullptr;
  if (own) {
    import = AllocateImportContext(c);
    if (!import) return Done(kNoMemory);
  }
  std::uint16_t running = 0;
  char* buffer = c->session->work_buffer2;
  auto finish = [&](std::uint16_t status) {
    TeardownImport(c, import, own);
    return Done(status);
  };
  // Parsing starts from a wiped context, so whatever a given context still owns must be released
  // beforehand or its pointers are lost. The wipe also clears the session, which is why it is set
  // again.
  if (mode == 0 || mode == 1) {
    *import = htmlimport_info{};
    import->session = c->session;
    import->resolve_doclinks = 1;
    if (!MakeImportOptionCopy(import, options, 201, 1024, nullptr)) return finish(kNoMemory);
    running = ParseHtmlString(text, length, "indent", 1, import, c);
    if (mode == 0 && running == kUnreadable) MarkUnreadable(c);
    if (running != 0) ReleaseImportOptionCopy(import);
    // Mode 1 goes on to its own exit below even when the parse failed, so its status is returned
    // from there.
    if (mode == 0 && running != 0) return finish(running);
  }
  if (mode == 1) {
    ReleaseImportTree(import);
    ReleaseImportOptionCopy(import);
    // A context made here cannot reach the caller: it is released too.
    if (own) PoolFree(c->session, __LINE__, "html2", import);
    // Leaves without finish, because the teardown is not meant for a given context that the caller
    // keeps.
    return Done(running);
  }
  if (mode != 0 && mode != 2) return finish(0);
  if (mode == 2 && (!import->parser || !import->root)) return Done(kMissing);  // nothing parsed: nothing written
  if (!RunPreambleSteps(c, import, options, &running)) return finish(kNoMemory);
  ReadOptionFlagBits(import, options);
  ReadAllowZeroSize(import, options);
  if (running == 0) {
    if (!RunEditorStep(import, options, ImportEditorName(kTextFrontEnd, options).c_str(), false))
      return finish(kNoMemory);
    if (Present(options, "BasePathname=", buffer)) {
      CopyField(import->base_path, buffer);
    } else {
      NuvexRTItem* item = ImportTargetItem(c);
      std::string canonical, absolute;
      const std::uint16_t s = item && item->db_handle ? plat::nsf::DbPathGet(item->db_handle, &canonical, &absolute)
                                                      : kMissing;
      // With no usable database path base_path is empty, and CopyAddressedGraphic, which tests its
      // first character, then opens no other note for an image address.
      if (s != 0) {
        running = s;
        import->base_path[0] = '\0';
      } else {
        CopyField(import->base_path, canonical);
      }
    }
    // Both sources of the path meet here, so apps\crm.nsf and apps/crm.nsf end up the same.
    ToSlashes(import->base_path);
    ReadResolveOptions(import, options, false);
    ReadAutoAttach(import, options);
    // In mode 2 the context was not wiped and may still own an earlier text, which is freed before
    // the field is replaced.
    char* previous = import->blank_alt_text;
    if (previous) PoolFree(c->session, __LINE__, "html", previous);
    // An option that is present but empty counts as not given, so the text becomes "*".
    const bool alt_given = Present(options, "BlankAltString=", buffer) && buffer[0];
    import->blank_alt_text = PoolDuplicateText(c->session, __LINE__, "html", alt_given ? buffer : "*");
    if (!import->blank_alt_text) return finish(kNoMemory);
  }
  InstallImportCapture(c, import);
  RunStyleSheetStep(c, import, options, &running);
  running = MapTreeResult(import, ImportHtmlTree("indent", c, import));
  return finish(running);
}

// Keeps source_body in the context, so an image address that names a graphic of that body gets its
// records copied instead of becoming a deferred graphic.
std::uint16_t ImportHtmlFromRichText(rtbody_info* source_body, std::uint32_t source_value, const char* options,
                                     AlterContext* c) {
  if (!c || !c->session) return Done(kMissing);
  const ScopedHtmlImportLock lock;
  htmlimport_info* import = AllocateImportContext(c);
  if (!import) return Done(kNoMemory);
  std::uint16_t running = 0;
  char* buffer = c->session->work_buffer2;
  auto finish = [&](std::uint16_t status) {
    TeardownImport(c, import, true);
    return Done(status);
  };
  if (!RunPreambleSteps(c, import, options, &running)) return finish(kNoMemory);
  ReadOptionFlagBits(import, options);
  InstallImportCapture(c, import);
  // The three paragraph-definition templates start from the plain definition.
  ResetImportParagraphTemplates(c);
  import->source_body = source_body;
  import->source_value = source_value;
  RunStyleSheetStep(c, import, options, &running);
  // The parse reads its options from import->options, so this copy must exist first.
  if (!MakeImportOptionCopy(import, options, 1401, 2048, " indent")) return finish(kNoMemory);
  running = ParseHtmlRichTextItem(source_body, static_cast<int>(source_value), import->options, import);
  if (running == kUnreadable) MarkUnreadable(c);
  // A failed parse ends here, before the editor step and the base path are touched.
  if (running != 0) return finish(running);
  if (!RunEditorStep(import, options, ImportEditorName(kRichTextFrontEnd, options).c_str(), false))
    return finish(kNoMemory);
  if (Present(options, "BasePathname=", buffer)) CopyField(import->base_path, buffer);
  ReadResolveOptions(import, options, false);
  ReadAllowZeroSize(import, options);
  ReadAutoAttach(import, options);
  running = MapTreeResult(import, ImportHtmlTree("indent", c, import));
  return finish(running);
}
