// nsf rt, run as a program from an independent python checker: bodies built with python's struct from
// the CD record layouts, stored with nsf put, read back with "nsf rt ... dump" and compared field by
// field and byte for byte; the chunk-definition table driven once more through the "definition" the
// tool prints; member calls, failures and their exit statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_env.h"

namespace {

// Runs python scripts against the nsf program and turns their exit status into a test result. Each
// test passes Python a script, with kPrelude in front of it where a database and the record
// builders are needed, and expects 0 back. The script starts nsf as a separate process for each
// command, so state passes between commands through the stored database and the files in the
// scratch directory. A python assert that fails ends the script with a traceback, which Python
// captures and the test prints.
class RtToolTest : public ::testing::Test {
 protected:
  // Runs the python program with the nsf tool's path as its argument and the scratch NOTES.INI; its exit
  // status and output.
  int Python(const std::string& program, std::string* output) {
    // The stream is a temporary, destroyed at the end of this statement, so the script is flushed
    // and closed before the shell starts python on it. A named stream still open at the
    // std::system call could leave python with a cut-off file.
    std::ofstream(ini_.File("check.py")) << program;
    // The cd makes relative names such as rt.nsf and check.py land in the scratch directory, and
    // && stops python from running elsewhere if the cd fails. NOTES_INI is set for python alone
    // and is inherited by each nsf process it starts. Standard error is sent to py.txt after
    // standard output, so tracebacks end up in the same file. QUORVEL_BINARY_DIR has to be a
    // string literal, since it is joined to its neighbours at compile time.
    const std::string cmd = "cd '" + ini_.dir() + "' && NOTES_INI='" + ini_.IniPath() + "' python3 check.py '" +
                            QUORVEL_BINARY_DIR "/tools/nsf' >py.txt 2>&1";
    // std::system blocks until the shell is done, so py.txt is complete when it is opened below.
    const int status = std::system(cmd.c_str());
    std::ifstream in(ini_.File("py.txt"));
    std::stringstream ss;
    ss << in.rdbuf();
    *output = ss.str();
    // std::system gives a wait status, not an exit status, so the macros take it apart. A shell
    // ended by a signal, or a system call that itself failed with -1, does not count as exited and
    // gives -1, which the tests' comparison with 0 reports as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // GoogleTest builds a new fixture object for each test, so each test has its own ini_. The
  // prelude relies on this: it asserts that creating rt.nsf succeeds, once in each script that
  // includes it.
  qvtest::TempNotesIni ini_;
};

// Shared python helpers: run nsf, build records.
constexpr const char* kPrelude = R"PY(
import base64, json, struct, subprocess, sys
NSF = sys.argv[1]

def nsf(*args, stdin=None):
    p = subprocess.run([NSF, *args], input=stdin, capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr

def wrec(sig, body):  # a record with a word signature and a word length
    r = struct.pack('<HH', sig, 4 + len(body)) + body
    return r

def brec(sig, body):  # a record with a byte signature and a byte length
    return struct.pack('<BB', sig, 2 + len(body)) + body

def value(records):
    out = b''
    for r in records:
        out += r + (b'\0' if len(r) % 2 else b'')
    return out

assert nsf('create', 'rt.nsf')[0] == 0
)PY";

// The prelude's builders count the header in the length: wrec adds 4 bytes and brec 2, so the text
// record for 'Hello, world' is 4 header, 4 font and 12 text bytes, length 20, and an empty
// paragraph record has length 2. The value helper then pads a record of odd length with one zero
// byte that its length does not count. The local lrec is the third form, a word signature with a
// double-word length, and adds 6.
TEST_F(RtToolTest, DumpMatchesRecordsBuiltFromTheLayouts) {
  std::string out;
  // The script's add function fills two lists at once, recs with the bytes to store and want with
  // the reply expected for them, so record and expectation stay at the same index. The CDIDNAME
  // record tests the padding: 12 bytes of lengths, 10 zero bytes and 17 bytes of text make a body
  // of 39 and a length of 43, so a pad byte follows it in storage, yet the dump must give 43 bytes
  // of hex. Fields the dump adds beyond those in want are not compared.
  const int rc = Python(std::string(kPrelude) + R"PY(
recs, want = [], []
def add(record, sig, signame, /, **fields):
    recs.append(record)
    want.append(dict(sig=signame, signature=sig, length=len(record), hex=record.hex(), **fields))

add(wrec(0xFF82, struct.pack('<HHHHHHHHH', 3, 1, 0, 0, 0, 1440, 720, 1080, 0) + b'\0' * 40 +
         struct.pack('<HIH', 0x0008, 0, 0x0001)), 0xFF82, 'CDPABDEFINITION',
    id=3, justification=1, leftMargin=1440, rightMargin=720, firstLineLeftMargin=1080, flags=8, flags2=1)
add(brec(131, struct.pack('<H', 3)), 131, 'CDPABREFERENCE', id=3)
add(brec(221, struct.pack('<HH', 1, 0xFF85)), 221, 'CDBEGINRECORD', version=1, wrapped=0xFF85, wrappedSig='CDTEXT')
add(wrec(0xFF85, bytes([4, 1, 2, 12]) + b'Hello, world'), 0xFF85, 'CDTEXT',
    font=dict(face=4, attributes=1, color=2, size=12), text='Hello, world')
add(brec(222, struct.pack('<HH', 1, 0xFF85)), 222, 'CDENDRECORD', version=1, wrapped=0xFF85, wrappedSig='CDTEXT')
add(brec(129, b''), 129, 'CDPARAGRAPH')
add(brec(164, struct.pack('<BBHHHBBHBBH', 1, 2, 100, 200, 300, 0, 0, 0, 1, 1, 0)), 164, 'CDTABLECELL',
    row=1, column=2, leftMargin=100, rightMargin=200, width=300)
data = b'a.txt\0orig.txt\0'
add(wrec(0xFFA9, struct.pack('<HIH', 4, 0x10000000, len(data)) + data), 0xFFA9, 'CDHOTSPOTBEGIN',
    type=4, flags=0x10000000, dataLength=len(data), data=['a.txt', 'orig.txt'])
add(brec(170, b''), 170, 'CDHOTSPOTEND')
texts = [b'tid', b'cls', b'color:red', b'', b'', b'nm']
add(wrec(0xFF7A, struct.pack('<6H', *map(len, texts)) + b'\0' * 10 + b''.join(texts)), 0xFF7A, 'CDIDNAME',
    id='tid', **{'class': 'cls'}, style='color:red', title='', other='', name='nm')
add(wrec(0xFFF6, struct.pack('<IHHHHH', 1, 2, 3, 4, 0, 0) + b'\0' * 8 + b'pict'), 0xFFF6, 'CDRESOURCE',
    flags=1, type=2, resourceClass=3, length1=4, serverHintLength=0, fileHintLength=0, name='pict')
def lrec(sig, body):  # a record with a word signature and a double-word length
    return struct.pack('<HI', sig, 6 + len(body)) + body
add(lrec(153, struct.pack('<HH6HHBB', 1500, 750, 0, 0, 0, 0, 0, 0, 1, 2, 1) + b'\0\0'), 153, 'CDGRAPHIC',
    width=1500, height=750, resize=1, version=2, pixels=1)
add(lrec(125, struct.pack('<HHHII', 1, 40, 30, 12, 1) + b'\0' * 6), 125, 'CDIMAGEHEADER',
    imageType=1, width=40, height=30, imageDataSize=12, segCount=1)
add(lrec(124, struct.pack('<HH', 12, 12) + b'GIF89a012345'), 124, 'CDIMAGESEGMENT', dataSize=12, segSize=12)
add(wrec(0xFFC4, struct.pack('<HHHH', 1, 1, 0, 7) + b'\0' * 12 + b'Graphic\0'), 0xFFC4, 'CDSTORAGELINK',
    storageType=1, loadType=1, data='Graphic')
add(wrec(0xFF8A, struct.pack('<HH', 0, 25) + b'\0' * 14 + struct.pack('<7H', 0, 0, 0, 0, 4, 0, 0) + b'Body'), 0xFF8A,
    'CDFIELD', dataType=25, name='Body')
add(wrec(0xFF99, b'\x01\x02\x03'), 0xFF99, '')  # a record the dump does not decode: header and bytes only

rc, unid, err = nsf('put', 'rt.nsf', stdin=json.dumps({'Body': {'@cd': base64.b64encode(value(recs)).decode()}}))
assert rc == 0, err
rc, dump, err = nsf('rt', 'rt.nsf', unid.strip(), 'Body', 'dump')
assert rc == 0, err
got = json.loads(dump)
assert len(got) == len(want), (len(got), len(want))
for i, (g, w) in enumerate(zip(got, want)):
    assert g['n'] == i + 1, g
    for k, v in w.items():
        assert g.get(k) == v, (i, k, g.get(k), v)
    assert bytes.fromhex(g['hex']) == recs[i], i
print('ok')
)PY",
                        &out);
  // On a mismatch the output holds the record's index, the field name, the value read and the
  // value expected, taken from the tuple in the python assert.
  EXPECT_EQ(rc, 0) << out;
}

// In the rows table the second entry is the text the tool must print for the first, or None where
// the definition must be refused with status 1028. Each printed text is fed back in and must print
// as itself, so the canonical form has to be stable: 'Table 3-1' becomes 'Table 3', which stays
// 'Table 3'. rti.getFieldName serves as the member because its answer is known to be 'Body'
// whatever the chunk is. The last two rows are refused for their size: 101 numbers in one list,
// and a text of 7 + 4090 = 4097 characters.
TEST_F(RtToolTest, DefinitionsMembersAndFailures) {
  std::string out;
  // The note id comes from the first line of ls, so the put must stay the one note in the database
  // at that point. Each run is a new process with a new item, which is why a width of 6.5 set in
  // one run is gone in the next: the answer is the default 8640 twips, and 8640 / 1440 = 6. The id
  // texts of 17 and 33 digits are each one longer than an accepted length, 16 or 32, and must fail
  // before any dump is made.
  const int rc = Python(std::string(kPrelude) + R"PY(
body = value([wrec(0xFF85, bytes([1, 0, 0, 10]) + b'x')])
rc, unid, err = nsf('put', 'rt.nsf', stdin=json.dumps({'Body': {'@cd': base64.b64encode(body).decode()},
                                                      'Subject': 'plain'}))
unid = unid.strip()
rc, ls, err = nsf('ls', 'rt.nsf')
noteid = json.loads(ls.splitlines()[0])['noteid']

def run(*args):
    rc, o, e = nsf('rt', 'rt.nsf', unid, 'Body', *args)
    return rc, (json.loads(o) if o.strip() else None), e

# The definition table once more, through the canonical text the tool prints.
rows = [('Everything', 'Everything'), ('Table', None), ('Table 1', 'Table 1'), ('Table *', 'Table *'),
        ('Table 1;', 'Table 1'), ('Table 1; ', None), ('Row 2', None), ('Table 1; Row 2; Column 3', 'Table 1; Row 2; Column 3'),
        ('Inside Table 1; Row 2', None), ("text 'Dear' 2", 'Text "Dear" 2'), ('Table 3-1', 'Table 3'),
        ('Starts With Table 1', 'Starts With Table 1'), ('Ends With Table 1', 'Ends With Table 1'),
        ('GraphicHotspot 1', 'GraphicHotspot 1'), ('Graphic 1', 'Graphic 1'), ('HorizontalRule 1', 'HR 1'),
        ('table 2;row 3', 'Table 2; Row 3'), ('Table ' + ','.join(['1'] * 101), None), ('Table 1' + ' ' * 4090, None)]
for text, printed in rows:
    rc, o, e = run('--chunk', text, 'rti.getFieldName')
    if printed is None:
        assert rc == 1 and o['status'] == 1028, (text, rc, o)
        continue
    assert rc == 0 and o['definition'] == printed and o['result'] == 'Body', (text, rc, o, e)
    rc, again, e = run('--chunk', printed, 'rti.getFieldName')
    assert rc == 0 and again['definition'] == printed, (printed, again)

# The id text forms reach the same note; other lengths are refused with 546.
for idtext in ['NT%08X' % noteid, '%08X' % noteid, '%x' % noteid, unid]:
    rc, o, e = nsf('rt', 'rt.nsf', idtext, 'Body', 'rti.getNoteID')
    assert rc == 0 and o and json.loads(o)['result'] == '%x' % noteid, (idtext, rc, o, e)
for idtext in ['1' * 17, '1' * 33]:
    rc, o, e = nsf('rt', 'rt.nsf', idtext, 'Body', 'dump')
    assert rc == 1 and json.loads(o)['status'] == 546, (idtext, o)

# Members with converted arguments.
rc, o, e = run('--chunk', 'Table 2', 'DefineSubChunk', 'Row 1; Column 3')
assert rc == 0 and o['result'] == 'Table 2; Row 1; Column 3' and o['definition'] == o['result'], o
rc, o, e = run('DefineSubChunk', '@null')
assert rc == 1 and o['status'] == 1028, o
rc, o, e = run('rti.DefineChunk', 'inside section 1')
assert rc == 0 and o['definition'] == 'Inside Section 1', o
rc, o, e = run('rti.setDefaultTableWidth', '6.5')
assert rc == 0 and o['result'] is None, o
rc, o, e = run('rti.getDefaultTableWidth')
assert rc == 0 and o['result'] == 6, o  # each run has a new item: the default 8,640 twips
rc, o, e = run('rti.DefineFont', 'Arial', '--save')  # the face number is not a reply
assert rc == 0 and o['result'] is None and o['status'] == 0, o
rc, o, e = run('rti.Save', '1')
assert rc == 0 and o['result'] is None and o['status'] == 0, o
rc, o, e = run('rti.setNoteID', '5')  # a read-only row: the table refuses the set
assert rc == 1 and '-32600' in o['message'], o
rc, o, e = run('rti.Nothing')
assert rc == 1 and o['status'] == 1028, o
rc, o, e = nsf('rt', 'rt.nsf', unid, 'Missing', 'dump')
assert rc == 1 and json.loads(o)['status'] == 546, o
print('ok')
)PY",
                        &out);
  EXPECT_EQ(rc, 0) << out;
}

