// The HTML, web archive and mail archive exports of a collection: the members that check the output
// file's extension and call the rendering worker with their arguments in its order, and the two that
// attach the result to a note named by handle options.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "api/webguard.h"
#include "collection/collrender.h"
#include "platform/core/log.h"
#include "platform/nsf/note.h"
#include "richtext/item/htmlout.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"
#include "session/utilities.h"

namespace {

// These lists name what is refused, not what is allowed: an extension in none of them, such as
// ".txt", passes. Entries need their leading dot, because they are compared with the name from its
// last dot on.
constexpr const char* kHtmlRefused[] = {".mht", ".eml", ".epub", ".json", ".csv"};
constexpr const char* kMailRefused[] = {".mht", ".htm", ".html", ".xhtml", ".epub", ".json", ".csv"};
constexpr const char* kWebRefused[] = {".eml", ".htm", ".html", ".xhtml", ".epub", ".json", ".csv"};

// False (message, log line, status pair 1028/20017) when the name ends in a refused extension.
bool ExtensionAllowed(NuvexCollection* c, const char* file_name, std::span<const char* const> refused,
                      const char* format) {
  // Without a name there is nothing to check, and the export goes on.
  if (!file_name || !*file_name) return true;
  // Just the last dot counts: "report.html.eml" is checked as ".eml". For "out.d/page" the
  // compared text is ".d/page", which matches no entry and so passes.
  const char* dot = std::strrchr(file_name, '.');
  if (!dot) return true;
  for (const char* e : refused) {
    // Case is ignored, so ".MHT" is refused wherever ".mht" is.
    if (strcasecmp(dot, e) != 0) continue;
    char* message = c->session->message_buffer;
    // The format must hold exactly one %s, which takes the extension as the caller wrote it, dot
    // included. The text replaces what the session's message buffer held.
    std::snprintf(message, kMessageBufferSize, format, dot);
    ShowStatusMessage(message);
    plat::LogEvent(0, "%s", message);
    // The status pair is written on a refusal alone; a name that passes leaves earlier values as
    // they were.
    c->last_error = 1028;
    c->extended_error = 20017;
    return false;
  }
  return true;
}

bool HtmlAllowed(NuvexCollection* c, const char* file_name) {
  return ExtensionAllowed(c, file_name, kHtmlRefused, "ZALTO: Invalid extension '%s' for HTML file.");
}
bool MailAllowed(NuvexCollection* c, const char* file_name) {
  return ExtensionAllowed(c, file_name, kMailRefused,
                          "ZALTO: Invalid extension '%s' for Mail Archive file. Should be '.eml'");
}
bool WebAllowed(NuvexCollection* c, const char* file_name) {
  return ExtensionAllowed(c, file_name, kWebRefused,
                          "ZALTO: Invalid extension '%s' for Web Archive file. Should be '.mht'");
}

}  // namespace

// Answers 1 with the handle in *note, 0 when the options name no target, or ERR_NOT_FOUND when a
// named target is refused. *note is written in the first case alone, so callers must test for 1
// and not for non-zero.
plat::STATUS CollectionAttachTarget(NuvexCollection* c, const char* options, std::uint32_t* note) {
  char value[64] = {};
  // Without a database handle the options count as naming no target, and "AttachNoteHandle=" is
  // not looked at.
  if (!options || !GetPropertyValueN(options, "AttachDBHandle=", value) || !value[0]) return 0;
  std::uint32_t db = 0;
  // WebRefusesNoteHandle is asked first; when it refuses, the handle text is not even parsed.
  if (WebRefusesNoteHandle(c->session) || plat::nsf::DbHandleFromText(value, &db) != plat::NOERROR) {
    plat::LogEvent(plat::ERR_NOT_FOUND, "ZALTO: %s refused: not a database open in this process", "AttachDBHandle=");
    return plat::ERR_NOT_FOUND;
  }
  std::uint32_t handle = 0;
  // Read into a local, so that the caller's variable stays untouched until the note has passed the
  // check below.
  const plat::STATUS s = ReadNoteHandleOption(c->session, options, "AttachNoteHandle=", &handle);
  if (s == 0) return 0;
  // The two options must agree: a note that belongs to another database than the one named by
  // "AttachDBHandle=" is refused like an unknown handle.
  if (s != 1 || plat::nsf::NoteDb(handle) != db) return plat::ERR_NOT_FOUND;
  *note = handle;
  return 1;
}

