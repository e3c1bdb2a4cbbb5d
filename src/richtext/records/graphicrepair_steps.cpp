// Repair mode of the graphic repair: the eleven steps that run after the scan of one graphic, in order,
// mending headers, counts and segments in the record list and writing what they fixed.
#include <algorithm>
#include <vector>

#include "platform/imaging/imagesize.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/records/graphicrepair.h"
#include "richtext/records/graphicrepair_state.h"
#include "session/lsxsessi.h"

namespace graphicrepair {

namespace {

constexpr std::size_t kJpegProbeLimit = 65536;  // bytes of JPEG data searched for the frame marker

// The WriteThrough calls in steps 9 and 10 use this to pick the records left out, so it covers
// image and metafile records but neither the graphic nor any bitmap record, which must still be
// written.
bool IsImageRecord(const cdrecord_info* r) {
  switch (r->signature) {
    case SIG_CD_IMAGEHEADER:
    case SIG_CD_IMAGESEGMENT:
    case SIG_CD_PNGHEADER:
    case SIG_CD_WINMETAHEADER:
    case SIG_CD_WINMETASEG:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Both outputs are set on every path: when no frame size can be read, the width and height held in
// the scan state stand in for it.
void Repairer::JpegSize(const cdrecord_info* segment, std::uint16_t* width, std::uint16_t* height) {
  // The frame marker lies at no fixed place: gather the data of the consecutive segments and let the
  // shared size reader find it.
  std::vector<std::uint8_t> data;
  // The limit is tested before a segment is added, so the last one is taken whole and the buffer
  // can end above the limit: with 65000 bytes gathered, one more segment still goes in.
  for (const cdrecord_info* r = segment; r && r->signature == SIG_CD_IMAGESEGMENT && data.size() < kJpegProbeLimit;
       r = r->next) {
    const std::span<const std::uint8_t> piece = SegmentData(r);
    data.insert(data.end(), piece.begin(), piece.end());
  }
  std::uint16_t w = 0, h = 0;
  if (plat::imaging::JpegFrameSize(data, plat::imaging::JpegFrames::All, &w, &h)) {
    *width = w;
    *height = h;
  } else {
    *width = s_.width;
    *height = s_.height;
  }
}

// Each step works on what the earlier ones left in s_, so a step that inserts or removes a record
// must also bring the pointers and counts there up to date. Each After::Return follows a status_
// of 0 or 257 set on the same path; when a new record cannot be made, the steps end with
// After::Finish.
Repairer::After Repairer::RepairSteps() {
  GraphicScan& s = s_;
  const long start_number = static_cast<long>(start_->record_number);
  const char* prefix = session_ ? session_->message_prefix : "";

  // 1. Nothing but the graphic: it is consumed without being written.
  if (!s.image_header && !s.meta_header && !s.bitmap_header && !s.first_segment && !s.first_meta_segment &&
      !s.first_bitmap_segment) {
    AddDefect();
    // Without a graphic record in the scan, the start record's number is used.
    ctx_->last_consumed = s.graphic ? s.graphic->record_number : start_->record_number;
    status_ = 0;
    return After::Return;
  }

  // 2. Image header behind the image data.
  if (s.image_header && s.first_segment && Precedes(s.first_segment, s.image_header)) {
    AddDefect();
    Format("%s Missing image header. Scenario #21 %s)", Headline(), Tag());
    Log();
    // Only GIF data gets a new header here, because its size can be read from the first segment
    // and the scan kept separate GIF totals. Other data ends the work on this graphic with status
    // 257.
    if (!StartsGif(s.first_segment)) {
      NextListNumber();
      ListEntry();
      status_ = 257;
      return After::Return;
    }
    std::uint16_t w = 0, h = 0;
    GifSize(s.first_segment, &w, &h);
    cdrecord_info* header = NewImageHeader(1, w, h, s.gif_bytes, s.gif_segments);
    if (!header) return After::Finish;
    s.first_segment->InsertBefore(header);
    // From here on the new record counts as the image header. It stands in front of the data, so
    // the order test of step 3 now holds for it.
    s.image_header = header;
  }

  // 3. Image header before the image data: the header is made to match the data.
  if (s.image_header && s.first_segment && Precedes(s.image_header, s.first_segment)) {
    cdrecord_info* header = s.image_header;
    cdrecord_info* first = s.first_segment;
    const std::uint16_t type = U16(header, off::kImageType);
    // The data decides and the header's type follows. The order of the branches matters: the one
    // that adds a GIF start may only run once JPEG, GIF and PNG starts have all been ruled out.
    if (StartsJpeg(first)) {
      if (type != 2) {
        SetU16(header, off::kImageType, 2);
        AddDefect();
      }
    } else if (!StartsGif(first) && !StartsPng(first) && type == 1) {
      // A size in the header wins over the scanned one, and a 0 is filled from the scan. With a
      // header of 300 by 0 and a scanned size of 120 by 90, both the state and the header end up
      // with 300 by 90.
      if (U16(header, off::kImageWidth) != 0) s.width = U16(header, off::kImageWidth);
      if (U16(header, off::kImageHeight) != 0) s.height = U16(header, off::kImageHeight);
      cdrecord_info* gif = NewGifHeaderSegment(s.width, s.height);
      if (!gif) return After::Finish;
      first->InsertBefore(gif);
      s.first_segment = gif;
      SetU16(header, off::kImageWidth, s.width);
      SetU16(header, off::kImageHeight, s.height);
      ++s.image_segments;
      // The added segment counts as one segment and 13 bytes, so 3 segments with 5000 bytes become
      // 4 with 5013. The header gets the same totals, because steps 9 and 10 compare it with the
      // state.
      s.image_bytes += 13;
      SetU32(header, off::kImageSegments, s.image_segments);
      SetU32(header, off::kImageSize, s.image_bytes);
      AddDefect();
    } else if (StartsPng(first) && !s.png_header) {
      // The record is made before the image header is touched, so a null result leaves that header
      // as it was.
      cdrecord_info* png = NewPngHeader(s.image_bytes, s.image_segments);
      if (!png) return After::Finish;
      if (type != 3) SetU16(header, off::kImageType, 3);
      PngSize(first, &s.width, &s.height);
      header->InsertBefore(png);
      s.png_header = png;
      // For a PNG the byte and segment totals go into the PNG header, and the image header carries
      // zeros. With s.png_header set, step 9 no longer compares these zeros with the counted
      // segments.
      SetU32(header, off::kImageSize, 0);
      SetU32(header, off::kImageSegments, 0);
      SetU16(header, off::kImageWidth, 0);
      SetU16(header, off::kImageHeight, 0);
      AddDefect();
    } else if (StartsGif(first)) {
      if (type != 1) SetU16(header, off::kImageType, 1);
      std::uint16_t w = 0, h = 0;
      GifSize(first, &w, &h);
      // The GIF data is the authority for the size: a header of 0 by 0 over data that says 40 by
      // 30 is set to 40 by 30.
      if (U16(header, off::kImageWidth) != w || U16(header, off::kImageHeight) != h) {
        SetU16(header, off::kImageWidth, w);
        SetU16(header, off::kImageHeight, h);
        AddDefect();
      }
    }
  }

  // 4. Missing image header: one is built from the data, or data that no header can describe goes.
  if (!s.image_header && s.first_segment) {
    AddDefect();
    // Each pass builds a header, drops one leading segment or breaks out, so the loop ends at the
    // latest when the segments run out. After a drop, the next segment is tested afresh as a
    // possible start of an image.
    while (!s.image_header && s.first_segment && s.image_segments != 0) {
      cdrecord_info* first = s.first_segment;
      if (StartsGif(first) || StartsJpeg(first)) {  // a header of type 1 or 2 over the counted segments
        const bool gif = StartsGif(first);
        std::uint16_t w = 0, h = 0;
        if (gif) {
          GifSize(first, &w, &h);
        } else {
          JpegSize(first, &w, &h);
        }
        cdrecord_info* header = NewImageHeader(gif ? 1 : 2, w, h, s.image_bytes, s.image_segments);
        if (!header) return After::Finish;
        first->InsertBefore(header);
        s.image_header = header;
      } else if (StartsPng(first)) {
        std::uint16_t w = 0, h = 0;
        PngSize(first, &w, &h);
        cdrecord_info* header = NewImageHeader(3, w, h, 0, 0);
        // Both records are made before either is inserted. If one is missing, the other is still
        // outside the list and has to be discarded here.
        cdrecord_info* png = NewPngHeader(s.image_bytes, s.image_segments);
        if (!header || !png) {
          Discard(header);
          Discard(png);
          return After::Finish;
        }
        s.width = w;
        s.height = h;
        // Both go directly in front of the first segment, so this order of calls gives image
        // header, PNG header, data.
        first->InsertBefore(header);
        first->InsertBefore(png);
        s.image_header = header;
        s.png_header = png;
      } else if (s.first_bitmap_segment && Precedes(first, s.first_bitmap_segment)) {
        // An unrecognised segment ahead of bitmap data is given up, and the totals shrink with it:
        // 3 segments and 9000 bytes, less one of 2500, leave 2 and 6500. The tests keep the
        // unsigned totals from wrapping below zero.
        if (s.image_segments > 0) --s.image_segments;
        const std::uint16_t size = U16(first, off::kSegDataSize);
        if (s.image_bytes >= size) s.image_bytes -= size;
        // The successor is fetched before Remove, since the record must not be used afterwards.
        cdrecord_info* next = first->next;
        Remove(first);
        // Only an image segment that follows directly and still lies before s.after can take over
        // as first segment; otherwise the pointer becomes null and the loop ends.
        s.first_segment = next && next->signature == SIG_CD_IMAGESEGMENT && next != s.after ? next : nullptr;
      } else {
        NextListNumber();
        Format("%s Missing image header. Scenario #4 - Unfixable %s", Headline(), Tag());
        Log();
        ListEntry();
        Mark();
        break;
      }
    }
  }

  // 5. Doubled image header.
  if (s.second_image_header && s.image_header) {
    AddDefect();
    Mark();
    // At verbosity 0 one finding is enough; at higher levels the later steps still run.
    if (verbosity_ == 0) return After::Finish;
  }

  // 6. Doubled PNG header: nothing later runs for this graphic.
  if (s.second_png_header && s.png_header) {
    AddDefect();
    Mark();
    return After::Finish;
  }

  // 7. Faulty leading metafile segment.
  if (s.first_meta_segment && !ValidMetaHeader(s.first_meta_segment)) {
    cdrecord_info* first = s.first_meta_segment;
    // A graphic that already has a finding is not counted a second time.
    if (!s.finding) AddDefect();
    if (verbosity_ > 1) {
      const unsigned version = U16(first, 14);
      Format("%s: %s Faulty leading win meta seg at record #%ld [vals %02x %02x %02x %02x]. Likely unfixable "
             "(scenario #33).",
             prefix, BareId(), start_number, U16(first, 10), version, version, U16(first, 26));
      Log();
      ListEntry();
    }
    Mark();
    cdrecord_info* r = first;
    // Invalid segments are removed from the front until a valid one turns up, another record kind
    // follows or s.after is reached. Of the sequence bad, bad, good the first two go, the count
    // drops from 3 to 1 and the good one becomes the first segment.
    while (r && r != s.after && r->signature == SIG_CD_WINMETASEG && !ValidMetaHeader(r)) {
      cdrecord_info* next = r->next;
      Remove(r);
      if (s.meta_segments > 0) --s.meta_segments;
      r = next;
    }
    s.first_meta_segment = r && r != s.after && r->signature == SIG_CD_WINMETASEG ? r : nullptr;
    if (s.meta_header && !s.first_meta_segment) {
      Format("%s: Defect detected! %s Win meta header with no valid segments at record #%ld. Possibly unfixable "
             "(scenario #1a)",
             prefix, BareId(), static_cast<long>(s.meta_header->record_number));
      LogOnly();
      Remove(s.meta_header);
    }
  }

  // 8. Incomplete metafile: it goes without a word.
  if (cdrecord_info* header = s.meta_header) {
    const std::uint32_t h = U16(header, off::kMetaHeaderSegments);
    const std::uint32_t size = U32(header, off::kMetaHeaderSize);
    const std::uint32_t n = s.meta_segments, b = s.meta_bytes;
    // The metafile goes if it has no segment, if the header names over 4 segments more than were
    // found, or if under 70 percent of the segments or bytes are there. With 10 in the header, 7
    // found are kept (70 / 10 = 7) and 6 are not; with 20, even 15 fail, as 20 > 19. The n < h and
    // b < size tests also keep the divisors from being zero.
    if (!s.first_meta_segment || h > n + 4 || (n < h && n * 10 / h < 7) || (b < size && b * 10 / size < 7)) {
      cdrecord_info* r = s.first_meta_segment;
      while (r && r != s.after && r->signature == SIG_CD_WINMETASEG) {
        cdrecord_info* next = r->next;
        Remove(r);
        r = next;
      }
      Remove(s.meta_header);
      s.first_meta_segment = nullptr;
      // The totals are cleared with the records, because step 9 asks whether any metafile data is
      // left.
      s.meta_segments = s.meta_bytes = 0;
    }
  }

  // 9. Image header counts.
  if (cdrecord_info* header = s.image_header; header && !s.png_header) {
    // n is the number of segments found, h the number in the header and g the scan's GIF count,
    // where 0 means there is nothing to compare.
    const std::uint32_t n = s.image_segments, h = U32(header, off::kImageSegments), g = s.gif_segments;
    if (n != h || (g != 0 && g != n)) {
      AddDefect();
      if (g != 0 && g != n) {
        ResetDisplaySize();
        // The header fits the GIF count but not the whole run, for example h = 4, g = 4 and n = 6:
        // the surplus lies ahead of the last GIF start. If g differs from h as well, the plain
        // count tests below decide.
        if (g == h) {
          // The byte count has to be right before WriteThrough, which writes the header out.
          if (U32(header, off::kImageSize) != s.gif_bytes) SetU32(header, off::kImageSize, s.gif_bytes);
          // Image segments ahead of the last GIF start are left out (they count as consumed).
          bool passed = s.last_gif_start == nullptr;
          // The flag is set before it is tested, so the last GIF start itself is kept. Without
          // such a start the flag is true from the outset and nothing is left out.
          WriteThrough(s.stop, [&s, &passed](const cdrecord_info* r) {
            if (r == s.last_gif_start) passed = true;
            return !passed && r->signature == SIG_CD_IMAGESEGMENT;
          });
          ConsumeThrough(s.stop);
          Format("%s: %s Skipped extraneous image segments at record #%ld. Attempted fix (scenario #3a)", prefix,
                 BareId(), static_cast<long>(s.graphic ? s.graphic->record_number : start_number));
          Log();
          status_ = 0;
          return s.split_graphic ? After::Finish : After::Return;  // a split graphic is still treated
        }
      }
      if (n == 0) {
        // The sizes are saved first, because the header that holds them is removed next.
        if (U16(header, off::kImageWidth) != 0) s.width = U16(header, off::kImageWidth);
        if (U16(header, off::kImageHeight) != 0) s.height = U16(header, off::kImageHeight);
        Remove(header);
        Format("%s: Defect detected! %s Image header with no image segments at record #%ld. Possibly unfixable "
               "(scenario #1a)",
               prefix, BareId(), start_number);
        LogOnly();
        // With neither bitmap nor metafile segments there is no picture data left, so the graphic
        // ends with status 257; otherwise step 10 goes on with what remains.
        if (s.bitmap_segments == 0 && s.meta_segments == 0) {
          NextListNumber();
          ListEntry();
          status_ = 257;
          return After::Return;
        }
      } else if (n < h && s.bitmap_header && U16(s.bitmap_header, off::kBmpSegments) == s.bitmap_segments) {
        // The image is short of segments but the bitmap has as many as its header says, so the
        // bitmap is kept and the image and metafile records are left out of the output.
        ResetDisplaySize();
        WriteThrough(s.stop, IsImageRecord);
        ConsumeThrough(s.stop);
        Format("%s: %s Skipped extraneous image and meta segments at record #%ld. Fixed (scenario #18a)", prefix,
               BareId(), static_cast<long>(s.graphic ? s.graphic->record_number : start_number));
        Log();
        status_ = 0;
        return s.split_graphic ? After::Finish : After::Return;
      } else if (n != h) {
        SetU32(header, off::kImageSegments, n);
        // Writing the byte total together with the count makes the test of step 10 succeed, so
        // step 11 does not run for the same mismatch.
        SetU32(header, off::kImageSize, s.image_bytes);
        if (n < h) {
          Format("%s: %s Reset byte count in image header at record #%ld. Attempted partial fix for Scenario #1",
                 prefix, BareId(), start_number);
        } else {
          Format("%s: %s Reset byte count in image header at record #%ld. Fixed (scenario #2)", prefix, BareId(),
                 start_number);
        }
        if (verbosity_ != 0) Log();
        Mark();
      }
    }
  }

  // 10. Bitmap and metafile counts, when the image bytes agree (or there is nothing to agree with).
  if (!s.image_header || s.png_header || s.image_bytes == U32(s.image_header, off::kImageSize)) {
    if (cdrecord_info* bmp = s.bitmap_header) {
      // Only zero sizes are filled in: a bitmap 200 wide with a destination width of 0 gets 200,
      // and so does a graphic without a width. Sizes already given stay.
      if (U16(bmp, off::kBmpDestWidth) == 0 && U16(bmp, off::kBmpWidth) != 0) {
        SetU16(bmp, off::kBmpDestWidth, U16(bmp, off::kBmpWidth));
      }
      if (U16(bmp, off::kBmpDestHeight) == 0 && U16(bmp, off::kBmpHeight) != 0) {
        SetU16(bmp, off::kBmpDestHeight, U16(bmp, off::kBmpHeight));
      }
      if (U16(s.graphic, off::kGraphicDestWidth) == 0) SetU16(s.graphic, off::kGraphicDestWidth, U16(bmp, off::kBmpWidth));
      if (U16(s.graphic, off::kGraphicDestHeight) == 0) {
        SetU16(s.graphic, off::kGraphicDestHeight, U16(bmp, off::kBmpHeight));
      }
      SetU16(s.graphic, off::kGraphicResize, 1);
    }
    // The header field has 16 bits, so the count is cut to the same width before they are
    // compared.
    const std::uint16_t bmp_n = static_cast<std::uint16_t>(s.bitmap_segments);
    if (s.bitmap_header && U16(s.bitmap_header, off::kBmpSegments) != bmp_n) {
      const std::uint16_t h = U16(s.bitmap_header, off::kBmpSegments);
      AddDefect();
      // Half of the header's count, rounded up, is enough to adopt the found number: for h = 5 the
      // limit is 6 / 2 = 3, so 3 segments pass and 2 do not. A surplus over a nonzero count passes
      // too.
      if (bmp_n > 0 && h > 0 && bmp_n >= (h + 1) / 2) {
        SetU16(s.bitmap_header, off::kBmpSegments, bmp_n);
        Format("%s: %s Reset seg count in bitmap header at record #%ld. Attempted fix for Scenario #16", prefix,
               BareId(), start_number);
        Log();
      } else if (verbosity_ > 1) {
        if (bmp_n < h) {
          Format("%s: Defect detected! %s Too few bitmap segments at record #%ld. Presumed unfixable (scenario #12)",
                 prefix, BareId(), start_number);
          LogOnly();
          NextListNumber();
          ListEntry();
          status_ = 257;
          return After::Return;
        }
        // Since a surplus over a nonzero count was accepted above, this point is reached only when
        // the header's count is 0.
        Format("%s: %s Too many bitmap segments at record #%ld. Left untouched Scenario #13", prefix, BareId(),
               start_number);
        ListEntry();
        Log();
      }
      Mark();
    } else if (!s.bitmap_header && s.bitmap_segments > 0 && s.first_bitmap_segment) {
      // Bitmap segments without a header get one directly in front of them, and a metafile header
      // that has no segments gives way to the bitmap.
      cdrecord_info* bmp = NewBitmapHeader();
      if (!bmp) return After::Finish;
      s.first_bitmap_segment->InsertBefore(bmp);
      s.bitmap_header = bmp;
      if (s.meta_header && s.meta_segments == 0) Remove(s.meta_header);
      AddDefect();
    } else if (cdrecord_info* meta = s.meta_header;
               meta && U16(meta, off::kMetaHeaderSegments) != static_cast<std::uint16_t>(s.meta_segments)) {
      const std::uint16_t h = U16(meta, off::kMetaHeaderSegments);
      const std::uint16_t n = static_cast<std::uint16_t>(s.meta_segments);
      AddDefect();
      // As in step 9, a complete bitmap is preferred to a metafile that lacks segments.
      if (n < h && s.bitmap_header &&
          U16(s.bitmap_header, off::kBmpSegments) == static_cast<std::uint16_t>(s.bitmap_segments)) {
        ResetDisplaySize();
        WriteThrough(s.stop, IsImageRecord);
        ConsumeThrough(s.stop);
        Format("%s: Defect detected! %s Skipped extraneous win meta segments at record #%ld. Fixed (scenario #18b)",
               prefix, BareId(), static_cast<long>(s.graphic ? s.graphic->record_number : start_number));
        Log();
        Mark();
      } else if (n < h) {
        Format("%s: Defect detected! %s Too few win meta segments at record #%ld. Scenario #7", prefix, BareId(),
               start_number);
        Log();
        // The header is lowered to what was found: 9 segments under a header of 10 pass the limits
        // of step 8 and give 9 here.
        SetU16(meta, off::kMetaHeaderSegments, n);
        NextListNumber();
        ListEntry();
      } else {
        Format("%s: Defect detected! %s Reset byte count plus bytes in win meta header at record #%ld. Attempted fix "
               "for Scenario #8",
               prefix, BareId(), start_number);
        Log();
        ResetDisplaySize();
        SetU16(meta, off::kMetaHeaderSegments, n);
        SetU32(meta, off::kMetaHeaderSize, s.meta_bytes);
        Mark();
      }
    }
  } else {
    // 11. The image bytes disagree with the image header.
    AddDefect();
    // Step 9 has already set both totals where the segment numbers differed, so here the number is
    // right and only the bytes are off: a header of 4000 over 4200 bytes found becomes 4200.
    SetU32(s.image_header, off::kImageSize, s.image_bytes);
    ResetDisplaySize();
    Format("%s: %s Reset byte count in image header at record #%ld. Attempted fix for Scenario #6", prefix, BareId(),
           start_number);
    if (verbosity_ != 0) Log();
    Mark();
  }
  return After::Finish;
}

}  // namespace graphicrepair
