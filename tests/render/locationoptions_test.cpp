// Image, attachment and link location options: handling words, file naming, data-image limits,
// extensions, capsules, directories in URL form, link bases, the image database and the pooled texts.
#include <cstring>
#include <functional>
#include <string>

#include "platform/charset/lmbcs.h"
#include "platform/nsf/database.h"
#include "render/locationoptions.h"
#include "render/render_fixture.h"
#include "support/temp_env.h"

namespace {

using rendertest::RenderTest;

// Fixture for table tests in which a row gives an option string, and perhaps caller bits or a page
// file name, and a predicate over the context that must hold after the parse.
class LocationTest : public RenderTest {
 protected:
  // A parse on a context whose option part starts empty, after `before` set caller bits.
  void Parse(const std::string& props, std::uint32_t mime = 0, const char* file = nullptr,
             const std::function<void(RenderContext*)>& before = nullptr) {
    // Cleanup has to come before the memset: zeroing wipes the pointers held in the option part,
    // and after that nothing could be released through them.
    session_->CleanupXMLProperties(ctx_);
    // Zeroes from kRenderPerRenderBytes to the end of the structure and leaves the leading part
    // alone. This is what makes rows independent of each other, since no option survives from the
    // parse before.
    std::memset(reinterpret_cast<char*>(ctx_) + kRenderPerRenderBytes, 0,
                sizeof(RenderContext) - kRenderPerRenderBytes);
    ResetContext();
    // Runs after the zeroing, so that what it sets is still there when the parse starts. A row
    // that passes nullptr gives an empty function, which is skipped here.
    if (before) before(ctx_);
    // The length goes in as 16 bits, so an option string has to stay below 65,536 bytes. The flag
    // before the file name is 1 exactly when a name is given.
    session_->PreprocessXMLProperties(ctx_, 0, mime, "XHTML 1.0", props.c_str(),
                                      static_cast<std::uint16_t>(props.size()), file ? 1 : 0, file);
  }
  // Maps null to a visible word, so a comparison with "" holds for a field that was set to an
  // empty text and fails for one that was never set. Several rows depend on that difference.
  static std::string Text(const char* field) { return field ? field : "(null)"; }
};

TEST(NormalizeDirectoryURL, Forms) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"", ""},
      {"C:\\img\\", "file:///C:/img"},
      {"C:", "file:///C:"},
      {"a\\b/", "a/b"},
      {"/x//", "/x/"},
      {"*NONE*", "*NONE*"},
      {"\\\\server\\share", "//server/share"},
  };
  // Shared by all rows and not cleared between them, so the expected results must also hold with
  // the previous row's leftovers in it.
  char scratch[4096];
  for (const Row& row : rows) {
    // A writable copy is needed because the rows point at string literals, and it needs room for
    // the prefix, which makes the result longer than the input.
    char text[4096];
    std::strcpy(text, row.in);
    NormalizeDirectoryURL(text, scratch);
    EXPECT_STREQ(text, row.out) << row.in;
  }
  // A drive path at the reader's 4,095-character limit stays inside its buffer, terminated.
  std::string longest = "D:" + std::string(4093, 'x');
  std::string buffer = longest;
  // Makes the size 4,096: the 4,095 characters and one terminating NUL, the same size as the
  // arrays above.
  buffer.resize(4096, '\0');
  NormalizeDirectoryURL(buffer, scratch);
  EXPECT_EQ(std::strlen(buffer.c_str()), 4095u);
  // The first ten characters are the prefix and the drive, which shows that the cut does not fall
  // on the front of the text.
  EXPECT_EQ(buffer.compare(0, 10, "file:///D:"), 0);
}

