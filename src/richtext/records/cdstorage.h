// Graphics stored as CD-storage attachments: a run of a picture's records moved into the database object
// of a "$FILE" attachment (host type 0x0800, named "Graphic" or "Graphic%d") with a short reference
// written in their place, and the records read back from such an attachment into the output.
#pragma once
#include <cstdint>
#include <span>

#include "platform/core/status.h"
#include "richtext/records/cdstorage_stream.h"
#include "richtext/records/imagesize.h"  // SIG_CD_STORAGELINK

struct AlterContext;
struct cdrecord_info;
struct cdoutput_info;

inline constexpr std::uint16_t kMaxGraphicNameNumber = 999;

// The state of one stream read into the output (or into a record list when `last_node` is set).
struct cdstream_info {
  cdstream_state stream;
  cdrecord_info* last_node = nullptr;  // records become nodes linked after it
  cdoutput_info* writer = nullptr;     // else they go to this writer
};

// Stores the records from `first` to `last` (inclusive, or to the list's end) as a CD-storage attachment
// of the note of the alteration's item and writes in their place the run's CDGRAPHIC and CDBEGINRECORD
// records, a CDSTORAGELINK naming the attachment, the run's last CDBITMAPHEADER (or a new one with the
// image header's size, else 100 x 100) and its last CDENDRECORD. 263 for a null argument; 257 for a
// record that does not fit a segment of 63,358 bytes or a run of more than 1,000 segments;
// ERR_NSF_ATTACHMENT_NAMES when Graphic and Graphic0 to Graphic999 are all taken; the status of the
// object, item or record write that failed (the attachment is then removed again).
plat::STATUS AttachGraphicAsFile(AlterContext* context, cdrecord_info* first, cdrecord_info* last);

// Writes the records of the CD-storage attachment `name` (same length, any case) of the item's source
// note (else its own note) into the output and deletes the attachment. 0; 1028 when neither note holds
// it; 257 for a stream that is damaged or ends early (the attachment is then kept); else the status.
plat::STATUS InsertRecordsFromAttachment(AlterContext* context, const char* name, cdrecord_info* node, int placement);

// The extraction sink: the next piece of the attachment's bytes.
plat::STATUS CdStorageStreamCallback(std::span<const std::uint8_t> piece, cdstream_info* state);
// Consumes one whole record at *position (of *remaining bytes) of the current segment: 257 with
// *remaining set to what the record needs when it is longer than what remains.
plat::STATUS ParseStreamRecord(cdstream_info* state, const std::uint8_t** position, std::uint32_t* remaining);
// A new record node (its own copy of the record) linked after the state's last node, which it becomes.
plat::STATUS AddStreamRecordNode(std::span<const std::uint8_t> record, std::uint16_t signature, std::uint32_t length,
                                 cdstream_info* state);
