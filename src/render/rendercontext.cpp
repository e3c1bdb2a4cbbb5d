// The render context's life: creation from the session pool, the reset that clears the per-render part
// and the cleanup that releases the option part (the session members ResetXMLProperties and
// CleanupXMLProperties), and the output buffer hand-over.
#include "render/rendercontext.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>

#include "platform/core/ini.h"
#include "render/cssrules.h"
#include "render/outputsink.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

namespace {

constexpr char kFileTag[] = "rtrend5";

void FreeText(LSXLsiSession* session, char*& text) {
  if (text) PoolFree(session, __LINE__, kFileTag, text);
  text = nullptr;
}

// Releases what the per-render part holds: the paragraph tables, pending closing tags, the pooled
// strings, held sink text and an open part file. The part itself is left as it is.
void ReleasePerRender(LSXLsiSession* owner, RenderContext* context) {
  if (context->pab_definitions) PoolFree(owner, __LINE__, kFileTag, context->pab_definitions);
  if (context->pab_remap_keys) PoolFree(owner, __LINE__, kFileTag, context->pab_remap_keys);
  if (context->pab_remap_values) PoolFree(owner, __LINE__, kFileTag, context->pab_remap_values);
  FreeText(owner, context->wiki_link_prefix);
  ClearCloseTags(context);
  ReleaseRenderStrings(context);
  delete context->sink_overflow;
  // Text for the file is written out before a rendering returns; whatever is held still goes to its file
  // before a part file is closed.
  WriteHeldFileText(context);
  delete context->sink_file_text;
  if (context->part_file) std::fclose(context->part_file);
}

// Releases the option part's texts and style rules.
void ReleaseOptionPart(LSXLsiSession* session, RenderContext* target) {
  FreeText(session, target->option_string);
  target->key_index = {};
  IndexKeyMarks(target);
  FreeText(session, target->ExportStylesheet);
  for (char*& slot : target->IncludeCSSLink) FreeText(session, slot);
  for (char*& slot : target->IncludeJavaScript) FreeText(session, slot);
  FreeText(session, target->Onload);
  FreeText(session, target->CollectionPrefix);
  for (char** text : {&target->ImageURLDirectory, &target->AttachmentURLDirectory,
                      &target->InPlaceImageURLDirectory, &target->InPlaceAttachmentURLDirectory,
                      &target->ImageDirectory, &target->AttachmentDirectory, &target->DefaultSubdirectory,
                      &target->ResourcePath, &target->DBResource, &target->AttachmentGraphic,
                      &target->LinkURLDirectory, &target->CSSBulletGraphic, &target->CSSCircleBulletGraphic,
                      &target->CSSSquareBulletGraphic, &target->CSSCheckBulletGraphic,
                      &target->OpenDatabaseString, &target->OpenViewString, &target->OpenDocumentString,
                      &target->OpenImageResourceString, &target->OpenElementString, &target->BlankAltString,
                      &target->FileNamesFld, &target->SeeAttachedMsg})
    FreeText(session, *text);
  for (char** text : {&target->DBLinkGraphic, &target->ViewLinkGraphic, &target->DoclinkGraphic,
                      &target->AnchorLinkGraphic, &target->BrokenLinkGraphic, &target->BrokenLinkURL,
                      &target->CollapseGraphic, &target->ExpandGraphic})
    FreeText(session, *text);
  if (target->OptionFlags2 & 0x100) {
    FreeText(session, target->CSSCaptionNoSelBackgroundColor);
    FreeText(session, target->CSSCaptionSelBackgroundColor);
    FreeText(session, target->CSSTabNoSelBackgroundColor);
    FreeText(session, target->CSSTabNoSelTextColor);
    FreeText(session, target->CSSTabSelBackgroundColor);
    FreeText(session, target->CSSTabSelTextColor);
  }
  ReleaseCssRuleList(target);
}

// The members of a new context that are not cleared (about 33 KB of its 37 KB), in member order: lists
// read only below their counts, and texts read only up to their terminator, which a new context sets at
// the start. Everything else starts zeroed.
struct UnclearedSpan {
  std::size_t offset;
  std::size_t size;
};
constexpr std::size_t kListsAt = offsetof(RenderContext, lists);
constexpr UnclearedSpan kUncleared[] = {
    {offsetof(RenderContext, part_file_name), sizeof(RenderContext::part_file_name)},
    {offsetof(RenderContext, part_file_path), sizeof(RenderContext::part_file_path)},
    {offsetof(RenderContext, hidden_para_ids), sizeof(RenderContext::hidden_para_ids)},
    {offsetof(RenderContext, hide_if_para_ids), sizeof(RenderContext::hide_if_para_ids)},
    {offsetof(RenderContext, hide_formula_para_ids), sizeof(RenderContext::hide_formula_para_ids)},
    {offsetof(RenderContext, hide_formula_para_results), sizeof(RenderContext::hide_formula_para_results)},
    {offsetof(RenderContext, stream1), sizeof(RenderContext::stream1)},
    {offsetof(RenderContext, stream2), sizeof(RenderContext::stream2)},
    {offsetof(RenderContext, string_pool), sizeof(RenderContext::string_pool)},
    {offsetof(RenderContext, attachment_caption), sizeof(RenderContext::attachment_caption)},
    {offsetof(RenderContext, attached_images), sizeof(RenderContext::attached_images)},
    {offsetof(RenderContext, style_scratch), sizeof(RenderContext::style_scratch)},
    {kListsAt + offsetof(ListRenderState, registry), sizeof(ListRenderState::registry)},
    {kListsAt + offsetof(ListRenderState, open), sizeof(ListRenderState::open)},
    {offsetof(RenderContext, BasePathname), sizeof(RenderContext::BasePathname)},
};
constexpr bool InMemberOrder() {
  std::size_t at = 0;
  for (const UnclearedSpan& span : kUncleared) {
    if (span.offset < at) return false;
    at = span.offset + span.size;
  }
  return at <= sizeof(RenderContext);
}
static_assert(InMemberOrder());

// Zeroes the context except the uncleared members, and ends their texts at the start. Sanitizer builds
// fill the uncleared members with a non-zero byte, so that a reader going past a count or a terminator
// shows in the tests.
void ClearNewContext(RenderContext* context) {
  auto* bytes = reinterpret_cast<unsigned char*>(context);
  std::size_t at = 0;
  for (const UnclearedSpan& span : kUncleared) {
    std::memset(bytes + at, 0, span.offset - at);
#if defined(__SANITIZE_ADDRESS__)
    std::memset(bytes + span.offset, 0xA5, span.size);
#endif
    at = span.offset + span.size;
  }
  std::memset(bytes + at, 0, sizeof(RenderContext) - at);
  for (char* text : {context->part_file_name, context->part_file_path, context->stream1, context->stream2,
                     context->attachment_caption, context->attached_images, context->style_scratch,
                     context->BasePathname})
    text[0] = '\0';
}

}  // namespace

