// One image part of a MIME message saved for the HTML of that message: the MIME conversion collects
// them (image bytes, kind, Content-ID, attachment names) into a list that the chunk state carries while
// the HTML is imported, and the import finds its "cid:" and file-name references in it.
#pragma once
#include <cstdint>

struct MimeImagePart {
  std::uint8_t* data = nullptr;        // the decoded image bytes, owned by the list
  std::uint32_t size = 0;
  std::uint16_t kind = 0;              // 1 GIF, 2 JPEG, 3 PNG
  std::uint32_t stored_as_file = 0;    // 1 when the bytes are held in a file attachment of the note
  char* content_id = nullptr;          // without the angle brackets
  char* file_name = nullptr;           // the attachment's name
  char* stored_file_name = nullptr;    // the name as the message gave it, null when it equals file_name
  MimeImagePart* next = nullptr;
};

// The name under which the MIME conversion's entries are known elsewhere.
using MimeImageEntry = MimeImagePart;