TEST_F(LocationTest, ValueRows) {
  using Check = std::function<bool(const RenderContext*)>;
  // With this bit set, Capsule=2 ends as 0 and the default extension changes from .html to .xhtml.
  auto xhtml_flag = [](RenderContext* c) { c->OptionFlags5 |= 0x200; };
  // Numbers are brought into range rather than refused: Capsule=7 gives 2, DataImages=100 gives
  // 256, and an extension of 80 characters keeps 63. Capsule=65536 also gives 2, which guards
  // against a cut to 16 bits, where it would read as 0.
  struct Row {
    const char* name;
    std::string props;
    // Presets a field to tell "writes zero" from "writes nothing". DataImages=No leaves a preset
    // 999 standing, while IncludeTOC=No turns a preset 1 into 0.
    std::function<void(RenderContext*)> before;
    // Takes a const context, so a predicate can read the result but not alter it.
    Check check;
  } rows[] = {
      {"capsule 7", "Capsule=7", nullptr, [](auto c) { return c->Capsule == 2; }},
      {"capsule yes", "Capsule=yes", nullptr, [](auto c) { return c->Capsule == 1; }},
      {"capsule 1", "Capsule=1", nullptr, [](auto c) { return c->Capsule == 1; }},
      {"capsule No", "Capsule=No", nullptr, [](auto c) { return c->Capsule == 0; }},
      {"capsule huge", "Capsule=65536", nullptr, [](auto c) { return c->Capsule == 2; }},
      {"capsule epub", "Capsule=2", xhtml_flag, [](auto c) { return c->Capsule == 0; }},
      {"data 100", "DataImages=100", nullptr, [](auto c) { return c->DataImageLimit == 256; }},
      {"data 300000", "DataImages=300000", nullptr, [](auto c) { return c->DataImageLimit == 300000; }},
      {"data yes", "DataImages=Yes", nullptr, [](auto c) { return c->DataImageLimit == 8192; }},
      {"data max", "DataImages=Maximum", nullptr, [](auto c) { return c->DataImageLimit == 0xFFFFFFFFu; }},
      {"data no", "DataImages=No", nullptr, [](auto c) { return c->DataImageLimit == 0; }},
      {"data no keeps", "DataImages=No", [](RenderContext* c) { c->DataImageLimit = 999; },
       [](auto c) { return c->DataImageLimit == 999; }},
      {"extension empty", "Extension=", nullptr, [](auto c) { return std::string(c->Extension) == "none"; }},
      {"extension absent", "", nullptr, [](auto c) { return std::string(c->Extension) == ".html"; }},
      {"extension epub", "", xhtml_flag, [](auto c) { return std::string(c->Extension) == ".xhtml"; }},
      {"extension cut", "Extension=" + std::string(80, 'e'), nullptr,
       [](auto c) { return std::string(c->Extension) == std::string(63, 'e'); }},
      {"toc yes", "IncludeTOC=Yes", nullptr, [](auto c) { return c->IncludeTOC == 1; }},
      {"toc no", "IncludeTOC=No", [](RenderContext* c) { c->IncludeTOC = 1; },
       [](auto c) { return c->IncludeTOC == 0; }},
      {"prefix empty", "CollectionPrefix=", nullptr, [](auto c) { return Text(c->CollectionPrefix) == ""; }},
      {"prefix absent", "", nullptr, [](auto c) { return c->CollectionPrefix == nullptr; }},
      {"attach ignore", "AttachmentHandling=ignore", nullptr, [](auto c) { return c->AttachmentHandling == 0; }},
      {"attach name", "AttachmentHandling=ByName", nullptr, [](auto c) { return c->AttachmentHandling == 4; }},
      {"attach ref", "AttachmentHandling=Reference", nullptr, [](auto c) { return c->AttachmentHandling == 8; }},
      {"attach uri", "AttachmentHandling=uri", nullptr, [](auto c) { return c->AttachmentHandling == 16; }},
      {"attach other", "AttachmentHandling=junk", nullptr, [](auto c) { return c->AttachmentHandling == 1; }},
      {"image resource", "ImageHandling=Resource", nullptr, [](auto c) { return c->ImageHandling == 4; }},
      {"image other", "ImageHandling=Inline", nullptr, [](auto c) { return c->ImageHandling == 1; }},
      {"text in link", "AttachmentTextInLink=Yes", nullptr,
       [](auto c) { return c->AttachmentTextInLink == 1 && c->AttachmentNoImageInLink == 1; }},
      {"text and image in link", "AttachmentTextInLink=Yes AttachmentImageInLink=Yes", nullptr,
       [](auto c) { return c->AttachmentNoImageInLink == 0; }},
      {"image in link default", "", nullptr,
       [](auto c) { return c->AttachmentTextInLink == 0 && c->AttachmentNoImageInLink == 0; }},
      {"no image in link", "AttachmentImageInLink=No", nullptr, [](auto c) { return c->AttachmentNoImageInLink == 1; }},
      {"see attached needs preset", "SeeAttachedMsg=x", nullptr, [](auto c) { return c->SeeAttachedMsg == nullptr; }},
      {"see attached varnlinks", "VarnLinks=Yes SeeAttachedMsg=see", nullptr,
       [](auto c) { return Text(c->SeeAttachedMsg) == "see"; }},
      {"pooled texts", "OpenDatabaseString=?OpenDb BlankAltString=blank CSSCheckBulletGraphic=c.gif", nullptr,
       [](auto c) {
         // OpenViewString is not in the option string and must stay null, so setting some of these
         // texts does not fill in the others.
         return Text(c->OpenDatabaseString) == "?OpenDb" && Text(c->BlankAltString) == "blank" &&
                Text(c->CSSCheckBulletGraphic) == "c.gif" && c->OpenViewString == nullptr;
       }},
      {"url encode, quote params", "URLEncodeFilenames=Yes AutoQuoteHTMLParams=Yes", nullptr,
       [](auto c) { return (c->OptionFlags2 & 0x8000) && (c->OptionFlags3 & 0x2); }},
  };
  for (const Row& row : rows) {
    Parse(row.props, 0, nullptr, row.before);
    EXPECT_TRUE(row.check(ctx_)) << row.name;
  }
}

