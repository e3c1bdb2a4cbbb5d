// Render context: streams and their bounds, tag writers, close-tag stacks with guards, the string pool,
// and the reset/cleanup split between the per-render part and the option part.
#include <cstring>
#include <string>
#include <vector>

#include "render/frame.h"
#include "render/render_fixture.h"

namespace {

using rendertest::RenderTest;

// Runs the render context's writers, close-tag stacks, string pool and option index directly and
// checks the exact text and state they leave. The fixture gives each test a fresh context with
// output format 2 and a zeroed main buffer. Stream selector 3 is that main buffer, while 1 and 2
// are the scratch streams; the close-tag functions have selectors of their own, where 0 is the
// main stack. Table tests share one context across their rows, so each pass first resets the
// output, and the stack where it is used. Tests that put in a local buffer or reset the context
// change pointers that later calls rely on, so order matters there.
class ContextTest : public RenderTest {};

TEST_F(ContextTest, OpenTagFormsByOutputFormat) {
  struct Row {
    std::uint16_t format;
    const char *tag, *attrs, *style;
    int self_close;
    // Format 4 ends a self-closing tag with "/>", while format 2 writes a plain ">" even when
    // self_close is 1. Null or empty attributes and styles leave no stray space, and a null or
    // empty tag name writes nothing at all.
    const char* expected;
  } rows[] = {
      {4, "img", "src=\"a.gif\"", "width:10px", 1, "<img src=\"a.gif\" style=\"width:10px\"/>"},
      {2, "img", "src=\"a.gif\"", "width:10px", 1, "<img src=\"a.gif\" style=\"width:10px\">"},
      {4, "br", "", "", 1, "<br/>"},
      {2, "p", nullptr, "", 0, "<p>"},
      {2, "", "x", "y", 1, ""},
      {2, nullptr, "x", "y", 1, ""},
  };
  for (const Row& r : rows) {
    ResetRenderOutput(ctx_, 3, 0);
    ctx_->OutputFormat = r.format;
    WriteOpenTag(ctx_, r.tag, r.attrs, r.style, r.self_close);
    EXPECT_EQ(Buffer(), r.expected) << r.expected;
    // The cursor must stand on the terminator, since the next write starts there; one byte further
    // and the text would end before it.
    EXPECT_EQ(ctx_->output_cursor, ctx_->output_buffer + std::strlen(r.expected));
  }
  ResetRenderOutput(ctx_, 3, 0);
  WriteCloseTag(ctx_, "td");
  // An empty name adds nothing, so the buffer still holds only the "</td>" of the call before.
  WriteCloseTag(ctx_, "");
  EXPECT_EQ(Buffer(), "</td>");
}

TEST_F(ContextTest, StreamsStayWithinCapacity) {
  // Scratch streams: 4,096 bytes with the terminator; a long text is cut and reported.
  std::string big(5000, 'x');
  // Of the 5,000 characters 4,095 fit, because the last of the 4,096 bytes is kept for the
  // terminator. The text that fits stays in the stream although the status reports the cut.
  EXPECT_EQ(CopyRenderOutput(ctx_, 1, big.c_str()), kRenderStatusNoRoom);
  EXPECT_EQ(std::strlen(RenderOutputText(ctx_, 1)), 4095u);
  EXPECT_EQ(AppendRenderOutput(ctx_, 1, "more"), kRenderStatusNoRoom);
  EXPECT_EQ(std::strlen(RenderOutputText(ctx_, 1)), 4095u);
  // A multi-byte character is never split at the end (LMBCS group 1 characters are two bytes).
  ResetRenderOutput(ctx_, 2, 0);
  // 4,094 characters leave one free byte before the terminator. The next character needs two, so
  // it is dropped whole and the length stays 4,094.
  std::string pre(4094, 'a');
  CopyRenderOutput(ctx_, 2, pre.c_str());
  EXPECT_EQ(AppendRenderOutput(ctx_, 2, "\x01\x82"), kRenderStatusNoRoom);
  EXPECT_EQ(std::strlen(RenderOutputText(ctx_, 2)), 4094u);
  // The main buffer stops at its size as well.
  std::vector<char> small(16, '\0');
  SetRenderBuffer(ctx_, small.data(), 16);
  // The whole text would be 18 characters. Sixteen bytes hold 15 and the terminator: 12 letters,
  // the dash and "12".
  EXPECT_EQ(PrintRenderOutput(ctx_, 3, "%s-%d", "abcdefghijkl", 12345), kRenderStatusNoRoom);
  EXPECT_EQ(std::string(small.data()), "abcdefghijkl-12");
  EXPECT_EQ(small[15], '\0');
  // Other selectors and null texts do nothing.
  EXPECT_EQ(AppendRenderOutput(ctx_, 4, "x"), 0);
  EXPECT_EQ(AppendRenderOutput(ctx_, 1, nullptr), 0);
  EXPECT_EQ(RenderOutputText(ctx_, 0), nullptr);
}

TEST_F(ContextTest, ResetRenderOutputZeroFillsOnlyWithinCapacity) {
  CopyRenderOutput(ctx_, 1, "abcdef");
  ResetRenderOutput(ctx_, 1, 5000);  // beyond 4,096: only an empty text at the start
  EXPECT_EQ(ctx_->stream1[0], '\0');
  // The "b" shows that a count beyond the capacity clears nothing past the first byte; it is not
  // cut down to 4,096.
  EXPECT_EQ(ctx_->stream1[1], 'b');
  CopyRenderOutput(ctx_, 1, "abcdef");
  ResetRenderOutput(ctx_, 1, 3);
  // Six raw bytes are compared, because a C string comparison would stop at the first zero and
  // miss the "def" that must survive.
  EXPECT_EQ(std::string(ctx_->stream1, 6), std::string("\0\0\0def", 6));
  CopyRenderOutput(ctx_, 1, "xy");
  AppendRenderOutput(ctx_, 1, "z");
  PrintRenderOutput(ctx_, 1, "%03d", 7);
  EXPECT_STREQ(RenderOutputText(ctx_, 1), "xyz007");
  // The variants that leave the cursor where it is.
  CopyRenderOutputAt(ctx_, 1, "AB");
  EXPECT_STREQ(RenderOutputText(ctx_, 1), "xyz007AB");
  CopyRenderOutputNAt(ctx_, 1, "cdef", 1);  // one character, no terminator: "B" stays
  EXPECT_STREQ(RenderOutputText(ctx_, 1), "xyz007cB");
  AppendRenderOutputAt(ctx_, 1, "!");
  // The "9" is written at offset 6 with a terminator behind it, which drops whatever the earlier
  // calls left from there on.
  PrintRenderOutputAt(ctx_, 1, "%d", 9);
  EXPECT_STREQ(RenderOutputText(ctx_, 1), "xyz0079");
  // The cursor is still in front of the "9", yet "+" lands behind it: an append goes to the end of
  // the text, not to the cursor.
  AppendRenderOutput(ctx_, 1, "+");
  EXPECT_STREQ(RenderOutputText(ctx_, 1), "xyz0079+");
}

TEST_F(ContextTest, WritersEndTheTextInAnUnclearedBuffer) {
  // A page's output block is not cleared: bytes an earlier page left past the text's end must never
  // join the text, whichever writer ends it.
  struct Row {
    const char* name;
    // The rule behind the rows: a counted copy that stays inside the present text leaves the rest
    // of it alone, while one that reaches past the end must end the text itself.
    void (*write)(RenderContext*);
    const char* expected;
  } rows[] = {
      {"copy without terminator at the end", [](RenderContext* c) { CopyRenderOutputNAt(c, 3, "abc", 3); }, "abc"},
      {"copy at, then inside", [](RenderContext* c) {
         // This leaves the cursor at the start, so the two-character copy replaces "ab" and "cd"
         // stays.
         CopyRenderOutputAt(c, 3, "abcd");
         CopyRenderOutputNAt(c, 3, "xy", 2);
       }, "xycd"},
      {"copy past the end", [](RenderContext* c) {
         // This moves the cursor to offset 2. The four characters then overwrite the old
         // terminator, so a new one is needed after "f".
         CopyRenderOutput(c, 3, "ab");
         CopyRenderOutputNAt(c, 3, "cdef", 4);
       }, "abcdef"},
      {"append and print", [](RenderContext* c) {
         AppendRenderOutput(c, 3, "a");
         PrintRenderOutput(c, 3, "%d", 12);
         AppendRenderOutputAt(c, 3, "z");
       }, "a12z"},
  };
  for (const Row& r : rows) {
    // The block starts without a single zero byte, so a forgotten terminator shows up as trailing
    // X characters.
    std::vector<char> block(64, 'X');
    SetRenderBuffer(ctx_, block.data(), static_cast<std::uint32_t>(block.size()));
    r.write(ctx_);
    // The bounded length keeps the check inside the block even when no terminator was written.
    EXPECT_EQ(std::string(block.data(), ::strnlen(block.data(), block.size())), r.expected) << r.name;
  }
  // Each block lives for one pass only, so the context must let go of the last one before the
  // fixture takes over again.
  SetRenderBuffer(ctx_, nullptr, 0);
}

std::vector<std::string> StackTexts(const RenderContext* c, int selector) {
  std::vector<std::string> out;
  // The list head is the top of the stack, so the texts come out in the order in which they would
  // be popped.
  for (const CloseTagNode* n = c->close_tags[selector]; n; n = n->next) out.push_back(n->text);
  return out;
}

TEST_F(ContextTest, PopCloseTagsTable) {
  using V = std::vector<std::string>;
  struct Row {
    const char* name;
    V pushed;  // bottom first
    const char* tag;
    // With must set, an absent tag pops nothing and gives 0; without it the whole stack is closed.
    // With stop set, the tag itself stays on the stack. The table guard refuses a "</td>" with no
    // "</tr>" below it and a "</tr>" that stands alone, but lets "</p>" through. The list guard
    // refuses to reach a "</li>" through a "</td>" lying above it.
    int must, stop, table_guard, list_guard;
    int result;
    const char* written;
    V left;  // top first
  } rows[] = {
      {"pops through", {"</span>", "</div>", "</td>"}, "</div>", 0, 0, 0, 0, 1, "</td></div>", {"</span>"}},
      {"stop before", {"</span>", "</div>", "</td>"}, "</div>", 0, 1, 0, 0, 1, "</td>", {"</div>", "</span>"}},
      {"absent empties", {"</span>", "</b>"}, "</i>", 0, 0, 0, 0, 1, "</b></span>", {}},
      {"absent must be present", {"</span>", "</b>"}, "</i>", 1, 0, 0, 0, 0, "", {"</b>", "</span>"}},
      {"list guard across cell", {"</li>", "</td>"}, "</li>", 0, 0, 0, 1, 0, "", {"</td>", "</li>"}},
      {"list guard ok", {"</td>", "</li>", "</b>"}, "</li>", 0, 0, 0, 1, 1, "</b></li>", {"</td>"}},
      {"table guard no row", {"</div>", "</td>"}, "</td>", 0, 0, 1, 0, 0, "", {"</td>", "</div>"}},
      {"table guard row", {"</tr>", "</td>"}, "</td>", 0, 0, 1, 0, 1, "</td>", {"</tr>"}},
      {"table guard tr", {"</tr>"}, "</tr>", 0, 0, 1, 0, 0, "", {"</tr>"}},
      {"table guard p", {"</td>", "</p>"}, "</p>", 0, 0, 1, 0, 1, "</p>", {"</td>"}},
      {"null tag pops one", {"</a>", "</b>"}, nullptr, 0, 0, 0, 0, 1, "</b>", {"</a>"}},
      {"empty stack", {}, "</p>", 0, 0, 0, 0, 0, "", {}},
  };
  for (const Row& r : rows) {
    // Several rows leave tags behind on purpose, and these would change the result of the next
    // row.
    ClearCloseTags(ctx_);
    ResetRenderOutput(ctx_, 3, 0);
    for (const auto& t : r.pushed) PushCloseTag(ctx_, 0, t.c_str());
    EXPECT_EQ(PopCloseTags(ctx_, 0, r.tag, 1, r.must, r.stop, r.table_guard, r.list_guard), r.result) << r.name;
    EXPECT_EQ(Buffer(), r.written) << r.name;
    EXPECT_EQ(StackTexts(ctx_, 0), r.left) << r.name;
  }
}

TEST_F(ContextTest, AfterALostPushAnAbsentTagDoesNotEmptyTheStack) {
  PushCloseTag(ctx_, 0, "</table>");
  ctx_->close_tag_lost[0] = 1;  // the state a failed push leaves
  // Normally an absent tag empties the stack. After a lost push the tag may be missing only
  // because it was never stored, so closing everything would end the table too early.
  EXPECT_EQ(PopCloseTags(ctx_, 0, "</td>", 1, 0, 0, 0, 0), 0);
  EXPECT_EQ(StackTexts(ctx_, 0), std::vector<std::string>{"</table>"});
  // A tag that is on the stack still pops as usual while the mark is set.
  EXPECT_EQ(PopCloseTags(ctx_, 0, "</table>", 1, 0, 0, 0, 0), 1);
  EXPECT_EQ(Buffer(), "</table>");
}

TEST_F(ContextTest, NewlinesAfterBlockClosers) {
  ctx_->OptionFlags1 = kOF1Newlines;
  PushCloseTag(ctx_, 0, "</p>");
  PushCloseTag(ctx_, 0, "</span>");
  PopCloseTags(ctx_, 0, "</p>", 1, 0, 0, 0, 0);
  // The new line follows "</p>" only; the inline "</span>" gets none.
  EXPECT_EQ(Buffer(), "</span></p>\r\n");
  // Into a buffer: no new lines, texts in pop order; the output stays untouched.
  ResetRenderOutput(ctx_, 3, 0);
  PushCloseTag(ctx_, 0, "</p>");
  PushCloseTag(ctx_, 0, "</b>");
  // The string starts with a text of its own to show that popped tags are added to it and do not
  // replace it.
  std::string into = "x";
  EXPECT_EQ(PopCloseTags(ctx_, 0, "</p>", 1, 0, &into, 0, 0, 0), 1);
  EXPECT_EQ(into, "x</b></p>");
  EXPECT_EQ(Buffer(), "");
}

TEST_F(ContextTest, StackQueriesLevelsAndMarks) {
  PushCloseTag(ctx_, 1, "</ul>", 3);
  PushCloseTag(ctx_, 1, "</ul>");
  PushCloseTag(ctx_, 1, "</li>", 2);
  PushCloseTag(ctx_, 1, "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(StackTexts(ctx_, 1).front(), "abcdefghijklmnopqrs");  // cut to 19
  // The search runs from the top down and meets the "</ul>" pushed without a level first. A last
  // argument of 0 passes over it to the one with level 3, while 1 takes it as it is.
  EXPECT_EQ(GetCloseTagLevel(ctx_, 1, "</ul>", 0), 3);            // skips the level-0 node
  EXPECT_EQ(GetCloseTagLevel(ctx_, 1, "</ul>", 1), 0);
  EXPECT_EQ(GetCloseTagLevel(ctx_, 1, "</li>", 0), 2);
  EXPECT_EQ(IsCloseTagPending(ctx_, 1, "</ul>", 0), 1);
  EXPECT_EQ(IsCloseTagPending(ctx_, 1, "</ul>", 1), 0);
  EXPECT_EQ(IsCloseTagPending(ctx_, 1, "</UL>", 0), 0);  // case-sensitive
  EXPECT_EQ(IsCloseTagPending(ctx_, 0, "</ul>", 0), 0);  // the main stack is separate
  // From the top, "</li>" comes before either "</ul>", so the search for "</ul>" ends there with
  // 0.
  EXPECT_EQ(IsCloseTagPendingBefore(ctx_, 1, "</ul>", "</li>"), 0);
  EXPECT_EQ(IsCloseTagPendingBefore(ctx_, 1, "</li>", "</ul>"), 1);
  // Several barrier tags may be given, with a null among them; none of these is on the stack, so
  // "</ul>" is found.
  EXPECT_EQ(IsCloseTagPendingBefore(ctx_, 1, "</ul>", "</table>", nullptr, "</td>"), 1);
  const CloseTagNode* mark = ctx_->close_tags[1]->next->next;  // the level-0 "</ul>"
  std::string popped;
  // Everything above the mark is popped and the marked node itself stays, so both "</ul>" remain.
  PopCloseTagsToMark(ctx_, 1, mark, &popped);
  EXPECT_EQ(popped, "abcdefghijklmnopqrs</li>");
  EXPECT_EQ(StackTexts(ctx_, 1), (std::vector<std::string>{"</ul>", "</ul>"}));
  // A null mark is never met, so the whole stack is emptied.
  PopCloseTagsToMark(ctx_, 1, nullptr, &popped);
  EXPECT_TRUE(StackTexts(ctx_, 1).empty());
  EXPECT_EQ(Buffer(), "");
}

TEST_F(ContextTest, StringPoolHoldsAtMost1023Texts) {
  const char* first = InternRenderString(ctx_, "t0");
  // Together with "t0" this makes 1,023 different texts, which fills the pool exactly.
  for (int i = 1; i < 1023; ++i) InternRenderString(ctx_, ("t" + std::to_string(i)).c_str());
  EXPECT_EQ(ctx_->string_pool_count, 1023);
  const char* full = InternRenderString(ctx_, "new text");
  // A full pool gives an empty text, not null, so the result can still be read as a string.
  EXPECT_STREQ(full, "");
  // The same pointer comes back, so a text already held is found even when there is no room for a
  // new one.
  EXPECT_EQ(InternRenderString(ctx_, "t0"), first);  // still found
  EXPECT_STREQ(InternRenderString(ctx_, "t1022"), "t1022");
  EXPECT_NE(InternRenderString(ctx_, "T0"), first);  // case-sensitive: "T0" is new, pool full -> ""
  ReleaseRenderStrings(ctx_);
  EXPECT_EQ(ctx_->string_pool_count, 0);
}

TEST_F(ContextTest, ResetKeepsOptionsAndClearsPerRenderState) {
  ctx_->OptionFlags3 = 0x800;
  ctx_->MaxLineLength = 76;
  ctx_->NewlineOnParagraph = 1;
  ctx_->ForceDirection = 1;
  ctx_->highest_pab_id = 9;
  PushCloseTag(ctx_, 0, "</p>");
  InternRenderString(ctx_, "pooled");
  ctx_->wiki_link_prefix = PoolDuplicateText(session_.get(), __LINE__, "test", "wiki/");
  session_->ResetXMLProperties(ctx_);
  EXPECT_EQ(ctx_->OptionFlags3, 0x800u);
  EXPECT_EQ(ctx_->MaxLineLength, 76);
  EXPECT_EQ(ctx_->output_buffer, buffer_.data());  // the buffer pointer is an option field
  // Reset also drops the session, so whoever renders again with this context must set it anew, as
  // the last line of this test does.
  EXPECT_EQ(ctx_->session, nullptr);
  EXPECT_EQ(ctx_->NewlineOnParagraph, 0u);
  EXPECT_EQ(ctx_->ForceDirection, 0u);
  EXPECT_EQ(ctx_->highest_pab_id, 0);
  EXPECT_EQ(ctx_->close_tags[0], nullptr);
  EXPECT_EQ(ctx_->string_pool_count, 0);
  EXPECT_EQ(ctx_->wiki_link_prefix, nullptr);
  session_->ResetXMLProperties(nullptr);  // nothing
  ctx_->session = session_.get();
}

TEST_F(ContextTest, CleanupReleasesColourTextsOnlyUnderTabbedTablesBit) {
  std::uint32_t before_used = 0, after_used = 0;
  ctx_->CSSTabSelTextColor = PoolDuplicateText(session_.get(), __LINE__, "test", "red");
  ctx_->Onload = PoolDuplicateText(session_.get(), __LINE__, "test", "init()");
  // Both texts are already allocated here, so the difference between the two counts shows how many
  // blocks the cleanup released.
  PoolStatistics(session_.get(), nullptr, nullptr, &before_used, nullptr);
  session_->CleanupXMLProperties(ctx_);
  PoolStatistics(session_.get(), nullptr, nullptr, &after_used, nullptr);
  EXPECT_EQ(ctx_->Onload, nullptr);
  EXPECT_NE(ctx_->CSSTabSelTextColor, nullptr);  // bit 0x100 clear: kept
  // Exactly one block fewer: the Onload text went back to the pool and the colour text did not.
  EXPECT_EQ(after_used + 1, before_used);
  ctx_->OptionFlags2 = 0x100;
  session_->CleanupXMLProperties(ctx_);
  EXPECT_EQ(ctx_->CSSTabSelTextColor, nullptr);
  ctx_->session = session_.get();
}

// The key marks answer "absent" only for keys the index does not hold, in whatever case a key is asked
// for; a key sharing a mark with one of the index is still found absent by the search behind them.
TEST_F(ContextTest, KeyMarksNeverHideAKeyOfTheIndex) {
  char text[] = "Title='x' bgColor=#fff A1=2 DoclinksRelative='No' X=1";
  TokenizePropertyString(text, ctx_->key_index);
  // The marks are derived from the index, so they must be built after it is filled and again
  // whenever it changes.
  IndexKeyMarks(ctx_);
  std::string value;
  for (const char* key : {"Title=", "TITLE=", "bgcolor=", "BGCOLOR=", "a1=", "doclinksrelative=", "x="}) {
    EXPECT_FALSE(OptionKeyAbsent(ctx_, key)) << key;
    EXPECT_TRUE(FrameOptionValue(ctx_, key, &value)) << key;
  }
  // Only the search is checked for these keys. OptionKeyAbsent may answer false for a key that
  // shares a mark with a held one, so its false means "perhaps present".
  for (const char* key : {"Titles=", "Tixle=", "Q=", "DoclinkGraphic=", "B=", "="})
    EXPECT_FALSE(FrameOptionValue(ctx_, key, &value)) << key;
  EXPECT_TRUE(OptionKeyAbsent(ctx_, ""));
  ctx_->key_index = {};
  // Without this second call the marks would still describe the old index, and "Title=" would not
  // be reported absent.
  IndexKeyMarks(ctx_);
  EXPECT_TRUE(OptionKeyAbsent(ctx_, "Title="));
}

TEST(ContextLife, KeptContextIsReleasedByCleanupWithNull) {
  // The session is a local object instead of the fixture's, because its own end is part of what is
  // tested.
  LSXLsiSession session;
  RenderContext* kept = NewRenderContext(&session);
  ASSERT_NE(kept, nullptr);
  session.globals->cached_render_context = kept;
  std::uint32_t used_before = 0, used_after = 0;
  PoolStatistics(&session, nullptr, nullptr, &used_before, nullptr);
  session.CleanupXMLProperties(nullptr);
  PoolStatistics(&session, nullptr, nullptr, &used_after, nullptr);
  EXPECT_EQ(session.globals->cached_render_context, nullptr);
  // The kept context counts as one used block, and releasing it gives back exactly that one.
  EXPECT_EQ(used_after + 1, used_before);
  session.CleanupXMLProperties(nullptr);  // none kept: nothing happens
  // A context kept at the session's end is released with it.
  session.globals->cached_render_context = NewRenderContext(&session);
}

}  // namespace
