// Attachment base64 (direct, streamed and damaged-object paths) and the CR LF to LF text copies.
#include "session/attachb64.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/log.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "platform/os/files.h"
#include "session/base64_lines.h"
#include "session/cachedstuff.h"
#include "session/identifiers.h"
#include "session/lsxsessi.h"

namespace {

namespace nsf = plat::nsf;

// Finds a named attachment of a note and writes it out either as base64 lines or as text with LF
// line ends. For base64, the extraction hands over pieces of varying size; one base64stream_info
// cuts them into whole lines and keeps a partial line in its carry until the next piece. Finish
// has to follow the last piece, because it writes what the carry still holds and only then checks
// for overflow and sets the count. The text copies keep no state from one piece to the next.
constexpr std::uint32_t kRunLines = 512;

}  // namespace

Base64LineForm AttachmentLineForm(std::uint16_t mode, bool streamed) {
  Base64LineForm form;
  switch (mode) {
    case 0: form.end = "\r\n"; break;
    case 2:
      form.chars = 68;
      form.lead = " ";
      form.end = "\n";
      break;
    case 3:
      form.chars = streamed ? 68 : 76;
      form.end = "\r\n";
      form.escape = true;
      break;
    default: form.end = "\n"; break;
  }
  // With `fold` equal to `end`, a line gets the same break whether or not it is the last one. The
  // stream code depends on this: it passes ends_data as false because it can't tell which piece is
  // the last.
  form.fold = form.end;
  return form;
}

// Feeds one piece of the attachment's bytes into the stream state.
plat::STATUS Base64StreamCallback(std::span<const std::uint8_t> piece, base64stream_info* state) {
  const std::size_t per_line = state->form.Bytes();
  // A partial line is completed first, so the bytes stay in order. With 57-byte lines, 40 carried
  // and a piece of 100, 17 bytes complete the line, 57 go straight to the writer and 26 are
  // carried.
  if (state->carried) {
    const std::size_t take = std::min(per_line - state->carried, piece.size());
    if (take) std::memcpy(state->carry.data() + state->carried, piece.data(), take);
    state->carried += take;
    piece = piece.subspan(take);
    // The piece was too short to complete the line. Going on from here would reset `carried` and
    // lose the bytes gathered so far.
    if (state->carried < per_line) return plat::NOERROR;
    state->writer.Lines(std::span<const std::uint8_t>(state->carry.data(), per_line), false);
    state->carried = 0;
  }
  const std::size_t whole = piece.size() / per_line * per_line;
  if (whole) state->writer.Lines(piece.first(whole), false);
  // The carry is empty at this point, so the rest is copied to its start; it is always shorter
  // than one line.
  if (piece.size() > whole) std::memcpy(state->carry.data(), piece.data() + whole, piece.size() - whole);
  state->carried = piece.size() - whole;
  return plat::NOERROR;
}


void EncodeAttachmentLines(std::span<const std::uint8_t> bytes, base64stream_info* state) {
  state->writer.Lines(bytes, false);
}

// With an empty carry the tail writes nothing, so data that ends on a full line gets no extra
// line. The tail may be padded, so no further piece may follow it.
void EncodeAttachmentTail(base64stream_info* state) {
  state->writer.Tail(std::span<const std::uint8_t>(state->carry.data(), state->carried));
  state->carried = 0;
  state->sink.Finish();
}

