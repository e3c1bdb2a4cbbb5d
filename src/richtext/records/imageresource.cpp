// Image resources as base64 text (see imageresource.h).
#include "richtext/records/imageresource.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "platform/nsf/design.h"
#include "platform/nsf/note.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "session/base64.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

namespace nsf = plat::nsf;

namespace {

constexpr const char* kImageItem = "$ImageData";
// Spare bytes added to the computed base64 length. One byte of the area is also held back for the
// closing NUL.
constexpr std::uint32_t kAreaSlack = 512;

// The open resource: its note, an item connected to "$ImageData", the loaded records and the first image
// header among them. Everything is released with the object.
class OpenImageResource {
 public:
  // Each early return leaves header_ null, which is the only sign of failure callers get. The
  // constructor still completes, so the destructor runs and releases whatever had been opened by
  // then.
  OpenImageResource(LSXLsiSession* session, std::uint32_t db, const char* name) : session_(session) {
    if (session == nullptr || name == nullptr || *name == 0) return;
    nsf::NOTEID id = 0;
    if (nsf::DesignFindByName(db, name, nsf::NOTE_CLASS_FORM, "+i", &id) != plat::NOERROR) return;
    if (nsf::NoteOpen(db, id, 0, &note_) != plat::NOERROR) return;
    item_.reset(new (std::nothrow) NuvexRTItem(session));
    if (!item_ || item_->ConnectBackend(note_, kImageItem, 0) != plat::NOERROR || !item_->IsConnected) return;
    body_ = LoadItemRecords(item_.get(), 0, nullptr, note_, kImageItem);
    // header_ points into the records owned by body_, so it is valid only while this object lives.
    for (cdrecord_info* r = body_ != nullptr ? body_->first_record : nullptr; r != nullptr; r = r->next) {
      if (r->signature == SIG_CD_IMAGEHEADER) {
        header_ = r;
        break;
      }
    }
  }
  // The item is connected to the note, so it is reset by hand before NoteClose. Left to the
  // member's own destruction, it would go after this body, when the note is already closed.
  ~OpenImageResource() {
    if (body_ != nullptr) {
      FreeRecordBody(session_, body_);
      PoolFree(session_, __LINE__, "imageres", body_);
    }
    item_.reset();
    if (note_ != 0) nsf::NoteClose(note_);
  }
  OpenImageResource(const OpenImageResource&) = delete;
  OpenImageResource& operator=(const OpenImageResource&) = delete;

  const cdrecord_info* header() const { return header_; }

 private:
  LSXLsiSession* session_;
  nsf::NOTEHANDLE note_ = 0;
  std::unique_ptr<NuvexRTItem> item_;
  rtbody_info* body_ = nullptr;
  const cdrecord_info* header_ = nullptr;
};

}  // namespace

char* ReadImageResource(LSXLsiSession* session, std::uint32_t db, const char* name, std::FILE* stream,
                        std::int32_t* count, std::int32_t* big, const char* prefix, std::uint16_t mode,
                        std::uint32_t breaks, RenderContext* context) {
  const OpenImageResource resource(session, db, name);
  if (resource.header() == nullptr) return nullptr;
  const std::size_t prefix_length = prefix != nullptr ? std::strlen(prefix) : 0;
  std::uint32_t written = 0;
  // In stream mode the result is null whether or not the encoding worked, and *count and *big are
  // left untouched.
  if (stream != nullptr) {
    if (prefix_length != 0) std::fprintf(stream, "%s", prefix);
    EncodeImageBase64(session, {}, resource.header(), stream, mode, breaks, context, &written);
    return nullptr;
  }
  // Uses the same mode and breaks as the encoding below; different values would size the area for
  // another text.
  const std::uint32_t size = Base64LengthOfImage(resource.header(), mode, breaks);
  if (size == 0) return nullptr;
  if (big != nullptr) *big = 0;
  const std::size_t area_size = std::size_t{size} + kAreaSlack + prefix_length;
  if (area_size > 0xFFFFFFFFu) return nullptr;
  // The heap is used only when the caller passed `big`, since otherwise it could not learn how to
  // release the area. A length of 64,000 with a 20-byte prefix needs 64,532 bytes and stays in the
  // pool; a length of 64,400 needs 64,932 and goes to the heap.
  const bool from_heap = big != nullptr && area_size > kImageResourcePoolLimit;
  char* area = from_heap ? static_cast<char*>(std::calloc(area_size, 1))
                         : static_cast<char*>(PoolAllocatePointer(session, __LINE__, "imageres",
                                                                  static_cast<std::uint32_t>(area_size), 1));
  if (area == nullptr) return nullptr;
  if (from_heap) *big = 1;
  if (prefix_length != 0) std::memcpy(area, prefix, prefix_length);
  // With a length of 1,000 and a prefix of 5, the area has 1,517 bytes and the encoder may fill
  // 1,511.
  const std::span<char> text(area + prefix_length, area_size - prefix_length - 1);  // room for the NUL
  if (EncodeImageBase64(session, text, resource.header(), nullptr, mode, breaks, context, &written) != plat::NOERROR) {
    FreeImageResourceText(session, area, from_heap ? 1 : 0);
    if (big != nullptr) *big = 0;
    return nullptr;
  }
  if (count != nullptr) *count = static_cast<std::int32_t>(written);
  return area;
}

void FreeImageResourceText(LSXLsiSession* session, char* text, std::int32_t big) {
  if (text == nullptr) return;
  // Any flag other than 1 means the pool, so a caller that passed no `big` to ReadImageResource
  // gives 0 here.
  if (big == 1) {
    std::free(text);
  } else {
    PoolFree(session, __LINE__, "imageres", text);
  }
}

std::uint32_t GetImageResourceSize(LSXLsiSession* session, std::uint32_t db, const char* name, std::uint16_t mode,
                                   std::uint32_t breaks) {
  // Opens the note and loads all its records just to compute the length, so asking for the size
  // before reading does that work twice.
  const OpenImageResource resource(session, db, name);
  return resource.header() != nullptr ? Base64LengthOfImage(resource.header(), mode, breaks) : 0;
}
