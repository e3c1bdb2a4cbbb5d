// HTML import through the user's door: pages imported with "nsf rt ... import-html" and rendered back
// with "nsf render", each step a program run under the sanitizer build. The text that python's
// html.parser reads from the rendered page (outside head, script and style, references resolved, white
// space collapsed, blocks apart) equals the text it reads from the source page; and every input of
// HTML Tidy's regression corpus goes through both steps without a crash, a sanitizer report or a hang.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_env.h"

namespace {

// Python programs do the checking here, and the C++ side judges only their exit code and a closing
// "ok". This shared prelude goes in front of each test's own script: it puts a page into a note's
// rich-text field, renders that field to a file and returns both exit codes, both error texts and
// the page. One test compares the text of source and rendered page, the other looks only at exit
// codes and sanitizer reports. In text_of, block tags count as blanks and inline tags as nothing:
// "<p>a</p><p>b</p>" gives "a b", but "<b>a</b>c" gives "ac".
constexpr const char* kCommon = R"PY(
import html.parser, os, shutil, subprocess, sys, concurrent.futures
NSF = sys.argv[1]
BLOCKS = {'p', 'div', 'br', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'pre', 'blockquote', 'center', 'li', 'ul', 'ol',
          'table', 'tr', 'td', 'th', 'hr', 'body', 'dl', 'dt', 'dd', 'address', 'tbody', 'thead'}
class Text(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.skip = 0
        self.parts = []
    def handle_starttag(self, tag, attrs):
        if tag in ('head', 'script', 'style', 'title'): self.skip += 1
        if tag in BLOCKS: self.parts.append(' ')
    def handle_endtag(self, tag):
        if tag in ('head', 'script', 'style', 'title') and self.skip: self.skip -= 1
        if tag in BLOCKS: self.parts.append(' ')
    def handle_data(self, d):
        if not self.skip: self.parts.append(d)
def text_of(s):
    t = Text()
    t.feed(s)
    t.close()
    return ' '.join(''.join(t.parts).replace('\xa0', ' ').split())
def nsf(*a, stdin=None):
    p = subprocess.run([NSF, *a], input=stdin, capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode('utf-8', 'replace'), p.stderr.decode('utf-8', 'replace')
def new_note(db):
    rc, unid, err = nsf('put', db, stdin=b'{"Form": "x", "Body": ""}')
    assert rc == 0, (db, err)
    unid = unid.strip()
    rc, out, err = nsf('rt', db, unid, 'Body', 'convert')
    assert rc == 0, (db, out, err)
    return unid
def import_and_render(path, db, work, unid=None):
    # A new note for each input (made here, or given: a fresh copy of a database holding one new note);
    # the import, then the rendering of its field.
    if unid is None: unid = new_note(db)
    rc, out, err = nsf('rt', db, unid, 'Body', 'import-html', path)
    page = os.path.join(work, 'out.html')
    if os.path.exists(page): os.remove(page)
    rc2, out2, err2 = nsf('render', db, unid, '--item', 'Body', '--out', page)
    rendered = open(page, encoding='utf-8', errors='replace').read() if os.path.exists(page) else ''
    return rc, err, rc2, err2, rendered
def new_database(work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    db = os.path.join(work, 'd.nsf')
    rc, out, err = nsf('create', db)
    assert rc == 0, (db, out, err)
    return db
)PY";

// Runs the prelude plus the given program and returns its exit code. The script gets the nsf
// program as argv[1] and the source folder as argv[2]. It starts inside the temporary folder, so
// relative work folders such as "w" are made there. Standard error goes to the same file as
// standard output, so the traceback of a failed assert reaches the caller's message.
int Python(qvtest::TempNotesIni& ini, const std::string& program, std::string* output) {
  std::ofstream(ini.File("check.py")) << kCommon << program;
  const std::string cmd = "cd '" + ini.dir() + "' && NOTES_INI='" + ini.IniPath() + "' python3 check.py '" +
                          QUORVEL_BINARY_DIR "/tools/nsf' '" QUORVEL_SOURCE_DIR "' >py.txt 2>&1";
  const int status = std::system(cmd.c_str());
  std::ifstream in(ini.File("py.txt"));
  std::stringstream ss;
  ss << in.rdbuf();
  *output = ss.str();
  // std::system gives a wait status, not an exit code: a failed assert arrives as 256 and becomes
  // 1. If the shell was ended by a signal or could not be started, the result is -1, which no
  // caller takes for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ImportHtmlRoundTrip, PagesKeepEveryCharacterOfTheirText) {
  qvtest::TempNotesIni ini;
  std::string out;
  // Passing no unid makes import_and_render create a new note for each page, so no text is left
  // over from the page before, though all share one database. Both steps must exit with 0 here,
  // unlike in the corpus test. The minimum of five pages keeps an almost empty folder from
  // passing.
  const int rc = Python(ini, R"PY(
pages = os.path.join(sys.argv[2], 'tests', 'htmlimport', 'pages')
names = sorted(n for n in os.listdir(pages) if n.endswith('.html'))
assert len(names) >= 5, names
work = os.path.abspath('w')
db = new_database(work)
for name in names:
    path = os.path.join(pages, name)
    rc, err, rc2, err2, rendered = import_and_render(path, db, work)
    assert rc == 0 and rc2 == 0, (name, rc, err, rc2, err2)
    want = text_of(open(path, encoding='utf-8').read())
    got = text_of(rendered)
    assert want == got, (name, want, got)
print('ok', len(names))
)PY", &out);
  EXPECT_EQ(rc, 0) << out;
  // The word is printed after the last assert, so it shows that the script reached its end.
  EXPECT_NE(out.find("ok"), std::string::npos) << out;
}

// The corpus is checked in four shards (every fourth file), so that each stays well within a test's time
// on a loaded machine and the shards can run side by side.
class TidyCorpusShard : public ::testing::TestWithParam<int> {};

TEST_P(TidyCorpusShard, ImportsAndRendersCleanly) {
  namespace fs = std::filesystem;
  fs::path corpus = fs::path(QUORVEL_SOURCE_DIR) / "../shared/corpora/tidy-html5-tests";
  std::error_code ec;
  // Two places are tried, relative to the source folder. The error_code form makes a missing
  // folder answer false instead of throwing.
  if (!fs::is_directory(corpus, ec)) corpus = fs::path(QUORVEL_SOURCE_DIR) / "../../shared/corpora/tidy-html5-tests";
  if (!fs::is_directory(corpus, ec)) GTEST_SKIP() << "../shared/corpora/tidy-html5-tests is absent";
  qvtest::TempNotesIni ini;
  std::string out;
  // canonical throws for a path that does not exist, so it has to come after the skip above. These
  // two assignments stand before the script that reads them.
  const std::string head =
      "CORPUS = '" + fs::canonical(corpus).string() + "'\nSHARD = " + std::to_string(GetParam()) + "\n";
  // The list is sorted before slicing because each shard walks the corpus in its own process and
  // all must see the same order: shard 1 takes files 1, 5, 9 and so on. Copying the template
  // spares each input the create, put and convert runs. A program killed by a signal has a
  // negative return code, which falls outside 0 and 1, and one that runs past 120 seconds raises
  // an exception that pool.map passes on, so the script fails. Error output is searched too, since
  // a sanitizer report may come with exit code 1.
  const int rc = Python(ini, head + R"PY(
files = sorted(os.path.join(d, f) for d, _, fs in os.walk(CORPUS) for f in fs)[SHARD::4]
import threading
local = threading.local()
def one(path):
    # Each worker thread has its own folder and a database holding one new note, made once; every input
    # goes into a fresh copy of that database, so each is imported into a new, empty note.
    if not hasattr(local, 'db'):
        local.work = os.path.abspath('w%d' % threading.get_ident())
        template = new_database(local.work)
        local.unid = new_note(template)
        local.template = template + '.new'
        os.replace(template, local.template)
        local.db = template
    shutil.copyfile(local.template, local.db)
    rc, err, rc2, err2, rendered = import_and_render(path, local.db, local.work, local.unid)
    bad = [e for e in (err, err2) if 'Sanitizer' in e or 'runtime error' in e]
    # 0 or the importer's failure (1) for the import; render gives 0, or 1 for a field it cannot render.
    return path if bad or rc not in (0, 1) or rc2 not in (0, 1) else None, (path, rc, rc2, bad[:1])
failures = []
with concurrent.futures.ThreadPoolExecutor(3) as pool:  # three programs at a time
    for failed, detail in pool.map(one, files):
        if failed: failures.append(detail)
assert not failures, failures[:5]
print('ok', len(files))
)PY", &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("ok"), std::string::npos) << out;
}

// The upper bound is exclusive, giving shards 0 to 3. It must match the step of 4 in the script's
// slice: with Range(0, 3), files 3, 7, 11 and so on would not be tested.
INSTANTIATE_TEST_SUITE_P(ImportHtmlRoundTrip, TidyCorpusShard, ::testing::Range(0, 4));

}  // namespace