// Texts beyond ASCII through the tables' members: the command's UTF-8 argument is stored in the stored
// character set by the binding and read back as the same UTF-8 (nothing translated twice).
TEST_F(RtToolTest, NonAsciiTextsThroughTheTables) {
  std::string out;
  // The raw string hands the backslash escapes to python untouched, so check.py itself is plain
  // ASCII and python makes the characters. They take 2, 3, 3 and 4 bytes in UTF-8, which covers
  // each multi-byte length. The append runs with --save and the read is a second process, so the
  // text compared has been through the stored note; the 'x' in front is the text the body started
  // with.
  const int rc = Python(std::string(kPrelude) + R"PY(
body = value([wrec(0xFF85, bytes([1, 0, 0, 10]) + b'x')])
rc, unid, err = nsf('put', 'rt.nsf', stdin=json.dumps({'Body': {'@cd': base64.b64encode(body).decode()}}))
unid = unid.strip()
def run(*args):
    rc, o, e = nsf('rt', 'rt.nsf', unid, 'Body', *args)
    return rc, (json.loads(o) if o.strip() else None), e
text = ' caf\u00e9 \u20ac \u4e2d \U0001F642'
rc, o, e = run('AppendText', text, '@null', '--save')
assert rc == 0 and o['result'] is None, (rc, o, e)
rc, o, e = run('getUnformattedText')
assert rc == 0 and o['result'] == 'x' + text, (rc, o, e)
print('ok')
)PY",
                        &out);
  EXPECT_EQ(rc, 0) << out;
}

