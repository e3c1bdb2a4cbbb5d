// The mail header block (NuvexRTItem::WrapMailFields): the HTML that introduces a mail message saved as
// a web page, built from the evaluation note's fields. Every value is escaped before it is placed, and
// the two image files it names are written only inside the output's folder.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <string>
#include <sys/stat.h>

#include "api/webguard.h"
#include "mime/addresses.h"
#include "platform/charset/lmbcs.h"
#include "platform/nsf/item.h"
#include "platform/os/path.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/imagesize.h"
#include "session/lsxsessi.h"
#include "session/textlists.h"

namespace nsf = plat::nsf;

namespace {

// Serves both as the image resource to fetch and, once LogoFileName has added ".gif", as the name
// of the file.
constexpr const char* kDefaultLogo = "StdNotesLtr25";
constexpr std::size_t kFieldLimit = 4096;

// The status of the conversion is dropped, so a caller that must tell a missing field from an
// empty one asks ItemIsPresent first.
std::string FieldText(std::uint32_t note, const char* name) {
  std::string text;
  nsf::ItemConvertToText(note, name, ",", &text, kFieldLimit);
  return text;
}

// Escapes in place in a zero-terminated buffer, with room for six bytes per input byte, the length
// of "&quot;", plus the terminator. The result ends at the first NUL.
std::string Escaped(std::string text) {
  std::string out(text.size() * 6 + 1, '\0');
  std::memcpy(out.data(), text.data(), text.size());
  EscapeAddressHtml(out.data(), out.size());
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Only the text is lowered, so the word must be passed in lower case.
bool ContainsNoCase(const std::string& text, const char* word) {
  std::string lower(text);
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return lower.find(word) != std::string::npos;
}

// The note's list (SendTo, CopyTo, BlindCopyTo) formatted on one line, else its internet list.
std::string AddressList(LSXLsiSession* session, std::uint32_t note, const char* notes_item, const char* inet_item,
                        bool undisclosed_only) {
  std::string out(kFieldLimit, '\0');
  int written = 0;
  std::uint32_t n = FormatAddressListHeader(session, nullptr, "$Users", note, notes_item, "InternetAddress", out.data(),
                                            kFieldLimit - 1, 0, 0, 0, 1, 0, nullptr, nullptr, &written);
  std::string list(out.data(), n);
  // A Notes copy list shows only when it is the undisclosed-recipients marker.
  if (n && undisclosed_only && !ContainsNoCase(list, "undisclosed-recipients")) return {};
  // The internet list is tried only when the Notes list came out empty. A copy list held back
  // above has already returned, so its internet form is not shown instead. The buffer is zeroed
  // again so that nothing of the first attempt remains.
  if (!n) {
    out.assign(kFieldLimit, '\0');
    n = FormatAddressListHeader(session, nullptr, "$Users", note, inet_item, "InternetAddress", out.data(),
                                kFieldLimit - 1, 0, 0, 0, 1, 0, nullptr, nullptr, &written);
    list.assign(out.data(), n);
  }
  // Escaped here, so callers place the result in the HTML as it is and must not escape it again.
  return Escaped(list);
}

// The bare file name of a logo value: what follows its last separator; a name of dots is no name.
std::string LogoFileName(std::string logo) {
  const std::size_t cut = logo.find_last_of("/\\:");
  if (cut != std::string::npos) logo = logo.substr(cut + 1);
  // A value such as "pics/.." is cut to ".." and cleared here, so it ends up as the default logo
  // instead of naming a folder.
  if (logo.find_first_not_of('.') == std::string::npos) logo.clear();
  if (logo.empty()) logo = kDefaultLogo;
  // Comes after the default is filled in, so that the default gets its extension too. "pics/Blue"
  // becomes "Blue.gif", while "Blue.jpg" stays as it is.
  if (logo.find('.') == std::string::npos) logo += ".gif";
  return logo;
}

// Anything found at the path counts, a folder included; a path that cannot be examined counts as
// absent.
bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The first field present decides, even if its text is empty; the clock is used only when none of
// the three exists.
std::string Date(std::uint32_t note) {
  for (const char* name : {"DeliveredDate", "PostedDate", "OriginalModTime"}) {
    if (nsf::ItemIsPresent(note, name)) return FieldText(note, name);
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[40];
  // tm_mon counts from 0 and tm_year from 1900, so month 2 of year 99 prints as 03 and 1999.
  std::snprintf(text, sizeof text, "%02d/%02d/%04d (mm/dd/yyyy)", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
  return text;
}

const char* kCell = "font-family:sans-serif;";

// Label and value go into the markup unchanged, so the caller must have escaped them. An empty
// value becomes a non-breaking space, so the cell still has content.
void MemoRow(std::string& h, const char* label, const std::string& value, bool grey_value) {
  h += "<tr><td width=\"90\" style=\"color:rgb(128,128,128);font-size:9pt;";
  h += kCell;
  h += "\">";
  h += label;
  h += "</td><td width=\"83%\" style=\"font-size:9pt;";
  h += kCell;
  if (grey_value) h += "color:rgb(128,128,128);";
  h += "\">";
  h += value.empty() ? "&nbsp;" : value;
  h += "</td><td width=\"54\">&nbsp;</td></tr>";
}

}  // namespace

plat::STATUS NuvexRTItem::WrapMailFields(const char* base_path, char* buffer, std::size_t size, std::FILE* stream,
                                         int head) {
  if (!buffer || size == 0) return plat::PC_ARGUMENT;
  // The evaluation note wins over the item's own note, which is used when there is no state or no
  // evaluation note.
  const std::uint32_t note = state && state->eval_note ? state->eval_note : note_handle;
  if (!note) return 551;

  // Logo and spacer next to the output, written once, never outside its folder.
  const std::string logo_value = FieldText(note, "Logo").substr(0, 63);
  // A Logo field with several values arrives joined by commas, and only the first names the
  // picture.
  const std::string logo_first = logo_value.substr(0, logo_value.find(','));
  const std::string logo_file = LogoFileName(logo_first);
  // Skipping this step, or failing inside it, does not fail the call: the block is still built and
  // still refers to both pictures by name.
  if (base_path && *base_path && !WebRefusesFilePath(session)) {
    // The base path is stored text (LMBCS); the pictures go into its host form (UTF-8).
    const std::string base = plat::charset::LmbcsToUtf8(base_path);
    // A base path without a separator is taken as the folder itself.
    const std::size_t cut = base.find_last_of("\\/");
    const std::string folder = cut == std::string::npos ? base : base.substr(0, cut);
    std::string host_folder;
    if (plat::os::HostPath(folder, &host_folder) == plat::NOERROR) {
      std::string logo_path, spacer_path;
      // The confinement check runs first because it fills the path that FileExists then tests. A
      // file already there is kept, so repeated calls do not write it again.
      if (plat::os::ConfinedPath(host_folder, logo_file, &logo_path) == plat::NOERROR && !FileExists(logo_path)) {
        // The resource is looked up under the full first value, while the file uses only its last
        // part: "pics/Blue" is fetched under that name and saved as "Blue.gif".
        const std::string resource = logo_first.empty() ? kDefaultLogo : logo_first;
        SaveImageResourceToFile(session, Server, FilePath, resource.c_str(), logo_path.c_str());
      }
      if (plat::os::ConfinedPath(host_folder, "spacer.gif", &spacer_path) == plat::NOERROR && !FileExists(spacer_path))
        SaveImageResourceToFile(session, Server, FilePath, "Calendar - Spacer One", spacer_path.c_str());
    }
  }

  std::string subject;
  if (nsf::ItemIsPresent(note, "Subject")) {
    const std::string raw = FieldText(note, "Subject");
    // Allows ten output bytes per input byte plus a terminator. The translation escapes as well,
    // so the subject does not go through Escaped.
    std::string out(raw.size() * 10 + 1, '\0');
    TranslateAndEscapeText(session, 0, raw.data(), static_cast<std::uint16_t>(raw.size()), out.data(), 0, 0, 0, 0, 0,
                           out.size());
    subject = out.c_str();
  }
  const bool has_from = nsf::ItemIsPresent(note, "From");
  std::string from = has_from ? FieldText(note, "From").substr(0, 255) : std::string();
  // These texts stand in the block when the note has no From field.
  std::string sender = "Not retrieved", from_abbreviated = "Not retrieved";
  if (has_from) {
    char name[512] = {};
    std::snprintf(name, sizeof name, "%s", from.c_str());
    // A name starting with "cn=" is hierarchical and is reduced to its common name; any other is
    // treated as a mail address, from which the phrase is taken.
    if (strncasecmp(from.c_str(), "cn=", 3) == 0) {
      char out[512] = {};
      AbbreviateToCommonName(name, out, sizeof out);
      sender = out;
    } else {
      ExtractAddressPart(name, nullptr, kAddressModePhrase);
      sender = name;
    }
    char abbreviated[512] = {};
    // Filled again from the field because ExtractAddressPart has worked in place on this buffer.
    std::snprintf(name, sizeof name, "%s", from.c_str());
    AbbreviateName(name, abbreviated, sizeof abbreviated);
    from_abbreviated = abbreviated;
    // The note holds LMBCS; the block is UTF-8, as the recipient lists are.
    sender = Escaped(plat::charset::LmbcsToUtf8(sender));
    from_abbreviated = Escaped(plat::charset::LmbcsToUtf8(from_abbreviated));
  }
  const std::string to = AddressList(session, note, "SendTo", "INetSendTo", false);
  const std::string cc = AddressList(session, note, "CopyTo", "INetCopyTo", true);
  const std::string bcc = AddressList(session, note, "BlindCopyTo", "INetBlindCopyTo", true);
  const std::string date = Escaped(plat::charset::LmbcsToUtf8(Date(note)));
  const std::string logo_attr = Escaped(logo_file);

  std::string h;
  // The body is opened but not closed here, since the block only introduces the message.
  if (head) h += "<head><title>" + subject + "</title></head><body>";
  h += "<div style=\"height:3pt;background-color:rgb(128,128,128);line-height:3pt;font-size:1pt\">&nbsp;</div>";
  h += "<table width=\"100%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\" style=\"background-color:#ffffff;border:none\">"
       "<tr><td width=\"80\" style=\"width:9%;background-image:url('" + logo_attr +
       "');background-repeat:no-repeat;background-position:top left\"><img src=\"spacer.gif\" width=\"80\" height=\"1\" alt=\"\"></td>"
       "<td style=\"width:91%;margin-left:0.13in;margin-right:10%\"><div style=\"font-size:10pt\">&nbsp;</div>"
       "<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\"><tr><td style=\"font-weight:bold;font-size:11pt;" +
       std::string(kCell) + "\">" + (subject.empty() ? "&nbsp;" : subject) + "</td></tr></table>";
  h += "<table id=\"tmpdisplaysendto\" width=\"100%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\" "
       "style=\"table-layout:fixed\"><col width=\"14%\"><col width=\"2%\"><col width=\"63%\"><col width=\"18%\">"
       "<tr><td width=\"113\" style=\"font-weight:bold;font-size:10pt;color:rgb(226,98,0);" + std::string(kCell) + "\">" +
       sender + "</td><td id=\"dst1\" width=\"20\" style=\"color:rgb(146,146,146);font-size:10pt;" + kCell +
       "\">to:</td><td width=\"64%\" style=\"font-size:10pt;" + kCell + "\">" + (to.empty() ? "&nbsp;" : to) +
       "</td><td width=\"140\" align=\"right\" style=\"font-size:9pt;" + kCell + "\">" + date + "</td></tr>";
  // Unlike an empty To list, which leaves a blank cell, an empty copy list drops its whole row.
  // Blind copies appear only in the memo table below.
  if (!cc.empty())
    h += "<tr><td>&nbsp;</td><td style=\"color:rgb(146,146,146);font-size:10pt;" + std::string(kCell) +
         "\">cc:</td><td style=\"font-size:10pt;" + kCell + "\">" + cc + "</td><td>&nbsp;</td></tr>";
  h += "</table><table id=\"detailsTbl\" width=\"100%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\" "
       "style=\"table-layout:fixed\"><col width=\"81%\"><col width=\"18%\"><tr><td>&nbsp;</td>"
       "<td id=\"dt1\">&nbsp;</td></tr></table></td></tr></table>";
  // The three columns match the three cells that MemoRow writes per row.
  h += "<table id=\"memoReadTable\" width=\"100%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\" "
       "style=\"background-color:#ffffff;border:none\"><col width=\"10%\"><col width=\"83%\"><col width=\"6%\">";
  MemoRow(h, "From:", from_abbreviated, false);
  MemoRow(h, "To:", to, false);
  if (!cc.empty()) MemoRow(h, "Cc:", cc, true);
  if (!bcc.empty()) MemoRow(h, "Bcc:", bcc, true);
  h += "</table>";
  h += "<div style=\"height:2pt;background-color:rgb(255,0,0);line-height:2pt;font-size:1pt\">&nbsp;</div>"
       "<hr style=\"background-color:rgb(128,145,165);width:100%;height:1px\">"
       "<div style=\"line-height:1px;font-size:1px\">&nbsp;</div>"
       "<div style=\"font-size:10pt;line-height:normal\">&nbsp;</div>";

  // The block is added after any text already in the buffer, so on entry the buffer must hold a
  // terminated string, if only an empty one.
  const std::size_t used = ::strnlen(buffer, size);
  // The first test guards the second: with no terminator found, size - used - 1 would wrap to a
  // huge number. With size 100 and 40 bytes used, a block of up to 59 bytes fits. A block too long
  // leaves the buffer unchanged.
  if (used == size || h.size() > size - used - 1) return plat::PC_ARGUMENT;
  std::memcpy(buffer + used, h.data(), h.size());
  buffer[used + h.size()] = 0;
  // With a stream, the earlier text and the block go out together and the buffer is emptied, so
  // the next append starts at its beginning. Without one, the result stays in the buffer for the
  // caller.
  if (stream) {
    std::fwrite(buffer, 1, used + h.size(), stream);
    std::memset(buffer, 0, size);
  }
  return plat::NOERROR;
}