// In OptionFlags7, images use 0x1 for the UNID folder, 0x100 for the prefix and 0x2000 for the Fld
// folder; attachments use 0x800, 0x1000 and 0x4000. A Fld folder sets its plain folder bit too, so
// the image one gives 0x2001. Words without an Image or Attachment prefix set both halves, even
// when just one kind is saved.
TEST_F(LocationTest, FileNamingRows) {
  using Check = std::function<bool(const RenderContext*)>;
  // Each mask also covers the bits that must stay clear. In the chain row, 0x3901 must give
  // 0x3001: image folder 0x1, its Fld bit 0x2000 and attachment prefix 0x1000, while image prefix
  // 0x100 stays off because the folder was found first.
  struct Row {
    const char* name;
    const char* props;
    // A page file name alone gives ImageHandling 2, yet the overwrite and name options are still
    // not read without an explicit ImageHandling word.
    const char* file;
    Check check;
  } rows[] = {
      {"overwrite not read without ImageHandling=", "ImageOverwrite=No ImageUseName=Yes", "/out/a.htm",
       [](auto c) { return c->ImageHandling == 2 && !(c->OptionFlags7 & (0x4 | 0x2)); }},
      {"overwrite read with disk", "ImageHandling=Disk ImageOverwrite=No ImageUseName=Yes ImageResourceToDisk=No",
       nullptr, [](auto c) { return (c->OptionFlags7 & 0x4) && (c->OptionFlags7 & 0x2) && !(c->OptionFlags7 & 0x8); }},
      {"overwrite other word leaves", "ImageHandling=Disk ImageOverwrite=Maybe", nullptr,
       [](auto c) { return !(c->OptionFlags7 & 0x4); }},
      {"md5 decides for both", "ImageHandling=Disk MD5AsName=Yes UNIDAsFolder=Yes ImageUNIDAsPrefix=Yes", nullptr,
       [](auto c) { return (c->OptionFlags6 & 0xC) == 0xC && !(c->OptionFlags7 & (0x1 | 0x800 | 0x100 | 0x1000)); }},
      {"unid folder", "AttachmentHandling=Disk UNIDAsFolder=Yes", nullptr,
       [](auto c) { return (c->OptionFlags7 & 0x1901) == 0x801; }},
      {"unid prefix", "ImageHandling=Resource UNIDAsPrefix=Yes", nullptr,
       [](auto c) { return (c->OptionFlags7 & 0x1901) == 0x1100; }},
      {"not read without saving", "MD5AsName=Yes ImageUNIDAsFolder=Yes", nullptr,
       [](auto c) { return !(c->OptionFlags6 & 0xC) && !(c->OptionFlags7 & 0x1); }},
      {"chains stop at the first set bit",
       "ImageHandling=Disk ImageUNIDFldAsFolder=Yes ImageUNIDAsPrefix=Yes AttachmentUNIDAsPrefix=Yes", nullptr,
       [](auto c) { return (c->OptionFlags7 & 0x3901) == 0x3001; }},
      {"attachment md5 clears folder bits", "ImageHandling=Disk AttachmentMD5AsName=Yes AttachmentUNIDAsFolder=Yes",
       nullptr, [](auto c) { return (c->OptionFlags6 & 0x8) && !(c->OptionFlags7 & 0x800); }},
      {"attachment fld folder", "ImageHandling=Disk AttachmentUNIDFldAsFolder=Yes", nullptr,
       [](auto c) { return (c->OptionFlags7 & 0x5800) == 0x4800; }},
  };
  for (const Row& row : rows) {
    Parse(row.props, 0, row.file);
    // Prints both flag words in hex, since the predicate alone would not tell which bit was wrong.
    EXPECT_TRUE(row.check(ctx_)) << row.name << std::hex << " f6=" << ctx_->OptionFlags6 << " f7=" << ctx_->OptionFlags7;
  }
}