namespace {

// Runs the worker into an own buffer and attaches what it wrote; `log` writes the attached line.
int ExportAndAttach(NuvexCollection* c, const char* file_name, std::uint16_t mode, const char* content_type,
                    const char* html_type, const char* props, std::uint16_t props_length, const char* options,
                    std::uint16_t options_length, CollectionQueryLinkDataFn query_link,
                    NuvexRTItem* header, NuvexRTItem* footer, bool log) {
  // The pages are collected here, not handed to a caller's callback.
  std::string collected;
  // The callback is a plain function pointer and cannot capture `collected`, so Add finds the
  // string through the collection's caller_context.
  struct Collect {
    static std::uint16_t Add(NuvexCollection* collection, const char* text, std::uint16_t length) {
      static_cast<std::string*>(collection->caller_context)->append(text, length);
      return 0;
    }
  };
  // Both fields are borrowed for the run and put back right after it. A return placed in between
  // would leave the collection pointing at `collected`, a local that ends with this function.
  void* const saved_context = c->caller_context;
  const CollectionActOnTextFn saved_act = c->act_on_text;
  c->caller_context = &collected;
  c->act_on_text = &Collect::Add;
  // The worker gets a zero-filled block and a length to work with, but what is attached later
  // comes from `collected`, not from this block.
  std::vector<char> block(kCollRenderBufferSize, '\0');
  std::uint32_t used = 0;
  // The 0 after the buffer pair is the argument for which the exports to a file pass 1. The file
  // name is handed over here too, and names the attachment afterwards.
  c->SaveAsMIMEInternal(file_name, mode, content_type, html_type, props, props_length, options, options_length,
                        block.data(), &used, 0, &Collect::Add, query_link, header, footer);
  c->caller_context = saved_context;
  c->act_on_text = saved_act;
  const char* name = file_name ? file_name : "";
  std::uint32_t note = 0;
  // With a length given, strnlen keeps the read within it and still stops at an earlier NUL; with
  // 0 the options must be NUL-terminated. The copy gives the property lookup a terminated string.
  const std::string opts = options ? std::string(options, options_length ? ::strnlen(options, options_length)
                                                                          : std::strlen(options))
                                   : std::string();
  // Empty output skips the target lookup and counts as having no target, so it ends in the failure
  // line below and in 0.
  const plat::STATUS target = collected.empty() ? 0 : CollectionAttachTarget(c, opts.c_str(), &note);
  // A refused target is made visible in last_error, as the caller sees nothing but the 0.
  if (target == plat::ERR_NOT_FOUND) {
    c->last_error = 1028;
    return 0;
  }
  // Reached with target 0: nothing was rendered or the options name no note. This branch logs the
  // failure but leaves last_error as the worker set it.
  if (target != 1) {
    plat::LogEvent(0, "%s: failed to attach file '%s' with length %ld at %d in %s", c->session->message_prefix, name,
                   static_cast<long>(collected.size()), __LINE__, "colli");
    return 0;
  }
  // A view of the string's bytes without a copy, so `collected` must stay unchanged until the
  // attach is done.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(collected.data()), collected.size());
  // The database is taken from the note; CollectionAttachTarget has already matched it with the
  // one the options name.
  const plat::STATUS s = AttachBufferAsFile(plat::nsf::NoteDb(note), note, name, bytes);
  if (log)
    plat::LogEvent(s, "%s: attached file '%s' with length %ld at %d in %s", c->session->message_prefix, name,
                   static_cast<long>(collected.size()), __LINE__, "colli");
  // A failed attach is no success.
  return c->last_error == 0 && s == 0 ? 1 : 0;
}

// A web or mail archive written to its file: 1 when the last status is 0 afterwards.
int ArchiveToFile(NuvexCollection* c, std::uint16_t mode, const char* file_name, const char* content_type,
                  const char* html_type, const char* props, std::uint16_t props_length, const char* options,
                  std::uint16_t options_length, CollectionQueryLinkDataFn query_link, NuvexRTItem* header,
                  NuvexRTItem* footer) {
  // No buffer, no length and no callback, with 1 as the flag: the form of the call for output that
  // goes to the named file.
  c->SaveAsMIMEInternal(file_name, mode, content_type, html_type, props, props_length, options, options_length,
                        nullptr, nullptr, 1, nullptr, query_link, header, footer);
  return c->last_error == 0 ? 1 : 0;
}

}  // namespace

// The short form: three null arguments select the overload below, which does the check and the
// export.
int NuvexCollection::ExportToHTML(const char* file_name, const char* html_type, const char* options,
                                  std::uint16_t options_length) {
  return ExportToHTML(file_name, html_type, options, options_length, nullptr, nullptr, nullptr);
}

int NuvexCollection::ExportToHTML(const char* file_name, const char* html_type, const char* options,
                                  std::uint16_t options_length, CollectionQueryLinkDataFn query_link,
                                  NuvexRTItem* header, NuvexRTItem* footer) {
  // The check comes before the worker runs, so a refused name renders nothing, and the 0 comes
  // with the status pair set by ExtensionAllowed.
  if (!HtmlAllowed(this, file_name)) return 0;
  // Plain HTML has no content type and no props to pass on, hence the null, null and 0 that the
  // archive exports fill with their arguments.
  SaveAsMIMEInternal(file_name, kMimeModeHtml, nullptr, html_type, nullptr, 0, options, options_length, nullptr,
                     nullptr, 1, nullptr, query_link, header, footer);
  return last_error == 0 ? 1 : 0;
}

