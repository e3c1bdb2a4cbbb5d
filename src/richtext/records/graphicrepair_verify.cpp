// Verify mode of the graphic repair: the thirteen checks that run after the scan of one graphic, in
// order. They count and report; the record list is left as it is.
#include "richtext/chunk/altercontext.h"
#include "richtext/records/graphicrepair.h"
#include "richtext/records/graphicrepair_state.h"
#include "session/lsxsessi.h"

namespace graphicrepair {

// Each check tests its condition first and calls finding() as the last operand, so a finding is
// recorded only when the condition holds, and the message is written only if finding() answers
// true. The stop tests between the checks end the run early at verbosity 0.
void Repairer::VerifyChecks() {
  GraphicScan& s = s_;
  const char* prefix = session_ ? session_->message_prefix : "";
  const long number = static_cast<long>(start_->record_number);
  // A finding counts once per graphic; at verbosity 0 it ends the checks. Answers whether its message
  // is to be written.
  bool stop = false;
  // The call has side effects and must stay behind the condition it belongs to. A graphic with
  // three faults adds one defect, yet at verbosity 2 or more each fault gets its message; at
  // verbosity 1 the checks all run but stay silent.
  auto finding = [&]() {
    if (!s.finding) AddDefect();
    Mark();
    if (verbosity_ == 0) stop = true;
    return verbosity_ > 1;
  };
  // Works on the text of the latest Format call, so that call has to come directly before it.
  auto report = [&]() {
    Log();
    ListEntry();
  };

  if (s.second_image_header && s.image_header && finding()) {
    Format("%s: Defect detected!: %s Faulty graphic at record #%ld. Scenario #5", prefix, BareId(), number);
    report();
  }
  if (stop) return;
  if (s.second_png_header && s.png_header && finding()) {
    Format("%s: Defect detected! %s Faulty graphic at record #%ld. Scenario #29", prefix, BareId(), number);
    report();
  }
  if (stop) return;
  // A second metafile header is a finding by itself; unlike the image and PNG checks, no first
  // header is asked for. The bitmap check below does the same.
  if (s.second_meta_header && finding()) {
    Format("%s: Defect detected! %s Faulty graphic at record #%ld. Fixed (scenario #10)", prefix, BareId(), number);
    report();
  }
  if (stop) return;
  if (s.second_bitmap_header && finding()) {
    Format("%s: Defect detected! %s Faulty graphic at record #%ld. Fixed (scenario #15)", prefix, BareId(), number);
    report();
  }
  if (stop) return;
  if (const cdrecord_info* meta = s.first_meta_segment; meta && !ValidMetaHeader(meta) && finding()) {
    const unsigned version = U16(meta, 14);
    Format("%s: %s Faulty leading win meta seg at record #%ld [vals %02x %02x %02x %02x]. Likely unfixable "
           "(scenario #33).",
           prefix, BareId(), number, U16(meta, 10), version, version, U16(meta, 26));
    report();
  }
  if (stop) return;
  // The same order test as in step 2 of the repair. It needs an image header and the next check
  // needs its absence, so a graphic can meet only one of the two.
  if (s.image_header && s.first_segment && Precedes(s.first_segment, s.image_header) && finding()) {
    Format("%s: %s Faulty graphic at record #%ld. Fixed (scenario #21).", prefix, BareId(), number);
    report();
  }
  if (stop) return;
  if (!s.image_header && s.first_segment && finding()) {
    Format("%s: %s Faulty graphic at record #%ld. Possibly fixable (Scenario #4)", prefix, BareId(), number);
    report();
  }
  if (stop) return;
  // Images with a PNG header are left to the next check, because their byte total is compared with
  // that header instead.
  if (s.image_header && !s.png_header && s.image_bytes != U32(s.image_header, off::kImageSize) && finding()) {
    Format("%s: %s Faulty graphic at record #%ld. %ld bytes found, %ld bytes in img header. Scenario #6", prefix,
           BareId(), number, static_cast<long>(s.image_bytes), static_cast<long>(U32(s.image_header, off::kImageSize)));
    report();
  }
  if (stop) return;
  if (s.image_header && s.png_header && s.image_bytes != U32(s.png_header, off::kPngSize) && finding()) {
    Format("%s: %s Faulty graphic at record #%ld. %ld bytes found, %ld bytes in PNG header. Scenario #31", prefix,
           BareId(), number, static_cast<long>(s.image_bytes), static_cast<long>(U32(s.png_header, off::kPngSize)));
    report();
  }
  if (stop) return;
  if (s.bitmap_header) {
    // Cut to 16 bits like the header field, so that both sides of the comparison have the same
    // range.
    const std::uint16_t found = static_cast<std::uint16_t>(s.bitmap_segments);
    const std::uint16_t header = U16(s.bitmap_header, off::kBmpSegments);
    if (found != header && finding()) {
      // Both texts take the same arguments in the same order and differ only in the scenario
      // number, which must stay so, as one argument list serves both.
      Format(found < header ? "%s: %s Faulty graphic at record #%ld. %ld bmp segs found, %ld segs in header. Scenario #12"
                            : "%s: %s Faulty graphic at record #%ld. %ld bmp segs found, %ld segs in header. Scenario #13",
             prefix, BareId(), number, static_cast<long>(found), static_cast<long>(header));
      report();
    }
  }
  if (stop) return;
  if (s.image_header && !s.png_header) {
    const std::uint32_t n = s.image_segments, h = U32(s.image_header, off::kImageSegments), g = s.gif_segments;
    // One finding can bring two messages: n = 6, h = 4, g = 4 gives 3a for the GIF starts and then
    // 2 for the surplus. With n = 4, h = 4, g = 2 only 3b is written, as the plain counts agree.
    if ((n != h || (g != 0 && g != n)) && finding()) {
      if (g != 0 && g != n) {
        Format("%s: %s Faulty graphic at record #%ld. Multiple GIF starts. Scenario #3%s", prefix, BareId(), number,
               g == h ? "a" : "b");
        report();
      }
      // An image without any segment is kept apart from one that is merely short, and gets its own
      // scenario, 1a.
      if (n > 0 && n < h) {
        Format("%s: %s Faulty graphic at record #%ld. %ld img segs found, %ld segs in header. Scenario #1", prefix,
               BareId(), number, static_cast<long>(n), static_cast<long>(h));
        report();
      } else if (n == 0 && h > 0) {
        Format("%s: %s Faulty graphic at record #%ld. No img segs found, %ld segs in header. Scenario #1a", prefix,
               BareId(), number, static_cast<long>(h));
        report();
      } else if (n > h) {
        Format("%s: %s Faulty graphic at record #%ld. %ld img segs found, %ld segs in header. Scenario #2", prefix,
               BareId(), number, static_cast<long>(n), static_cast<long>(h));
        report();
      }
    }
  }
  if (stop) return;
  if (s.png_header) {
    // The same pattern as for the image header, with p from the PNG header and q from the scan,
    // where a q of 0 is not compared. For n = 5, p = 3, q = 3 the messages are 30a and then 28.
    const std::uint32_t n = s.image_segments, p = U32(s.png_header, off::kPngSegments), q = s.png_segments;
    if ((n != p || (q != 0 && q != n)) && finding()) {
      if (q != 0 && q != n) {
        Format("%s: %s Faulty graphic at record #%ld. Multiple PNG starts. Scenario #30%s", prefix, BareId(), number,
               q == p ? "a" : "b");
        report();
      }
      // Finding no segments at all has no separate scenario here: n = 0 with p = 3 is reported as
      // 27.
      if (n < p) {
        Format("%s: %s Faulty graphic at record #%ld. %ld PNG segs found, %ld segs in header. Scenario #27", prefix,
               BareId(), number, static_cast<long>(n), static_cast<long>(p));
        report();
      } else if (n > p) {
        Format("%s: %s Faulty graphic at record #%ld. %ld PNG segs found, %ld segs in header. Scenario #28", prefix,
               BareId(), number, static_cast<long>(n), static_cast<long>(p));
        report();
      }
    }
  }
  if (stop) return;
  if (s.meta_header) {
    // Compared in 16 bits, as for the bitmap. No stop test follows, because this is the last
    // check.
    const std::uint16_t found = static_cast<std::uint16_t>(s.meta_segments);
    const std::uint16_t header = U16(s.meta_header, off::kMetaHeaderSegments);
    if (found != header && finding()) {
      Format(found < header
                 ? "%s: %s Faulty graphic at record #%ld. %ld meta segs found, %ld segs in header. Scenario #7"
                 : "%s: %s Faulty graphic at record #%ld. %ld meta segs found, %ld segs in header. Scenario #8",
             prefix, BareId(), number, static_cast<long>(found), static_cast<long>(header));
      report();
    }
  }
}

}  // namespace graphicrepair