TEST_F(LocationTest, DirectoryRows) {
  using Check = std::function<bool(const RenderContext*)>;
  struct Row {
    const char* name;
    std::string props;
    // Matters for the link default: with no LinkURLDirectory, a MIME parse or one without a page
    // file gives "/", and a parse with a page file gives an empty text.
    std::uint32_t mime;
    // The base path is what stands before the last separator of either kind, and the subdirectory
    // is the name after it up to its first dot, so report.v1.htm gives report.
    const char* file;
    Check check;
  } rows[] = {
      {"image url drive path", "ImageURLDirectory=C:\\img\\", 0, nullptr,
       [](auto c) { return Text(c->ImageURLDirectory) == "file:///C:/img"; }},
      {"image url absent is empty", "", 0, nullptr, [](auto c) { return Text(c->ImageURLDirectory) == ""; }},
      {"in-place NONE", "InPlaceImageURLDirectory=*NONE*", 0, nullptr,
       [](auto c) { return Text(c->InPlaceImageURLDirectory) == ""; }},
      {"in-place none lower", "InPlaceImageURLDirectory=*none*\\", 0, nullptr,
       [](auto c) { return Text(c->InPlaceImageURLDirectory) == "*none*"; }},
      {"in-place absent", "", 0, nullptr, [](auto c) { return c->InPlaceImageURLDirectory == nullptr; }},
      {"in-place attachment NONE is a directory", "InPlaceAttachmentURLDirectory=*NONE*", 0, nullptr,
       [](auto c) { return Text(c->InPlaceAttachmentURLDirectory) == "*NONE*"; }},
      {"default url", "DefaultURLDirectory=D:\\base\\", 0, "/out/x.htm",
       [](auto c) {
         // The page file would otherwise leave the link directory empty, so this row also shows
         // that DefaultURLDirectory wins over that default.
         return Text(c->ImageURLDirectory) == "file:///D:/base" && Text(c->LinkURLDirectory) == "file:///D:/base" &&
                Text(c->AttachmentURLDirectory) == "file:///D:/base" &&
                Text(c->InPlaceImageURLDirectory) == "file:///D:/base";
       }},
      {"subdirectory from file", "", 0, "C:\\out\\report.htm",
       [](auto c) { return Text(c->DefaultSubdirectory) == "report" && std::string(c->BasePathname) == "C:\\out"; }},
      {"subdirectory after slash", "", 0, "/tmp\\a/report.v1.htm",
       [](auto c) { return Text(c->DefaultSubdirectory) == "report"; }},
      {"subdirectory key", "DefaultSubdirectory=sub/", 0, "/out/report.htm",
       [](auto c) { return Text(c->DefaultSubdirectory) == "sub"; }},
      {"subdirectory not with unid folders", "ImageHandling=Disk ImageUNIDAsFolder=Yes", 0, "/out/report.htm",
       [](auto c) { return c->DefaultSubdirectory == nullptr; }},
      {"link absent mime", "", 1, nullptr, [](auto c) { return Text(c->LinkURLDirectory) == "/"; }},
      {"link absent file", "", 0, "/out/a.htm", [](auto c) { return Text(c->LinkURLDirectory) == ""; }},
      {"link absent memory", "", 0, nullptr, [](auto c) { return Text(c->LinkURLDirectory) == "/"; }},
      {"link empty", "LinkURLDirectory=", 0, nullptr,
       [](auto c) { return Text(c->LinkURLDirectory) == "" && (c->OptionFlags2 & 0x4000); }},
      {"link given", "LinkURLDirectory=/links/", 0, nullptr,
       [](auto c) { return Text(c->LinkURLDirectory) == "/links" && !(c->OptionFlags2 & 0x4000); }},
      {"link given, relative", "LinkURLDirectory=/links/ DoclinksRelative=Yes", 0, nullptr,
       [](auto c) { return (c->OptionFlags2 & 0x4000) != 0; }},
      {"resource path", "ResourcePath=a/b/ DBResource=c\\d\\", 0, nullptr,
       [](auto c) { return Text(c->ResourcePath) == "a\\b" && Text(c->DBResource) == "c/d"; }},
      {"resource path slash only", "ResourcePath=/", 0, nullptr, [](auto c) { return c->ResourcePath == nullptr; }},
      {"attachment directory", "AttachmentHandling=Disk AttachmentDirectory=X:\\att\\", 0, nullptr,
       [](auto c) { return Text(c->AttachmentDirectory) == "X:\\att"; }},
      {"attachment directory base", "AttachmentHandling=Disk BasePathname=/base", 0, nullptr,
       [](auto c) { return Text(c->AttachmentDirectory) == "/base"; }},
      {"attachment directory not saving", "AttachmentDirectory=/x", 0, nullptr,
       [](auto c) { return c->AttachmentDirectory == nullptr; }},
      {"attachment url", "AttachmentURLDirectory=/files/", 0, nullptr,
       [](auto c) { return Text(c->AttachmentURLDirectory) == "/files"; }},
      {"image directory", "ImageHandling=Disk ImageDirectory=/imgs\\", 0, nullptr,
       [](auto c) { return Text(c->ImageDirectory) == "/imgs" && c->LocalDominoSymbols == 1; }},
      {"image directory base", "ImageHandling=Disk BasePathname=/base", 0, nullptr,
       [](auto c) { return Text(c->ImageDirectory) == "/base"; }},
      {"image directory not saving", "ImageDirectory=/imgs", 0, nullptr,
       [](auto c) { return c->ImageDirectory == nullptr && c->LocalDominoSymbols == 0; }},
      {"local symbols kept off when given", "ImageHandling=Disk LocalDominoSymbols=No", 0, nullptr,
       [](auto c) { return c->LocalDominoSymbols == 0; }},
  };
  for (const Row& row : rows) {
    Parse(row.props, row.mime, row.file);
    EXPECT_TRUE(row.check(ctx_)) << row.name;
  }
  // Folders come in stored text (LMBCS); the context holds their UTF-8 form, the form the page's own file
  // name arrives in and that the file writers take.
  const std::string utf8 = "/out/Bilder-\xC3\xA4\xC3\xB6\xC3\xBC-\xE6\x97\xA5\xE6\x9C\xAC";
  const std::string stored = plat::charset::Utf8ToLmbcs(utf8);
  // If the conversion left the bytes unchanged, the checks below would pass even when the parse
  // converted nothing.
  ASSERT_NE(stored, utf8);
  // Neither directory is given, so both come from the base path. They must take it after its
  // conversion and not convert it a second time.
  Parse("AttachmentHandling=Disk ImageHandling=Disk BasePathname='" + stored + "'");
  EXPECT_EQ(std::string(ctx_->BasePathname), utf8);
  EXPECT_EQ(Text(ctx_->AttachmentDirectory), utf8);
  EXPECT_EQ(Text(ctx_->ImageDirectory), utf8);
  // The attachment folder ends in a backslash right before the closing quote, so the reader must
  // not take that backslash as an escape for the quote.
  Parse("AttachmentHandling=Disk ImageHandling=Disk AttachmentDirectory='" + stored + "\\' ImageDirectory='" + stored + "'");
  EXPECT_EQ(Text(ctx_->AttachmentDirectory), utf8);
  EXPECT_EQ(Text(ctx_->ImageDirectory), utf8);
  // A page's own file name is in that form already and gives the base path as it is.
  Parse("", 0, (utf8 + "/page.html").c_str());
  EXPECT_EQ(std::string(ctx_->BasePathname), utf8);
  // A kept context: the next parse replaces directories and empties what it empties first.
  Parse("ImageURLDirectory=/a DefaultSubdirectory=s CollectionPrefix=p");
  // Goes through the reset instead of Parse, because Parse zeroes the option part and would hide
  // values left over from the earlier parse.
  session_->ResetXMLProperties(ctx_);
  ctx_->session = session_.get();
  // The 20 is the exact length of the option string and has to change with it.
  session_->PreprocessXMLProperties(ctx_, 0, 0, "HTML", "ImageURLDirectory=/b", 20, 0, nullptr);
  EXPECT_EQ(Text(ctx_->ImageURLDirectory), "/b");
  EXPECT_EQ(ctx_->DefaultSubdirectory, nullptr);
  EXPECT_EQ(ctx_->CollectionPrefix, nullptr);
}