// Passes true for `log`, so the outcome of the attach itself is logged too; the web archive
// counterpart passes false. The line for a missing target is logged in both.
int NuvexCollection::ExportToHTMLAttachment(const char* file_name, const char* html_type, const char* options,
                                            std::uint16_t options_length, CollectionQueryLinkDataFn query_link,
                                            NuvexRTItem* header, NuvexRTItem* footer) {
  if (!HtmlAllowed(this, file_name)) return 0;
  return ExportAndAttach(this, file_name, kMimeModeHtml, nullptr, html_type, nullptr, 0, options, options_length, query_link,
                         header, footer, true);
}

// Output goes through the caller's buffer and length, with no file name and so no extension check.
// Nothing is returned; a caller who needs the outcome has to look at last_error.
void NuvexCollection::GenerateHTML(const char* html_type, const char* options, std::uint16_t options_length,
                                   char* buffer, std::uint32_t* length, CollectionQueryLinkDataFn query_link,
                                   NuvexRTItem* header, NuvexRTItem* footer) {
  SaveAsMIMEInternal(nullptr, kMimeModeHtml, nullptr, html_type, nullptr, 0, options, options_length, buffer, length,
                     0, nullptr, query_link, header, footer);
}

// Differs from the overload above in the callback, which goes to the worker as an argument; the
// collection's act_on_text is not set here.
void NuvexCollection::GenerateHTML(const char* html_type, const char* options, std::uint16_t options_length,
                                   char* buffer, std::uint32_t* length, CollectionQueryLinkDataFn query_link,
                                   CollectionActOnTextFn act, NuvexRTItem* header, NuvexRTItem* footer) {
  SaveAsMIMEInternal(nullptr, kMimeModeHtml, nullptr, html_type, nullptr, 0, options, options_length, buffer, length,
                     0, act, query_link, header, footer);
}

int NuvexCollection::ExportToMailArchive(const char* file_name, const char* content_type, const char* html_type,
                                         const char* props, std::uint16_t props_length, const char* options,
                                         std::uint16_t options_length, CollectionQueryLinkDataFn query_link,
                                         NuvexRTItem* header, NuvexRTItem* footer) {
  // Of the extensions checked in this file ".eml" is the one that passes here; a name without an
  // extension passes too.
  if (!MailAllowed(this, file_name)) return 0;
  return ArchiveToFile(this, kMimeModeMailArchive, file_name, content_type, html_type, props, props_length, options,
                       options_length, query_link, header, footer);
}

// Same path as the mail archive, with the web lists and mode: ".mht" passes while ".eml" is
// refused.
int NuvexCollection::ExportToWebArchive(const char* file_name, const char* content_type, const char* html_type,
                                        const char* props, std::uint16_t props_length, const char* options,
                                        std::uint16_t options_length, CollectionQueryLinkDataFn query_link,
                                        NuvexRTItem* header, NuvexRTItem* footer) {
  if (!WebAllowed(this, file_name)) return 0;
  return ArchiveToFile(this, kMimeModeWebArchive, file_name, content_type, html_type, props, props_length, options,
                       options_length, query_link, header, footer);
}

// The archive is collected in memory and attached to the note named in `options`; `props` goes to
// the worker alone and is not searched for a target.
int NuvexCollection::ExportToWebArchiveAttachment(const char* file_name, const char* content_type,
                                                  const char* html_type, const char* props,
                                                  std::uint16_t props_length, const char* options,
                                                  std::uint16_t options_length, CollectionQueryLinkDataFn query_link,
                                                  NuvexRTItem* header, NuvexRTItem* footer) {
  if (!WebAllowed(this, file_name)) return 0;
  return ExportAndAttach(this, file_name, kMimeModeWebArchive, content_type, html_type, props, props_length, options,
                         options_length, query_link, header, footer, false);
}

// The archive counterpart of GenerateHTML with a callback: null file name, flag 0, and the
// caller's buffer, length and callback handed on as they are.
void NuvexCollection::GenerateWebArchive(const char* content_type, const char* html_type, const char* props,
                                         std::uint16_t props_length, const char* options,
                                         std::uint16_t options_length, char* buffer, std::uint32_t* length,
                                         CollectionQueryLinkDataFn query_link, CollectionActOnTextFn act,
                                         NuvexRTItem* header, NuvexRTItem* footer) {
  SaveAsMIMEInternal(nullptr, kMimeModeWebArchive, content_type, html_type, props, props_length, options,
                     options_length, buffer, length, 0, act, query_link, header, footer);
}