// The engine from the command line: dump marks the records inside a chunk's targets, AlterRichText
// prints the session's answer slots, and the navigation members move, count and remove.
TEST_F(RtToolTest, EngineMembersAndTargetMarks) {
  // Counting from 1, the body has 14 records: text a is 1, the first table is 2 to 5, the second
  // table is 6 to 13 with a cell and a text for each of its three rows, and text z is 14. The
  // numbers expected below follow from this list, so a record added to recs shifts nearly all of
  // them.
  std::string out;
  // 'Table 2; Row 2' marks records 9 and 10, the second row's cell and its text. 'Text *' gives
  // the six texts the targets 1 to 6, so target is the number of the match and not just a flag.
  // Locating 'Text 1' inside Table 1 answers record 4, the text in that table, and not record 1,
  // the first text of the body. The calls before Remove run without --save and leave the stored
  // body alone; Remove comes last because it saves, taking out records 6 to 13 and leaving the
  // first five and the last.
  const int rc = Python(std::string(kPrelude) + R"PY(
def text(t): return wrec(0xFF85, bytes([1, 0, 0, 10]) + t)
def begin(): return brec(163, b'\0' * 12)
def cell(r, c): return brec(164, struct.pack('<BBHHH', r, c, 0, 2880, 0) + b'\0' * 8)
def end(): return brec(165, b'\0\0')
recs = [text(b'a'), begin(), cell(0, 0), text(b't1'), end(),
        begin(), cell(0, 0), text(b'r1'), cell(1, 0), text(b'r2'), cell(2, 0), text(b'r3'), end(), text(b'z')]
rc, unid, err = nsf('put', 'rt.nsf', stdin=json.dumps({'Body': {'@cd': base64.b64encode(value(recs)).decode()}}))
unid = unid.strip()
def run(*args):
    rc, o, e = nsf('rt', 'rt.nsf', unid, 'Body', *args)
    return rc, (json.loads(o) if o.strip() else None), e

rc, o, e = run('dump', '--chunk', 'Table 2; Row 2')
assert rc == 0, e
assert [r.get('target', 0) for r in o] == [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0], o
rc, o, e = run('dump', '--chunk', 'Text *')
assert [r.get('target', 0) for r in o] == [1, 0, 0, 2, 0, 0, 0, 3, 0, 4, 0, 5, 0, 6], o
rc, o, e = run('--chunk', 'Table 2', 'AlterRichText', '1', '2315', '0', '0', '0')
assert rc == 0 and o['result']['locatedFirst'] == 6 and o['result']['locatedLast'] == 0, o
rc, o, e = run('--chunk', 'Table 2', 'AlterRichText', '2304', '0', '0', '0', '0')
assert rc == 0 and o['result']['contentCounter'] == 1, o
rc, o, e = run('--chunk', 'Table 1', 'AlterRichText', '1', '2321', '0', '0', '0', '@null', '@null', 'Text 1')
assert rc == 0 and o['result']['locatedFirst'] == 4 and o['result']['locatedLast'] == 4, o
rc, o, e = run('--chunk', 'Table 1', 'GetNextTarget')
assert rc == 0 and o['result'] == 1 and o['definition'] == 'Table 2', o
rc, o, e = run('--chunk', 'Table 2', 'GetCount', 'Row')
assert rc == 0 and o['result'] == 3, o
rc, o, e = run('--chunk', 'Table 2', 'GetCount', 'Nonsense')
assert rc == 0 and o['result'] == -1, o  # the signed count: the type cannot be counted
rc, o, e = run('--chunk', 'Table 1', 'GetLastTarget')
assert rc == 0 and o['result'] == 1 and o['definition'] == 'Table 2', o
rc, o, e = run('--chunk', 'Table 3', 'Exists')
assert rc == 0 and o['result'] == 0, o
rc, o, e = run('--chunk', 'Table 1,2', 'FindNamedChunk', '1', 'Table', 'x', '1', 'EXACT', '')
assert rc == 1 and o['status'] == 20017, o
rc, o, e = run('--chunk', 'Table 2', 'Remove', '--save')
assert rc == 0 and o['result'] is None and o['status'] == 0, o
rc, o, e = run('dump')
assert [r['hex'] for r in o] == [r.hex() for r in recs[:5] + recs[13:]], o
print('ok')
)PY",
                        &out);
  EXPECT_EQ(rc, 0) << out;
}