// Calls the parse directly because the helper passes "XHTML 1.0". The directory must stay null
// here, whereas an XHTML parse without the key sets it to an empty text.
TEST_F(LocationTest, PlainTextReadsNoLocations) {
  session_->PreprocessXMLProperties(ctx_, 0, 0, "Plain Text", "Capsule=2 ImageURLDirectory=/x", 30, 0, nullptr);
  EXPECT_EQ(ctx_->Capsule, 0);
  EXPECT_EQ(ctx_->ImageURLDirectory, nullptr);
}

TEST_F(LocationTest, ImageDatabase) {
  qvtest::TempNotesIni ini;
  ASSERT_EQ(plat::nsf::DbCreate("images.nsf", "Images"), plat::NOERROR);

  // Without an ImageFilePath no database is opened, bit 0x4 of OptionFlags1 is set, and this does
  // not count as an error.
  Parse("ImageHandling=Resource DefaultSubdirectory=s");
  EXPECT_TRUE(ctx_->OptionFlags1 & 0x4);
  EXPECT_EQ(ctx_->ImageDb, 0u);
  EXPECT_EQ(session_->last_status, 0);

  Parse("ImageHandling=Resource ImageFilePath=images.nsf");
  // Stops the test here on failure, since the handle is closed below.
  ASSERT_NE(ctx_->ImageDb, 0u);
  EXPECT_FALSE(ctx_->OptionFlags1 & 0x4);
  EXPECT_EQ(session_->last_status, 0);
  plat::nsf::DbClose(ctx_->ImageDb);
  // The next Parse starts with a cleanup of this context, which must not find a handle that is
  // already closed.
  ctx_->ImageDb = 0;

  // Failures set 20017 and the parse goes on.
  struct Row {
    const char* name;
    // Capsule and LinkURLDirectory follow the failing options, so their values show that the rest
    // was still read. The second row names the database created above, which leaves the
    // 128-character server name as the cause of its failure.
    std::string props;
  } failures[] = {
      {"missing database", "ImageHandling=Resource ImageFilePath=absent.nsf Capsule=1 LinkURLDirectory=/l"},
      {"server name over 127", "ImageHandling=Resource ImageServer=" + std::string(128, 's') +
                                   " ImageFilePath=images.nsf Capsule=1 LinkURLDirectory=/l"},
  };
  for (const Row& row : failures) {
    // Cleared for each row, so that a 20017 left by the first failure cannot make the second one
    // pass.
    session_->last_status = 0;
    Parse(row.props);
    EXPECT_EQ(session_->last_status, 20017) << row.name;
    EXPECT_EQ(ctx_->ImageDb, 0u) << row.name;
    EXPECT_EQ(ctx_->Capsule, 1) << row.name;
    EXPECT_EQ(Text(ctx_->LinkURLDirectory), "/l") << row.name;
  }
}

}  // namespace
