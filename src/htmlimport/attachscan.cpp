// The attachment pass over a parsed HTML tree (see attachscan.h).
#include "htmlimport/attachscan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "htmlimport/cleaner_tree.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/preamble.h"
#include "htmlimport/links.h"
#include "mime/mimeimage.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/nsf/database.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/textsearch.h"
#include "session/utilities.h"

namespace {

// Walks a parsed HTML tree with an explicit stack and lets the operation word pick the step run at
// each text node or element. Steps that read links share LinkedFile, which recognises an
// attachment address and finds its file name; steps that make links share DownloadLink and
// DownloadUrl, whose addresses LinkedFile can read again. Collected names are appended behind the
// import context's scan_list, marks go to entries, and scan_changed tells that a "cid:" reference
// was rewritten. A collecting walk stops at the first entry it cannot add, leaving the entries and
// links made so far in place.
constexpr std::string_view kOpenAttachment = "xsp/.ibmmodres/domino/OpenAttachment";
// Counted in bytes. Names are cut to this length both when stored and when compared, so a long
// link name still equals the entry made from it.
constexpr std::size_t kNameMax = 255;
constexpr char kFileImageUrl[] = "/icons/fileatt.gif";  // the picture of every download link
constexpr std::uint16_t kCharsetUtf8 = 171;

std::string Cut(std::string_view text) { return std::string(text.substr(0, kNameMax)); }

// The value of the first attribute of that name that has a value; the attribute in *found.
cleaner_attr_info* FirstWithValue(cleaner_node_info* node, const char* name) {
  // Unlike FindAttribute, which stops at the first match by name, this passes over a match without
  // a value: of two href attributes, the first one bare, the second is returned.
  for (cleaner_attr_info* a = node->attributes; a; a = a->next)
    if (a->name && plat::EqualsNoCase(a->name, name) && a->value) return a;
  return nullptr;
}

// The file name an attachment link names, and where it starts in the value; false for other links.
bool LinkedFile(std::string_view href, std::size_t* at) {
  // The name follows the last slash: an address ending in
  // "OpenAttachment/mail.nsf/<unid>/Body/a.txt" gives the position of "a.txt". One that ends in a
  // slash still counts as a link, with an empty name.
  if (PositionNoCase(href, kOpenAttachment) != std::string_view::npos && href.find('/') != std::string_view::npos) {
    *at = href.rfind('/') + 1;
    return true;
  }
  // Here the name is all that follows the 7 characters of the marker, further slashes included.
  if (const std::size_t p = PositionNoCase(href, "/$File/"); p != std::string_view::npos) {
    *at = p + 7;
    return true;
  }
  return false;
}

cleaner_node_info* NewElement(const char* name) {
  cleaner_node_info* n = NewCleanerNode(kNodeStartTag, name, true);
  if (n) n->tag = FindCleanerTag(name);
  return n;
}

bool AddAttribute(cleaner_node_info* node, std::string_view name, std::string_view value) {
  // The length goes along because a string_view need not end in a zero byte.
  return AddNodeAttribute(node, name, value.data(), value.size());
}

// A download link holding its picture: `a` with the attributes given, `img` with alt, border and src.
cleaner_node_info* DownloadLink(const std::string& href, const char* title, const char* link_class,
                                const std::string& alt) {
  cleaner_node_info* a = NewElement("a");
  cleaner_node_info* img = NewElement("img");
  bool ok = a && img && AddAttribute(a, "href", href);
  if (ok && title) ok = AddAttribute(a, "title", title);
  if (ok && link_class) ok = AddAttribute(a, "class", link_class);
  ok = ok && AddAttribute(img, "alt", alt) && AddAttribute(img, "border", "0") && AddAttribute(img, "src", kFileImageUrl);
  if (!ok) {
    // The picture is not yet a child of the link at this point, so each of the two is freed on its
    // own.
    if (a) FreeNodeTree(a);
    if (img) FreeNodeTree(img);
    return nullptr;
  }
  InsertNodeAtEnd(a, img);
  return a;
}

std::string UnidOf(AlterContext* c) { return ImportNoteUnid(c); }

// Joins path, document id, item name and file name with slashes, in that order. The file name must
// stay last, since LinkedFile looks for it behind the last slash. Without a target item the item
// name is empty but its slashes remain.
std::string DownloadUrl(AlterContext* c, std::string_view path, std::string_view name) {
  NuvexRTItem* item = ImportTargetItem(c);
  std::string url(kOpenAttachment);
  url += '/';
  url += path;
  url += '/' + UnidOf(c) + '/' + std::string(item && item->FieldName ? item->FieldName : "") + '/';
  url += name;
  return url;
}

// A new zeroed entry at the end of the collected list; null when memory is short.
attachment_entry_info* NewEntry(htmlimport_info* import, const std::string& web_name) {
  // A missing list gives the same null as short memory, so a collecting walk without a list ends
  // at the first attachment it meets.
  if (!import->scan_list) return nullptr;
  auto* e = new (std::nothrow) attachment_entry_info();
  if (!e) return nullptr;
  std::snprintf(e->translated_stored_name, sizeof e->translated_stored_name, "%s", Cut(web_name).c_str());
  // The name is kept in two forms: as the HTML spells it, which the comparisons with links use,
  // and converted to LMBCS from the import's character set, or from UTF-8 when none is set.
  TranslateToLMBCS(nullptr, e->translated_stored_name, -1, e->stored_name, sizeof e->stored_name,
                   import->charset ? import->charset : kCharsetUtf8);
  // Following the address of each link makes an empty list no special case and keeps the entries
  // in the order the walk meets them.
  attachment_entry_info** link = import->scan_list;
  while (*link) link = &(*link)->next;
  *link = e;
  return e;
}

// Mode 1 on a text node: the first attachment marker becomes a download link (in *link, which the walk
// passes over: its attachment is collected here). False when memory ran out.
bool MarkerStep(AlterContext* c, htmlimport_info* import, cleaner_node_info* node, cleaner_node_info** made) {
  const std::string_view text = NodeText(import->parser, node);
  const std::size_t n = text.size();
  struct Form {
    std::string_view open;
    std::string_view close;
  };
  // The openings are compared with case. A parenthesis that starts none of these forms, or whose
  // form is not closed, is passed over and the search goes on behind it.
  static constexpr Form kForms[] = {{"((", "))"}, {"(See attached file: '", "')"}, {"(Attached file: '", "')"}};
  for (std::size_t i = 0; i + 4 < n; ++i) {
    if (text[i] != '(') continue;
    for (const Form& f : kForms) {
      if (i + f.open.size() + 1 > n || text.substr(i, f.open.size()) != f.open) continue;
      const std::size_t start = i + f.open.size();
      std::size_t j = start;
      for (; j + 2 < n; ++j)
        if (text.substr(j, 2) == f.close) break;
      if (j + 2 >= n) continue;
      // A name shorter than two bytes ends the search of this text node and leaves its text as it
      // was.
      if (j - start < 2) return true;
      const std::string name(text.substr(start, j - start));
      NuvexRTItem* item = ImportTargetItem(c);
      cleaner_node_info* link = DownloadLink(DownloadUrl(c, item && item->FilePath ? item->FilePath : "", name),
                                             nullptr, nullptr, name);
      // A link that could not be built leaves the text unchanged and lets the walk go on; a
      // missing list entry, below, stops it.
      if (!link) return true;
      *made = link;
      attachment_entry_info* entry = NewEntry(import, name);
      if (!entry) {
        // *made still holds the freed link here, so the caller must not use it after a false
        // result.
        FreeNodeTree(link);
        return false;
      }
      const std::uint32_t old_end = node->end;
      // Text nodes are ranges of the parser's text, so the marker is cut out by moving ends and no
      // text is copied. With a node starting at 100 and the text "x ((ab.c)) y", the closing "))"
      // is at j = 8, and the remaining text starts at 110.
      const std::uint32_t after = node->start + static_cast<std::uint32_t>(j + 2);
      node->end = node->start + static_cast<std::uint32_t>(i > 0 ? i - 1 : 0);
      InsertNodeAfter(node, link);
      if (after < old_end) {
        if (cleaner_node_info* rest = NewCleanerNode(kNodeText, {}, false)) {
          rest->start = after;
          rest->end = old_end;
          InsertNodeAfter(link, rest);
        }
      }
      return true;
    }
  }
  return true;
}

// The name of a "cid:" reference reduced to a plain file name (no directories, drive or parent steps);
// empty when nothing usable remains.
std::string PlainFileName(std::string_view name) {
  // The callers join the result to a directory, so everything up to the last slash, backslash or
  // colon goes: "pics/../c:logo.gif" becomes "logo.gif". A name that ends in one of these becomes
  // empty and is refused.
  if (const std::size_t p = name.find_last_of("/\\:"); p != std::string_view::npos) name.remove_prefix(p + 1);
  if (name.empty() || name == "." || name == "..") return {};
  return std::string(name);
}

void CidName(std::string_view rest, std::string* name, std::string* extension) {
  // "_a_12" gives the name "12" and the extension ".gif", while "_a_logo.png" has a dot and is
  // kept whole. The extension stays apart because SaveCidImage first compares the bare name with
  // the content ids.
  if (plat::StartsWithNoCase(rest, "_a_") && rest.substr(3).find('.') == std::string_view::npos) {
    *name = std::string(rest.substr(3));
    *extension = ".gif";
  } else {
    *name = std::string(rest);
    extension->clear();
  }
}

bool IsRegularFile(const std::string& path) {
  struct stat st{};
  // lstat does not follow a symbolic link, so a link is not taken for a regular file even when it
  // points to one.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes the bytes to a new file; an existing path (or link) is never written.
bool WriteNewFile(const std::string& path, const std::uint8_t* data, std::uint32_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::uint32_t done = 0;
  while (done < size) {
    // A write may take fewer bytes than asked, so the loop goes on from what is done; an error or
    // a zero count ends it.
    const ssize_t w = ::write(fd, data + done, size - done);
    if (w <= 0) break;
    done += static_cast<std::uint32_t>(w);
  }
  ::close(fd);
  // A partly written file is removed below, because SaveCidImage accepts whatever regular file it
  // then finds at the path.
  if (done == size) return true;
  ::unlink(path.c_str());
  return false;
}

// A directory that is empty or already ends in a separator gets none; otherwise "/tmp/x" gets a
// slash and "C:\temp" a backslash.
std::string Separator(std::string_view directory) {
  if (directory.empty() || directory.back() == '/' || directory.back() == '\\') return {};
  return directory.find('/') != std::string_view::npos ? "/" : "\\";
}

// Mode 6 on an `img`: saves the part a "cid:" source names and points the source at the file.
bool SaveCidImage(htmlimport_info* import, cleaner_node_info* node) {
  cleaner_attr_info* src = nullptr;
  for (cleaner_attr_info* a = node->attributes; a; a = a->next)
    if (a->name && plat::EqualsNoCase(a->name, "src") && a->value && plat::StartsWithNoCase(a->value, "cid:")) {
      src = a;
      break;
    }
  if (!src) return false;
  std::string name, extension;
  CidName(std::string_view(src->value).substr(4), &name, &extension);
  const MimeImagePart* found = nullptr;
  // The list ends at a null pointer or at the first part without a content id. Ids are compared
  // with case.
  for (const MimeImagePart* p = import->scan_parts; p && p->content_id; p = p->next)
    if (name == p->content_id) {
      found = p;
      break;
    }
  if (found && found->file_name) {
    name = found->file_name;
    // The kind decides the extension just for a file name without a dot: "photo" of kind 2 becomes
    // "photo.jpg", while "photo.png" stays as it is.
    extension = std::strchr(found->file_name, '.') ? "" : found->kind == 2 ? ".jpg" : found->kind == 3 ? ".PNG" : ".gif";
  }
  const std::string file = PlainFileName(name + extension);
  const std::string directory = import->scan_directory ? import->scan_directory : "";
  if (file.empty() || directory.empty()) return false;
  const std::string path = directory + Separator(directory) + file;
  // A file already there is kept and used as it is. The result of the write needs no check, as the
  // next test looks at the file itself. A source without a matching part can thus still be pointed
  // at a file saved earlier.
  if (found && found->data && found->size && !IsRegularFile(path)) WriteNewFile(path, found->data, found->size);
  // A source is pointed at a file only when that file is there.
  if (!IsRegularFile(path)) return false;
  // The source receives the file name alone, without the directory.
  if (!ReplaceAttributeValue(src, file.c_str(), file.size())) return false;
  import->scan_changed = 1;
  return true;
}

// Mode 6 on a block or table element: "cid:" backgrounds and style references.
bool RewriteCidStyles(htmlimport_info* import, cleaner_node_info* node) {
  const std::string directory = import->scan_directory ? import->scan_directory : "";
  bool changed = false;
  // This changes the text of the attributes and saves no part to disk.
  for (cleaner_attr_info* a = node->attributes; a; a = a->next) {
    if (!a->name || !a->value) continue;
    const std::string_view value = a->value;
    if (plat::EqualsNoCase(a->name, "background") && plat::StartsWithNoCase(value, "cid:")) {
      std::string name, extension;
      CidName(value.substr(4), &name, &extension);
      const std::string file = PlainFileName(name + extension);
      if (file.empty()) continue;
      const std::string text = directory + file;
      if (ReplaceAttributeValue(a, text.c_str(), text.size())) changed = true;
    } else if (plat::EqualsNoCase(a->name, "style")) {
      const std::size_t p = PositionNoCase(value, "(cid:");
      if (p == std::string_view::npos) continue;
      // The 5 characters of "(cid:" are replaced by the parenthesis and the directory: with the
      // directory "d/", "url(cid:x.gif)" becomes "url(d/x.gif)". The new text is complete before
      // the replacement because value is a view of the old one.
      const std::string text = std::string(value.substr(0, p)) + "(" + directory + std::string(value.substr(p + 5));
      if (ReplaceAttributeValue(a, text.c_str(), text.size())) changed = true;
      break;
    }
  }
  if (changed) import->scan_changed = 1;
  return changed;
}

bool IsAnyElement(const cleaner_node_info* n, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names)
    if (IsElement(n, name)) return true;
  return false;
}

void MarkReferenced(AlterContext* c, cleaner_node_info* node) {
  cleaner_attr_info* href = FirstWithValue(node, "href");
  std::size_t at = 0;
  if (!href || !LinkedFile(href->value, &at)) return;
  const std::string file = Cut(std::string_view(href->value).substr(at));
  std::string alt;
  // The picture's alt text counts as a display name when it holds a dot and differs from the
  // stored name. For a link to "s1.doc", the alt "Report.doc" counts, but "s1.doc" or "picture"
  // leaves alt empty.
  if (IsElement(node->content, "img"))
    for (const cleaner_attr_info* a = node->content->attributes; a; a = a->next)
      if (a->name && plat::EqualsNoCase(a->name, "alt") && a->value && std::strchr(a->value, '.') &&
          Cut(a->value) != file)
        alt = Cut(a->value);
  NuvexRTItem* item = ImportTargetItem(c);
  for (attachment_entry_info* e = item && item->state ? item->state->attachments : nullptr; e; e = e->next) {
    if (file != e->translated_stored_name) continue;
    const std::string_view given = e->translated_display_name;
    // An entry without a name of its own (none, or its stored name) is named by a link without one.
    const bool plain_entry = given.empty() || given == e->translated_stored_name;
    // With alt "Report.doc" the entry displayed as "Report.doc" is marked; with an empty alt, the
    // entry without a display name of its own. The loop does not stop at a match, so entries
    // sharing both names are all marked.
    if ((plain_entry && (alt.empty() || alt == e->translated_stored_name)) || given == alt) e->mark = 1;
  }
}

// Mode 1 on an `a`: the attachment it names joins the collected list. False when memory ran out.
bool CollectLink(htmlimport_info* import, cleaner_node_info* node) {
  cleaner_attr_info* href = FirstWithValue(node, "href");
  std::size_t at = 0;
  // A link to something else is no failure: false would end the whole walk.
  if (!href || !LinkedFile(href->value, &at)) return true;
  const std::string file = Cut(std::string_view(href->value).substr(at));
  attachment_entry_info* e = NewEntry(import, file);
  if (!e) return false;
  const char* given = nullptr;
  // A title with a value, even an empty one, decides alone; the picture's alt text is asked when
  // there is no such title.
  if (cleaner_attr_info* title = FirstWithValue(node, "title")) given = title->value;
  else if (IsElement(node->content, "img"))
    if (cleaner_attr_info* alt = FirstWithValue(node->content, "alt")) given = alt->value;
  // The same test as in MarkReferenced, so that a name collected here can be matched there.
  // Otherwise the display name stays empty.
  if (given && *given && std::strchr(given, '.') && Cut(given) != file) {
    std::snprintf(e->translated_display_name, sizeof e->translated_display_name, "%s", Cut(given).c_str());
    TranslateToLMBCS(nullptr, e->translated_display_name, -1, e->display_name, sizeof e->display_name,
                     import->charset ? import->charset : kCharsetUtf8);
  }
  return true;
}

void RenameLink(htmlimport_info* import, cleaner_node_info* node) {
  cleaner_attr_info* href = FirstWithValue(node, "href");
  std::size_t at = 0;
  if (!href || !import->scan_old_name || !import->scan_new_name || !LinkedFile(href->value, &at)) return;
  const std::string_view value = href->value;
  // The old name is compared without case, and the address before it is kept: with "Old.txt"
  // renamed to "new.txt", "/$File/old.txt" becomes "/$File/new.txt".
  if (!plat::EqualsNoCase(value.substr(at), import->scan_old_name)) return;
  const std::string text = std::string(value.substr(0, at)) + import->scan_new_name;
  ReplaceAttributeValue(href, text.c_str(), text.size());
}

// Mode 3 after the body's children: a rule and the download link of the entry at the body's end.
void AppendDownloadLink(AlterContext* c, htmlimport_info* import, cleaner_node_info* body) {
  attachment_entry_info* e = import->scan_entry;
  if (!e) return;
  e->mark = 1;
  NuvexRTItem* item = ImportTargetItem(c);
  std::string canonical, absolute, path;
  if (item && item->db_handle) plat::nsf::DbPathGet(item->db_handle, &canonical, &absolute);
  // The database path, or the item's file path when that is empty, is put in address form:
  // "mail\my db.nsf" becomes "mail/my%20db.nsf". Other characters pass unchanged.
  for (char ch : canonical.empty() ? std::string(item && item->FilePath ? item->FilePath : "") : canonical) {
    if (ch == '\\') path += '/';
    else if (ch == ' ') path += "%20";
    else path += ch;
  }
  cleaner_node_info* rule = NewElement("hr");
  cleaner_node_info* link =
      DownloadLink(DownloadUrl(c, path, e->translated_stored_name), e->translated_display_name, "xspLinkFileDownload",
                   e->translated_display_name);
  // Both nodes must exist before either is inserted, so the body does not end in a rule without
  // its link.
  if (!rule || !link) {
    if (rule) FreeNodeTree(rule);
    if (link) FreeNodeTree(link);
    return;
  }
  InsertNodeAtEnd(body, rule);
  InsertNodeAtEnd(body, link);
}

}  // namespace