// "convert" writes a text field as rich text through the record writer and keeps it; a field that is
// missing fails and changes nothing; a second convert leaves the rich-text field as it is.
TEST_F(RtToolTest, ConvertTurnsATextFieldIntoStoredRichText) {
  // Empty text records are filtered out before the comparison, so convert may write some around
  // the real text without failing the test.
  std::string out;
  // The dump taken after the first convert is compared as a whole string with the one after the
  // second, so a change in any record's bytes or order would show. The missing field is checked
  // twice, by the exit status and by reading the note back with get, since a failure status alone
  // would not prove that no empty item was stored. The last call checks that an extra argument
  // after convert is an error.
  const int rc = Python(std::string(kPrelude) + R"PY(
rc, unid, err = nsf('put', 'rt.nsf', stdin=json.dumps({'Form': 'Memo', 'Body': 'Hello, rich text'}))
unid = unid.strip()
assert rc == 0, err
rc, o, e = nsf('rt', 'rt.nsf', unid, 'Body', 'convert')
assert rc == 0, (o, e)
rc, o, e = nsf('rt', 'rt.nsf', unid, 'Body', 'dump')
assert rc == 0, (o, e)
texts = [r['text'] for r in json.loads(o) if r['sig'] == 'CDTEXT' and r['text']]
assert texts == ['Hello, rich text'], o
before = o
rc, o, e = nsf('rt', 'rt.nsf', unid, 'Body', 'convert')
assert rc == 0, (o, e)
assert nsf('rt', 'rt.nsf', unid, 'Body', 'dump')[1] == before
rc, o, e = nsf('rt', 'rt.nsf', unid, 'Missing', 'convert')
assert rc != 0, (o, e)
rc, o, e = nsf('get', 'rt.nsf', unid)
assert 'Missing' not in json.loads(o), o
rc, o, e = nsf('rt', 'rt.nsf', unid, 'Body', 'convert', 'x')
assert rc != 0
print('ok')
)PY",
                        &out);
  EXPECT_EQ(rc, 0) << out;
}

// A body the loader refuses is never answered as sound: every chunk walk gives the load status; the
// target movers stop at the ends of the number range instead of wrapping around.
TEST_F(RtToolTest, DamagedBodiesAndRangeEndsAnswerAStatus) {
  // The damage is a record header at the very end that claims length 2, less than the 4 bytes the
  // header itself takes. The three records before it are sound, so a walk that stopped as soon as
  // it found Text 1 would not notice. The script therefore asks for 'Text 1' too and still expects
  // 13314, which holds if the whole body is checked before an answer is given.
  std::string out;
  // The run helper reads the global unid at the moment it is called, so the second put points it
  // at the sound note without a new definition. On that note 'Text 1' exists, which shows that the
  // earlier failures came from the damaged tail. The range checks use the ends of a 32-bit number:
  // one past 4294967295 would wrap to 0, and one before 0 would wrap to 4294967295, so both moves
  // must give 546.
  const int rc = Python(std::string(kPrelude) + R"PY(
def text(t): return wrec(0xFF85, bytes([1, 0, 0, 10]) + t)
good = [text(b'before'), brec(129, b''), text(b'after')]
bad = value(good) + struct.pack('<HH', 0xFF85, 2)   # a text record shorter than its own header
rc, unid, err = nsf('put', 'rt.nsf', stdin=json.dumps({'Body': {'@cd': base64.b64encode(bad).decode()}}))
assert rc == 0, err
unid = unid.strip()
def run(*args):
    rc, o, e = nsf('rt', 'rt.nsf', unid, 'Body', *args)
    return rc, (json.loads(o) if o.strip() else None), e
for args in (['Exists'], ['GetCount', 'Text'], ['--chunk', 'Text 1', 'GetNextTarget'],
             ['--chunk', 'Text 2', 'GetPreviousTarget'], ['--chunk', 'Text 1', 'Exists']):
    rc, o, e = run(*args)
    assert rc == 1 and o['status'] == 13314, (args, o, e)
rc, o, e = run('dump', '--chunk', 'Text 1')
assert rc == 1 and o['status'] == 13314, (o, e)

rc, unid, err = nsf('put', 'rt.nsf', stdin=json.dumps({'Body': {'@cd': base64.b64encode(value(good)).decode()}}))
unid = unid.strip()
rc, o, e = run('--chunk', 'Text 1', 'Exists')
assert rc == 0 and o['result'] == 1, o
for chunk, method in (('Table 4294967295', 'GetNextTarget'), ('Text 0', 'GetPreviousTarget')):
    rc, o, e = run('--chunk', chunk, method)
    assert rc == 1 and o['status'] == 546, (chunk, o, e)
print('ok')
)PY",
                        &out);
  EXPECT_EQ(rc, 0) << out;
}