namespace {

const char* LogPrefix(LSXLsiSession* session) { return session ? session->message_prefix : ""; }

std::string NoteUnidText(nsf::NOTEHANDLE note) {
  char text[kUnidTextSize];
  return FormatNoteUnidText(note, text);
}

// Removes a file when it goes out of scope.
struct TempFileGuard {
  std::string path;
  ~TempFileGuard() {
    if (path.empty()) return;
    // The error_code form is used so that a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

// unique_ptr calls its deleter for non-null pointers only, so fclose doesn't get a null here.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The damaged-object path: the attachment is extracted to a temporary file and read back in runs of
// 512 lines. False when the file could not be made or read (the caller then streams the attachment).
bool StreamThroughTemporaryFile(LSXLsiSession* session, nsf::NOTEHANDLE note, const nsf::AttachmentInfo& info,
                                base64stream_info* state) {
  const std::string directory = plat::os::TempDirectory();
  // The directory is only noted in the session's work buffer, cut to 256 characters; the path used
  // below comes from CreateTempFile.
  if (session) std::snprintf(session->work_buffer1, 257, "%s", directory.c_str());
  TempFileGuard temp;
  // Each false return comes before the first byte is fed into the state. The caller can therefore
  // stream the attachment from its start with the same state.
  if (plat::os::CreateTempFile("VR", "", &temp.path) != plat::NOERROR) return false;
  if (nsf::AttachmentExtractToHostFile(note, info.item, temp.path) != plat::NOERROR) return false;
  // Declared after the guard, so the file is closed before the guard removes it.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(temp.path.c_str(), "rb"));
  if (!file) return false;
  const std::size_t per_line = state->form.Bytes();
  // A run is a whole number of lines, so a full run adds nothing to the carry: 512 lines of 51
  // bytes are 26,112 bytes.
  const std::size_t run = kRunLines * per_line;
  std::vector<std::uint8_t> area(run + 1);
  std::fseek(file.get(), 0, SEEK_END);
  const long size = std::ftell(file.get());
  std::fseek(file.get(), 0, SEEK_SET);
  // An ftell result of -1 counts as size 0 instead of turning into a huge unsigned number.
  std::size_t remaining = size > 0 ? static_cast<std::size_t>(size) : 0;
  // Runs are read while more than one line is left. With 51-byte lines, a file of 26,163 bytes
  // gives one run of 26,112 here and leaves 51 bytes to the read below.
  while (remaining >= per_line + 1) {
    const std::size_t got = std::fread(area.data(), 1, std::min(run, remaining), file.get());
    Base64StreamCallback(std::span<const std::uint8_t>(area.data(), got), state);
    remaining -= got;
    if (got < run) break;
  }
  const std::size_t last = std::fread(area.data(), 1, std::min(run, remaining), file.get());
  if (last > 0) {
    Base64StreamCallback(std::span<const std::uint8_t>(area.data(), last), state);
    plat::LogEvent(0, "%s: Defect corrected! Attachment compression size fixed.", LogPrefix(session));
  }
  return true;
}

// The tail goes first, since it can still overflow the area. On overflow the count stays at the 0
// the callers set at entry.
plat::STATUS Finish(base64stream_info* state, std::uint32_t* count, bool to_area) {
  EncodeAttachmentTail(state);
  if (state->sink.overflowed()) return plat::PC_OUTPUT_LIMIT;
  if (count) *count = to_area ? state->sink.used() : state->sink.appended();
  return plat::NOERROR;
}

plat::STATUS FindAttachment(nsf::NOTEHANDLE note, std::string_view file_name, nsf::AttachmentInfo* info) {
  const plat::STATUS status = nsf::AttachmentFind(note, file_name, info);
  if (status == plat::ERR_ITEM_NOT_FOUND) return plat::ERR_NOT_FOUND;
  // A hit whose name has another length counts as not found. Only the lengths are compared, so a
  // name that differs in case still passes.
  if (status == plat::NOERROR && info->name.size() != file_name.size()) return plat::ERR_NOT_FOUND;
  return status;
}

// The callback returns NOERROR even after the area has overflowed: the extraction runs on, the
// sink drops the text, and Finish reports the overflow.
plat::STATUS StreamAttachment(nsf::NOTEHANDLE note, const nsf::AttachmentInfo& info, base64stream_info* state) {
  return nsf::AttachmentExtractTo(note, info.item, [state](std::span<const std::uint8_t> piece) {
    return Base64StreamCallback(piece, state);
  });
}

// Writes the text of one piece with CR LF pairs made LF, in runs of at most 4,096 bytes.
template <class Emit>
void CopyTextLines(std::span<const std::uint8_t> piece, Emit emit) {
  const char* text = reinterpret_cast<const char*>(piece.data());
  std::size_t start = 0;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    // A CR without an LF right after it in the same piece is kept, also when it is the piece's
    // last byte. "a\r\nb" is emitted as "a", LF and "b".
    if (text[i] == '\r' && i + 1 < piece.size() && text[i + 1] == '\n') {
      // A line of 10,000 bytes goes out as 4,096, 4,096 and 1,808; an empty line emits only its
      // LF.
      for (std::size_t at = start; at < i; at += 4096) emit(std::string_view(text + at, std::min<std::size_t>(4096, i - at)));
      emit(std::string_view("\n", 1));
      start = i + 2;
      ++i;
    }
  }
  for (std::size_t at = start; at < piece.size(); at += 4096) {
    emit(std::string_view(text + at, std::min<std::size_t>(4096, piece.size() - at)));
  }
}

}  // namespace

plat::STATUS EncodeAttachmentBase64(LSXLsiSession* session, nsf::NOTEHANDLE note, std::span<char> out_area,
                                    std::string_view file_name, const void*, std::FILE* stream, std::uint16_t mode,
                                    std::uint32_t* count) {
  if (count) *count = 0;
  if (!stream && out_area.empty()) return plat::ERR_BAD_ARGUMENT_SYS;
  nsf::AttachmentInfo info;
  if (const plat::STATUS status = FindAttachment(note, file_name, &info)) return status;
  // The area is emptied only once the attachment is found, so a failed lookup leaves its content
  // alone. An empty file then returns with an empty text and count 0.
  if (!stream) out_area[0] = '\0';
  if (info.object.FileSize == 0) return plat::NOERROR;
  const bool to_area = stream == nullptr;
  // The state takes its own copy of this sink, so overflow and counts have to be read from
  // state.sink.
  const auto sink = stream ? Base64Sink::ToStream(stream) : Base64Sink::ToArea(out_area);
  const nsf::DBHANDLE db = nsf::NoteDb(note);

  if (info.object.CompressionType == nsf::COMPRESS_NONE) {
    // The stored object is the file: its size is checked first, then its bytes are read on with one
    // handle and encoded piece by piece (no copy of the whole file), in the lines of a whole read.
    const auto read_failed = [&](plat::STATUS status) {
      // The file name is a view that need not end in a NUL, so it is copied for the %s of the log.
      const std::string name(file_name);
      plat::LogEvent(0, "%s: Error reading attached file %s in %s", LogPrefix(session), name.c_str(),
                     NoteUnidText(note).c_str());
      return status;
    };
    std::uint32_t stored = 0;
    if (const plat::STATUS status = nsf::ObjectSizeGet(db, info.object.ObjectId, &stored)) return read_failed(status);
    // An object shorter than the file is refused before the first character is written.
    if (stored < info.object.FileSize) return read_failed(plat::ERR_NSF_OBJECT_RANGE);
    base64stream_info state(AttachmentLineForm(mode, false), sink);
    if (const plat::STATUS status = StreamAttachment(note, info, &state)) return read_failed(status);
    return Finish(&state, count, to_area);
  }

  base64stream_info state(AttachmentLineForm(mode, true), sink);
  std::uint32_t stored = 0;
  // A failing size query is no error here; the attachment is then streamed the normal way.
  if (nsf::ObjectSizeGet(db, info.object.ObjectId, &stored) == plat::NOERROR && stored >= info.object.FileSize) {
    plat::LogEvent(0, "%s: Defect detected! Attachment with incorrect compression size.", LogPrefix(session));
    if (StreamThroughTemporaryFile(session, note, info, &state)) return Finish(&state, count, to_area);
  }
  if (const plat::STATUS status = StreamAttachment(note, info, &state)) return status;
  return Finish(&state, count, to_area);
}

plat::STATUS EncodeAttachmentBase64ToCache(LSXLsiSession* session, nsf::NOTEHANDLE note, const char* buffer_name,
                                           std::string_view file_name, const void*, std::uint16_t mode,
                                           std::uint32_t* count) {
  if (count) *count = 0;
  if (!session) return plat::ERR_BAD_ARGUMENT_SYS;
  nsf::AttachmentInfo info;
  if (const plat::STATUS status = FindAttachment(note, file_name, &info)) return status;
  // A buffer name longer than 15 characters is cut. The sink keeps only a pointer to this array,
  // so the array is declared before the state and outlives it.
  char name[16];
  std::snprintf(name, sizeof name, "%s", buffer_name ? buffer_name : "n/a");
  base64stream_info state(AttachmentLineForm(mode, true), Base64Sink::ToCache(session, name));
  if (const plat::STATUS status = StreamAttachment(note, info, &state)) return status;
  return Finish(&state, count, false);
}

plat::STATUS WriteTextLinesCallback(std::span<const std::uint8_t> piece, std::FILE* stream) {
  CopyTextLines(piece, [stream](std::string_view run) { std::fwrite(run.data(), 1, run.size(), stream); });
  return plat::NOERROR;
}

plat::STATUS CacheTextLinesCallback(std::span<const std::uint8_t> piece, LSXLsiSession* session) {
  CopyTextLines(piece, [session](std::string_view run) {
    session->CopyToCachedStuff(static_cast<std::uint32_t>(run.size()), kActOnTextName, run.data(), 0);
  });
  return plat::NOERROR;
}

plat::STATUS ExtractAttachmentToFile(nsf::NOTEHANDLE note, std::string_view file_name, const void*,
                                     std::FILE* stream) {
  // Without a stream the call succeeds before the lookup, so a missing attachment isn't reported.
  if (!stream) return plat::NOERROR;
  nsf::AttachmentInfo info;
  if (const plat::STATUS status = FindAttachment(note, file_name, &info)) return status;
  return nsf::AttachmentExtractTo(note, info.item, [stream](std::span<const std::uint8_t> piece) {
    return WriteTextLinesCallback(piece, stream);
  });
}

plat::STATUS ExtractAttachmentToCache(nsf::NOTEHANDLE note, std::string_view file_name, const void*,
                                      LSXLsiSession* session) {
  if (!session) return plat::NOERROR;
  nsf::AttachmentInfo info;
  if (const plat::STATUS status = FindAttachment(note, file_name, &info)) return status;
  return nsf::AttachmentExtractTo(note, info.item, [session](std::span<const std::uint8_t> piece) {
    return CacheTextLinesCallback(piece, session);
  });
}