void RecurseAlter(AlterContext* c, htmlimport_info* import, cleaner_node_info* first, std::uint16_t depth) {
  if (!c || !import || !first) return;
  const std::uint32_t mode = c->op;
  const int debug = GetDebugLevel();
  struct Frame {
    cleaner_node_info* node;
    bool entered;
  };
  // One frame stands for each open level of the tree, so deep nesting uses heap memory and not the
  // call stack.
  std::vector<Frame> stack{{first, false}};
  (void)depth;
  while (!stack.empty()) {
    // This reference points into the vector and is invalid once push_back has run, which is why
    // the descent below continues at once.
    Frame& top = stack.back();
    cleaner_node_info* n = top.node;
    // The end of a sibling list: the frame beneath is the parent, already entered, which now gets
    // its closing part.
    if (!n) {
      stack.pop_back();
      continue;
    }
    if (!top.entered) {
      top.entered = true;
      import->skip_children = 0;
      bool passed_over = false;
      if (n->kind == kNodeComment || n->kind == kNodeProcIns) {
        import->skip_children = 1;
      } else if (n->kind == kNodeText) {
        cleaner_node_info* made = nullptr;
        if (mode == kScanCollect && !MarkerStep(c, import, n, &made)) return;
        if (made) {
          // The text behind the marker is the link's next sibling and is walked as a node of its
          // own, so further markers in it become links too.
          top = {made->next, false};
          continue;
        }
      } else if ((n->kind == kNodeStartTag || n->kind == kNodeStartEndTag) && n->element) {
        if (IsElement(n, "a")) {
          if (mode == kScanMarkReferenced) MarkReferenced(c, n);
          else if (mode == kScanCollect && !CollectLink(import, n)) return;
          else if (mode == kScanRename) {
            RenameLink(import, n);
            passed_over = true;
          }
        } else if (mode == kScanSaveCidImages) {
          if (IsElement(n, "img")) passed_over = SaveCidImage(import, n);
          else if (IsAnyElement(n, {"table", "th", "tr", "td", "div", "p"})) passed_over = RewriteCidStyles(import, n);
        }
      }
      // Neither the children nor the closing part of such a node are visited.
      if (passed_over) {
        top = {n->next, false};
        continue;
      }
      if (n->content && !import->skip_children) {
        stack.push_back({n->content, false});
        continue;
      }
    }
    if (n->kind == kNodeStartTag && n->element) {
      // The children have been walked by now and the walk goes on behind the body, so the added
      // rule and link are not visited themselves.
      if (mode == kScanAddLink && IsElement(n, "body")) AppendDownloadLink(c, import, n);
      if (debug > 4) plat::LogEvent(0, "POSTPROCESS (RecurseAlter) StartTag done with %s", n->element);
    }
    stack.back() = {n->next, false};
  }
}