// convert: each LF (or CR LF) of the text ends a paragraph.
TEST_F(RtToolTest, ConvertMakesAParagraphOfEachLine) {
  // The number of paragraph records must equal the number of LF characters, so the last line,
  // which has no LF behind it, gets none. 'Line one\nSecond paragraph' gives two texts and one
  // paragraph record.
  std::string out;
  // 'A\r\nB\n\nC' has three LFs and so needs three paragraph records, while the blank line adds no
  // text: the texts left after dropping empty ones are A, B and C. The final assert checks that
  // neither CR nor LF is left inside a text record, so the CR of a CR LF pair has to go along with
  // its LF.
  const int rc = Python(std::string(kPrelude) + R"PY(
for body, lines in (('Line one\nSecond paragraph', ['Line one', 'Second paragraph']),
                    ('A\r\nB\n\nC', ['A', 'B', 'C'])):
    rc, unid, err = nsf('put', 'rt.nsf', stdin=json.dumps({'Body': body}))
    unid = unid.strip()
    rc, o, e = nsf('rt', 'rt.nsf', unid, 'Body', 'convert')
    assert rc == 0, (o, e)
    rc, o, e = nsf('rt', 'rt.nsf', unid, 'Body', 'dump')
    recs = [r for r in json.loads(o) if r['sig'] in ('CDTEXT', 'CDPARAGRAPH')]
    texts = [r['text'] for r in recs if r['sig'] == 'CDTEXT' and r['text']]
    assert texts == lines, o
    assert sum(r['sig'] == 'CDPARAGRAPH' for r in recs) == body.count('\n'), o
    assert not any('\n' in r.get('text', '') or '\r' in r.get('text', '') for r in recs), o
print('ok')
)PY",
                        &out);
  EXPECT_EQ(rc, 0) << out;
}

// Remove keeps an attachment that another rich-text item of the note still refers to, and deletes one
// that nothing refers to any more.
TEST_F(RtToolTest, RemoveKeepsAttachmentsOtherItemsReferTo) {
  // The hotspot helper returns three records: a begin record of type 4 whose data is the file name
  // twice, each with a zero byte, then a text, then the end record. For shared.txt the data is 2 *
  // 11 = 22 bytes. The two names are the same because the files are attached under that very name.
  std::string out;
  // The note is put first because attach needs its id, so for a moment the hotspots name files the
  // note does not have yet. The assert on attach's output matters: if the tool stored a file under
  // another name, the hotspots would no longer refer to it and the rest would prove nothing.
  // Remove gets no --chunk and works on the whole of Body, while Other keeps its hotspot for
  // shared.txt. Extracting both files afterwards shows the difference: shared.txt comes back with
  // its contents and alone.txt fails.
  const int rc = Python(std::string(kPrelude) + R"PY(
import os
def text(t): return wrec(0xFF85, bytes([1, 0, 0, 10]) + t)
def hotspot(name):
    data = name + b'\0' + name + b'\0'
    return [wrec(0xFFA9, struct.pack('<HIH', 4, 0x10000000, len(data)) + data), text(name), brec(170, b'')]
body = [text(b'x')] + hotspot(b'shared.txt') + hotspot(b'alone.txt') + [text(b'y')]
other = [text(b'see ')] + hotspot(b'shared.txt')
doc = {'Body': {'@cd': base64.b64encode(value(body)).decode()},
       'Other': {'@cd': base64.b64encode(value(other)).decode()}}
rc, unid, err = nsf('put', 'rt.nsf', stdin=json.dumps(doc))
assert rc == 0, err
unid = unid.strip()
for name in ('shared.txt', 'alone.txt'):
    open(name, 'w').write(name)
    rc, o, e = nsf('attach', 'rt.nsf', unid, name)
    assert rc == 0 and o.strip() == name, (o, e)
rc, o, e = nsf('rt', 'rt.nsf', unid, 'Body', 'Remove', '--save')
assert rc == 0, (o, e)
assert nsf('extract', 'rt.nsf', unid, 'shared.txt', 'out1.txt')[0] == 0
assert open('out1.txt').read() == 'shared.txt'
rc, o, e = nsf('extract', 'rt.nsf', unid, 'alone.txt', 'out2.txt')
assert rc != 0, (o, e)
print('ok')
)PY",
                        &out);
  EXPECT_EQ(rc, 0) << out;
}

