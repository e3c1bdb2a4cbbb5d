// The presentation preamble of the HTML import's front ends: the steps that fill the import context from
// the option text and the target item (sizes, heading fonts, the local resource prefix, the resource
// database, editor mode, flags and the style sheet named by UseStyleSheet=), the option copy, and the
// teardown that releases what the front end allocated.
#pragma once
#include <cstdint>
#include <string>

struct AlterContext;
struct htmlimport_info;
class NuvexRTItem;

// The item the import writes to (the context's, else its chunk's), or null.
NuvexRTItem* ImportTargetItem(AlterContext* c);

// Steps 1 to 6 (paragraph id, default font, sizes, heading fonts, prefix, resource database); `running`
// is the front end's running status. False when the pool has no memory (the front end answers 263).
bool RunPreambleSteps(AlterContext* c, htmlimport_info* import, const char* options, std::uint16_t* running);
// Step 7 with the front end's editor name (empty or null: no editor mode). `file_front_end` also sets
// the icon font and, for CKeditor and FCKeditor, the option flag of value 1. False without memory.
bool RunEditorStep(htmlimport_info* import, const char* options, const char* editor, bool file_front_end);
// The editor name each front end reads: the file front end from Quorvel= (yes/no, default yes: "CKEditor"),
// the text front end from SerivaneEditor= (absent, empty or exactly "yes": "CKEditor", else the value),
// the rich-text front end from SerivaneEditor= (exactly "yes": "CKEditor", another value itself, absent
// or empty: none). Empty for none.
enum ImportFrontEnd { kFileFrontEnd, kTextFrontEnd, kRichTextFrontEnd };
std::string ImportEditorName(ImportFrontEnd front_end, const char* options);
// The file front end's base path: the file name up to and including its last backslash, else its last
// slash; empty without either.
void SetFileBasePath(htmlimport_info* import, const char* file);
// SupportRoundtrip= and PreserveImageNotes=.
void ReadOptionFlagBits(htmlimport_info* import, const char* options);
// AutoAttachFiles=: absent or "Yes" on, any other value off.
void ReadAutoAttach(htmlimport_info* import, const char* options);
// AllowZeroSize= "Yes" turns it on; ResolveDoclinks= / ResolveLocalResources= "Yes" on, "NO" off.
void ReadAllowZeroSize(htmlimport_info* import, const char* options);
void ReadResolveOptions(htmlimport_info* import, const char* options, bool doclinks_only);
// Step 9: the style sheet named by UseStyleSheet=; its status becomes the running status.
void RunStyleSheetStep(AlterContext* c, htmlimport_info* import, const char* options, std::uint16_t* running);

// The rich-text front end's reset of the operation's three paragraph-definition templates.
void ResetImportParagraphTemplates(AlterContext* c);

// Size of the option copy: `extra` more than the text past 800 characters, else `small` bytes.
std::uint32_t ImportOptionCopySize(std::uint32_t length, std::uint32_t extra, std::uint32_t small);
// Makes the option copy (with `suffix` appended when given). False when the pool has no memory.
bool MakeImportOptionCopy(htmlimport_info* import, const char* options, std::uint32_t extra, std::uint32_t small,
                          const char* suffix);
void ReleaseImportOptionCopy(htmlimport_info* import);

// Installs / removes the context as the record writer's capture target of the operation.
void InstallImportCapture(AlterContext* c, htmlimport_info* import);
void RemoveImportCapture(AlterContext* c, htmlimport_info* import);

// A zero-filled context from the session pool (tag "html2"), or null.
htmlimport_info* AllocateImportContext(AlterContext* c);
// Releases everything the front end holds in the context; the context itself when `release_context`.
void TeardownImport(AlterContext* c, htmlimport_info* import, bool release_context);