RenderContext* NewRenderContext(LSXLsiSession* session) {
  if (!session) return nullptr;
  // Not zero-filled by the pool, nor value-initialised: ClearNewContext zeroes what must start zeroed.
  void* block = PoolAllocatePointer(session, __LINE__, kFileTag, sizeof(RenderContext), 0);
  if (!block) return nullptr;
  auto* context = new (block) RenderContext;
  ClearNewContext(context);
  context->session = session;
  return context;
}

void DeleteRenderContext(LSXLsiSession* session, RenderContext* context) {
  if (!session || !context) return;
  if (session->globals && session->globals->cached_render_context == context) {
    session->CleanupXMLProperties(context);  // releases the kept context itself
    return;
  }
  // The context is freed at once: its per-render part is released but not cleared first.
  if (session->globals) {
    ReleasePerRender(context->session ? context->session : session, context);
    ReleaseOptionPart(session, context);
  }
  PoolFree(session, __LINE__, kFileTag, context);
}

void SetRenderBuffer(RenderContext* context, char* buffer, std::uint32_t size) {
  if (!context) return;
  context->output_buffer = buffer;
  context->buffer_size = buffer ? size : 0;
  context->output_cursor = buffer;
  context->fill = 0;
  context->sink_kept = 0;
  if (buffer && size) buffer[0] = '\0';
}

long RenderSetting(RenderContext* context, RenderSettingKey key) {
  static constexpr const char* kKeys[] = {"QuorvelDisableFixedLayout", "QuorvelDisableColgroup",
                                          "QuorvelEnableIDBorder"};
  static_assert(std::size(kKeys) == std::size(RenderContext{}.setting_values));
  const auto i = static_cast<std::size_t>(key);
  if (!context) return plat::IniGetNumber(kKeys[i]);
  if (!context->setting_known[i]) {
    context->setting_values[i] = static_cast<std::int32_t>(plat::IniGetNumber(kKeys[i]));
    context->setting_known[i] = 1;
  }
  return context->setting_values[i];
}

void LSXLsiSession::ResetXMLProperties(RenderContext* context) {
  if (!context) return;
  ReleasePerRender(context->session ? context->session : this, context);
  std::memset(static_cast<void*>(context), 0, kRenderPerRenderBytes);
  context->NewlineOnParagraph = context->parsed_newline_on_paragraph;
  context->ForceDirection = context->parsed_force_direction;
}

void LSXLsiSession::CleanupXMLProperties(RenderContext* context) {
  if (!globals) return;
  RenderContext* target = context ? context : globals->cached_render_context;
  if (!target) return;
  ResetXMLProperties(target);
  ReleaseOptionPart(this, target);
  if (target == globals->cached_render_context) {
    globals->cached_render_context = nullptr;
    PoolFree(this, __LINE__, kFileTag, target);
  }
}