// A table of chunk methods through "nsf rt" on a note made with "nsf put": each call's stored records,
// read back with dump, are compared with the records python builds from the layouts.
TEST_F(RtToolTest, ChunkMethodsWriteTheExpectedRecords) {
  // A case is a name, the starting records, the chunk arguments, the call and the expected result.
  // A list as the result means the stored records must match byte for byte. A word such as 'table'
  // or 'section' selects a looser check for output too large to spell out, and None selects the
  // check of signatures for InsertText. Each case gets a new note from fresh, so the cases do not
  // depend on each other's order. A signature is read as a word when its second byte is 0xFF, as
  // in 0xFF85, and as the first byte otherwise, as in 129.
  std::string out;
  // Some expected records hold a number to trace. 40 tabs asked for are stored as 32. A width of
  // 150px must give a cell 2250 twips wide, 15 to the pixel, and 1in gives 1440. NumberDigits=2 is
  // the byte 2 after the three words of flags, type and delimiters. The page break adds a
  // paragraph definition with id 2 and refers to it by that id. The refused calls share one note
  // and run with --save, so the single dump after the loop shows that none of them changed the
  // stored body.
  const int rc = Python(std::string(kPrelude) + R"PY(
def text(t): return wrec(0xFF85, bytes([1, 0, 0, 10]) + t)
para = brec(129, b'')
def ref(i): return brec(131, struct.pack('<H', i))
def pab70(i, flags):
    return wrec(0xFF82, struct.pack('<HHHHHHHHH', i, 0, 0, 0, 0, 1440, 0, 1440, 0) + struct.pack('<h', 720) +
                b'\0' * 38 + struct.pack('<H', flags) + b'\0' * 6)
tbegin = brec(163, b'\0' * 12)
cell = brec(164, struct.pack('<BBHHH', 0, 0, 0, 2880, 0) + b'\0' * 8)
tend = brec(165, b'\0\0')
start = [text(b'a'), para, text(b'b')]
def lrec(sig, body): return struct.pack('<HI', sig, 6 + len(body)) + body

def fresh(records):
    rc, unid, err = nsf('put', 'rt.nsf', stdin=json.dumps({'Body': {'@cd': base64.b64encode(value(records)).decode()}}))
    assert rc == 0, err
    return unid.strip()

def dump(unid):
    rc, o, e = nsf('rt', 'rt.nsf', unid, 'Body', 'dump')
    assert rc == 0, e
    return [bytes.fromhex(r['hex']) for r in json.loads(o)]

cases = [
    ('AppendText', start, [], ['AppendText', 'end', '@null'], start + [text(b'end')]),
    ('AppendTabs 40', start, [], ['AppendTabs', '40'], start + [text(b'\t' * 32)]),
    ('AppendNewLines', start, [], ['AppendNewLines', '2', '1'], start + [text(b'\0\0'), para, ref(1), text(b'')]),
    ('AppendPageBreak', start, [], ['AppendPageBreak'], start + [para, pab70(2, 257), ref(2), text(b''), para, text(b'')]),
    ('InsertText on a table', [text(b'x'), tbegin, cell, text(b'c'), tend], ['--chunk', 'Table 1'],
     ['InsertText', 'y', '@null'], None),
    ('AppendHotspot', start, [], ['AppendHotspot', 'BUTTON LOTUSSCRIPT', 'Print 1', 'Sign=No', '@null'], 'button'),
    ('AppendTable', start, [], ['AppendTable', '1', '2', '', 'Width=150px', 'Width=-1in'] + ['@null'] * 18, 'table'),
    ('AppendRow', [text(b'x'), tbegin, cell, text(b'r1'), tend], ['--chunk', 'Table 1'],
     ['AppendRow', '1', '0'] + ['@null'] * 20,
     [text(b'x'), tbegin, cell, text(b'r1'), brec(164, struct.pack('<BBHHH', 1, 0, 0, 2880, 0) + b'\0' * 8),
      text(b'r1'), tend, text(b'')]),
    # A copied cell without a text record of its own still takes the caller's text.
    ('AppendRow into a cell without text', [text(b'x'), tbegin, cell, para, ref(1), tend], ['--chunk', 'Table 1'],
     ['AppendRow', '0', '0', 'n1'] + ['@null'] * 19,
     [text(b'x'), tbegin, cell, para, ref(1), brec(164, struct.pack('<BBHHH', 1, 0, 0, 2880, 0) + b'\0' * 8),
      para, ref(1), text(b''), text(b'n1'), tend, text(b'')]),
    ('MakeSection', start, [], ['MakeSection', 'Part one', '@null', 'RED'], 'section'),
    ('AppendField', start, [],
     ['AppendField', 'Total', 'Number', 'Editable', '@null', '@null', '@null', '@null', '@null', '@null',
      'NumberDigits=2'],
     start + [brec(221, struct.pack('<HH', 0, 0xFF8A)),
              wrec(0xFFFE, b'\0' * 31 + struct.pack('<I', 840) + b'\0' * 41), wrec(0xFFB0, b'\0' * 16),
              # flags, type, delimiters, number format, time format, the text font, the area lengths, the name
              wrec(0xFF8A, struct.pack('<HHHBBBB', 0x008A, 768, 0, 2, 0, 0, 0) + b'\0' * 4 + bytes([1, 0, 0, 10]) +
                   b'\0' * 8 + struct.pack('<HHH', 5, 0, 0) + b'Total'),
              brec(222, struct.pack('<HH', 0, 0xFF8A)), text(b'')]),
    ('SetImageHotspot', [text(b'a'), brec(221, struct.pack('<HH', 0, 153)), lrec(153, b'\0' * 22),
                         brec(222, struct.pack('<HH', 0, 153)), text(b'b')], [],
     ['SetImageHotspot', 'FORMULA', '1', '1', 'left=1 top=1 right=9 bottom=9', 'Rectangle', '9'], 'map'),
]
for name, body, chunk, call, want in cases:
    unid = fresh(body)
    rc, o, e = nsf('rt', 'rt.nsf', unid, 'Body', *chunk, *call, '--save')
    # Null, or the false flag of a row method (AppendRow answers true when the member failed).
    assert rc == 0 and json.loads(o)['result'] in (None, False) and json.loads(o)['status'] == 0, (name, o, e)
    got = dump(unid)
    if want == 'button':  # the body kept, then a hotspot holding the wrapped script and the default text
        joined = b''.join(got)
        assert got[:3] == start and b'Sub Click(Source As Button)\nPrint 1\nEnd Sub' in joined, name
        assert b'Action Hotspot' in joined, name
        continue
    if want == 'table':  # the body kept, then a table whose cells are 150 px and 1 inch wide
        assert got[:3] == start, (name, [r.hex() for r in got])
        cells = [struct.unpack('<HH', r[4:8]) for r in got if r[0] == 164]
        assert [right - left for left, right in cells] == [2250, 1440], (name, cells)
        assert b"width='150'" in b''.join(got) and b'\xa5' in bytes(r[0] for r in got), name
        continue
    if want == 'section':  # the body inside a red-bordered section titled as asked
        joined = b''.join(got)
        sigs = [struct.unpack('<H', r[:2])[0] if r[1] == 0xFF else r[0] for r in got]
        assert b'Part one' in joined and 0xFFAD in sigs and 174 in sigs, (name, sigs)
        first_text = next(i for i, r in enumerate(got) if r[:2] == b'\x85\xff' and r[8:9] == b'a')
        assert sigs.index(0xFFAD) < first_text < sigs.index(174), (name, sigs)
        assert any(r[0] == 210 and r[4:7] == b'\xff\0\0' for r in got), name
        continue
    if want == 'map':  # right after the graphic's end: a map holding one area
        ends = [i for i, r in enumerate(got) if r[0] == 222 and r[4:6] == struct.pack('<H', 153)]
        after = got[ends[0] + 1] if ends else b''
        assert after[:1] == b'\xdd' and after[4:6] == struct.pack('<H', 0xFFF4), (name, [r.hex() for r in got])
        assert sum(1 for r in got if r[0] == 221 and r[4:6] == struct.pack('<H', 0xFFF5)) == 1, name
        continue
    if want is None:  # the new text, then its own paragraph before the table begin
        sigs = [struct.unpack('<H', r[:2])[0] if r[1] == 0xFF else r[0] for r in got]
        assert sigs[:6] == [0xFF85, 0xFF85, 129, 0xFF82, 131, 163] and got[1] == text(b'y'), (name, sigs)
        continue
    assert got == want, (name, [r.hex() for r in got], [r.hex() for r in want])

# Refusals: nothing stored.
unid = fresh(start)
for call, status in [(['AppendResource', 'FILE', 'logo', '@null'], 1028),
                     (['AppendLink', 't', '', '@null', '@null', '@null', '@null', '@null'], 1028),
                     (['ChangeFont', '@null', '@null', '0'], 20017), (['AppendFormBody', '@null'], 1028),
                     (['AppendTable', '0', '2', '@null'] + ['@null'] * 20, 20017),
                     (['AppendHotspot', 'POPUP JAVASCRIPT', 'x', 'Sign=No', 't'], 1028),
                     (['AppendGraphic', 'BUFFER', 'a.gif', '@null'], 1028),
                     (['AppendLayer', '1 px', '@null', '@null', '@null', '1', '@null', '@null', '@null'], 20017),
                     (['AppendRow', '0', '1'] + ['@null'] * 20, 20016)]:
    rc, o, e = nsf('rt', 'rt.nsf', unid, 'Body', *call, '--save')
    # The bindings drop a member's returned status (a JSON-RPC caller sees null): the refusal shows as the
    # status the chunk keeps, when it keeps one, and always as nothing stored.
    got = json.loads(o)
    # (AppendRow answers its failure as the flag true.)
    assert (rc == 1 and got['status'] == status) or (rc == 0 and got['result'] in (None, True)), (call, rc, o, e)
assert dump(unid) == start

# Properties by name: a read, a refused write, a name the tables do not hold.
rc, o, e = nsf('rt', 'rt.nsf', unid, 'Body', 'getExists')
assert rc == 0 and json.loads(o)['result'] is True, (o, e)
rc, o, e = nsf('rt', 'rt.nsf', unid, 'Body', 'setExists', '0')
assert rc == 1 and '-32600' in json.loads(o)['message'], (o, e)
rc, o, e = nsf('rt', 'rt.nsf', unid, 'Body', 'setBytes', '5')
assert rc == 1 and 'Unknown member' in json.loads(o)['message'], (o, e)
rc, o, e = nsf('rt', 'rt.nsf', unid, 'Body', 'getNoSuchProperty')
assert rc == 1 and 'Unknown member' in json.loads(o)['message'], (o, e)
print('ok')
)PY",
                        &out);
  // The property checks at the end tell two refusals apart: writing a read-only property answers
  // with -32600, while a name that is not in the tables answers 'Unknown member'.
  EXPECT_EQ(rc, 0) << out;
}

}  // namespace

// Links through the tool: records built with python's struct, retargeted with ChangeDoclinks, read and
// written as properties, and removed with RemoveLinks; the stored records checked field by field.
TEST_F(RtToolTest, LinksAreRetargetedReadAndRemoved) {
  // This test and the two after it stand outside the unnamed namespace, yet still see RtToolTest
  // and kPrelude, because the names in it are visible in the rest of the file. GoogleTest wants
  // one fixture class for all tests of a suite, and naming the same class here keeps to that.
  std::string out;
  // The link record is a 4-byte header, 40 bytes of ids and then zero-ended strings, so the slice
  // 4 to 44 must stay as it was when ChangeDoclinks is given just a new server, and the comment
  // must stay too. A replica id is stored with its low half first: '0000000300000004' reads back
  // as the pair (4, 3). RemoveLinks must drop the links and their wrapping records but keep the
  // text: 'see ', ' and ' and 'site' join to a string with two blanks after 'see'. Every call
  // saves, so each step works on the result of the one before.
  const int rc = Python(std::string(kPrelude) + R"PY(
def text(t): return wrec(0xFF85, bytes([1, 0, 0, 10]) + t)
notelink = struct.pack('<II', 0x11111111, 0x22222222) + bytes(range(1, 33))
def export(comment, server):
    return wrec(0xFF92, notelink + comment + b'\0' + server + b'\0')
url = b'http://example.com/a'
hotspot = wrec(0xFFAD, struct.pack('<HIH', 11, 0x1008, len(url) + 1) + url + b'\0')
body = [text(b'see '), brec(221, struct.pack('<HH', 0, 0xFF92)), export(b'Comment', b'OldHint'),
        brec(222, struct.pack('<HH', 0, 0xFF92)), text(b' and '), hotspot, text(b'site'), brec(174, b'')]
rc, unid, err = nsf('put', 'rt.nsf', stdin=json.dumps({'Body': {'@cd': base64.b64encode(value(body)).decode()}}))
assert rc == 0, err
unid = unid.strip()

def dump():
    rc, o, e = nsf('rt', 'rt.nsf', unid, 'Body', 'dump')
    assert rc == 0, e
    return [bytes.fromhex(r['hex']) for r in json.loads(o)]

def call(*args):
    rc, o, e = nsf('rt', 'rt.nsf', unid, 'Body', *args, '--save')
    assert rc == 0, (args, o, e)
    return json.loads(o)['result']

assert call('ChangeDoclinks', '@null', '@null', '@null', '@null', 'CN=New/O=Org', '@null', '@null', '@null',
            '@null', '@null', '@null', '@null') is None
links = [r for r in dump() if r[:2] == b'\x92\xff']
assert len(links) == 1 and links[0][4:44] == notelink, [r.hex() for r in links]
assert links[0][44:].rstrip(b'\0').split(b'\0') == [b'Comment', b'CN=New/O=Org'], links[0]
assert call('getLinkHintServer') == 'CN=New/O=Org'
assert call('getLinkURL') == 'http://example.com/a'
assert call('setLinkReplicaID', '0000000300000004') is None
links = [r for r in dump() if r[:2] == b'\x92\xff']
assert struct.unpack('<II', links[0][4:12]) == (4, 3), links[0].hex()
assert call('RemoveLinks', '0') is None
got = dump()
sigs = [struct.unpack('<H', r[:2])[0] if r[1] == 0xFF else r[0] for r in got]
assert not any(s in (0xFF92, 0xFFAD, 174, 221, 222) for s in sigs), sigs
assert b''.join(r[8:] for r in got if r[:2] == b'\x85\xff').replace(b'\0', b'') == b'see  and site', got
print('ok')
)PY",
                        &out);
  EXPECT_EQ(rc, 0) << out;
}

// The help names what METHOD may be: the members the tables serve (with their parameters; properties as
// get/set, a read-only one only as get), the direct members, and the command's own words; no refused row.
TEST_F(RtToolTest, HelpListsTheTablesMembers) {
  // Runs of blanks and line ends in the help are folded to one blank before the search, so an
  // entry such as 'GetCount targetType' is found even where the help wraps a line inside it.
  std::string out;
  // This script does without kPrelude, since help needs no database and no records. The words are
  // looked up as plain substrings, so each unwanted word must not appear anywhere in the text, not
  // even inside a longer name. getExists is expected and setExists is not, which agrees with the
  // refused write of that property in the chunk-method test; the same goes for rti.setNoteID.
  const int rc = Python(R"PY(
import subprocess, sys
p = subprocess.run([sys.argv[1], 'help', 'rt'], capture_output=True, text=True)
assert p.returncode == 0, p.stderr
text = ' '.join(p.stdout.split())
for word in ['dump', 'convert', 'import-html', 'rti.getFieldName', 'GetCount targetType', 'AppendText text fontSpecs',
             'rti.setHyperLinkFont VALUE', 'rti.GetJSON itemList properties', 'getExists', 'rti.DefineChunk',
             'AlterRichText', 'DefineSubChunk']:
    assert word in text, word
for word in ['rti.ExportToEML', 'rti.setNoteID', 'rti.getFontColors', 'setExists', 'rti.GetAsText', 'GenerateXML']:
    assert word not in text, word
print('ok')
)PY",
                        &out);
  EXPECT_EQ(rc, 0) << out;
}

// Wiki matching and the item's link matching through nsf rt, on a page database made with nsf put and
// nsf view create: a page reference becomes a document link, a search reference a URL link with its
// query percent-encoded; the item's link matching links a key word.
TEST_F(RtToolTest, WikiAndItemLinkMatchingReachTheirMembers) {
  // The pages database needs both its view and its page before any matching runs: the calls name
  // the view 'Pages' and the item 'Subject', and the one document there, with the subject Paris,
  // is what the links are to lead to.
  std::string out;
  // A dump's hex that starts with 92ff is a record with the signature 0xFF92, low byte first, the
  // document link. In the search reference 'a&b c' must become 'a%26b%20c'; an & left as it is
  // would end the query value after the a. That address is looked for in the hex of all records
  // joined, so the test does not depend on which record holds it. The second note has the bare
  // word Paris without brackets, which rti.LinkMatching is expected to link by itself.
  const int rc = Python(std::string(kPrelude) + R"PY(
assert nsf('create', 'pages.nsf')[0] == 0
view = {'name': 'Pages', 'selection': 'SELECT Form = "Page"',
        'columns': [{'title': 'Subject', 'item': 'Subject', 'sort': 'ascending'}]}
rc, o, e = nsf('view', 'create', 'pages.nsf', stdin=json.dumps(view))
assert rc == 0, e
assert nsf('put', 'pages.nsf', stdin=json.dumps({'Form': 'Page', 'Subject': 'Paris'}))[0] == 0
def text(t): return wrec(0xFF85, bytes([1, 0, 0, 10]) + t)
def body(t):
    rc, unid, err = nsf('put', 'rt.nsf', stdin=json.dumps({'Body': {'@cd': base64.b64encode(value([text(t)])).decode()}}))
    assert rc == 0, err
    return unid.strip()
def run(unid, *args):
    rc, o, e = nsf('rt', 'rt.nsf', unid, 'Body', *args)
    return rc, (json.loads(o) if o.strip() else None), e
def sigs(unid):
    rc, o, e = run(unid, 'dump')
    assert rc == 0, e
    return o

unid = body(b'See ((Paris)) or ((google:a&b c))')
rc, o, e = run(unid, 'WikiMatching', '', 'pages.nsf', 'Pages', 'Subject', '', 'OneWayOnly=Yes', '--save')
assert rc == 0 and o['result'] == 0, (o, e)
dump = sigs(unid)
hexes = ''.join(r['hex'] for r in dump)
assert any(r['hex'].startswith('92ff') for r in dump), dump
assert 'https://www.google.com/search?q=a%26b%20c'.encode().hex() in hexes, dump
rc, o, e = run(unid, 'WikiMatching', '', '', 'Pages', 'Subject', '', '')
assert rc != 0 and o['status'] == 20017, o

unid = body(b'I love Paris now')
rc, o, e = run(unid, 'rti.LinkMatching', '', 'pages.nsf', 'Pages', 'Subject', '', '', '--save')
assert rc == 0, (o, e)
assert any(r['hex'].startswith('92ff') for r in sigs(unid))
print('ok')
)PY",
                        &out);
  EXPECT_EQ(rc, 0) << out;
}

namespace {

// The field's EPUB book through the tool: saved with the note, then read back with nsf extract and
// opened by python's zipfile ("mimetype" first and stored, the title escaped and read back whole).
TEST_F(RtToolTest, ExportToEPubAttachesTheBook) {
  // The body here is a plain text field, not stored records, so the export also has to cope with
  // an item that was not put as rich text. Without --save the book would not reach the stored
  // note, and extract, which is a separate process, could not find it.
  std::string out;
  // An EPUB container must have its mimetype entry first and uncompressed, so that a reader can
  // recognise the file from its opening bytes; the order of infolist is the order in the archive.
  // testzip reads every entry and returns None when all the checksums hold. The title 'A&<B' has
  // two characters that XML reserves: written raw, they would make the parse of content.opf raise
  // an error, and escaped twice, they would read back as a different text.
  const int rc = Python(std::string(kPrelude) + R"PY(
import xml.etree.ElementTree as ET, zipfile
rc, unid, err = nsf('put', 'rt.nsf', stdin=json.dumps({'Subject': 'S', 'Body': 'Hello, rich text'}))
unid = unid.strip()
rc, o, e = nsf('rt', 'rt.nsf', unid, 'Body', 'rti.ExportToEPub', '', 'XHTML', "dc:title='A&<B'", '--save')
assert rc == 0, (rc, o, e)
rc, o, e = nsf('extract', 'rt.nsf', unid, 'Serivane.epub', 'book.epub')
assert rc == 0, (rc, o, e)
book = zipfile.ZipFile('book.epub')
first = book.infolist()[0]
assert first.filename == 'mimetype' and first.compress_type == zipfile.ZIP_STORED, first
assert book.testzip() is None
title = ET.fromstring(book.read('content.opf')).find('.//{http://purl.org/dc/elements/1.1/}title').text
assert title == 'A&<B', title
print('ok')
)PY",
                        &out);
  EXPECT_EQ(rc, 0) << out;
}

}  // namespace
