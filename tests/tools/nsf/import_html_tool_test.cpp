// nsf rt ... import-html, run as a program from python: a small page imported into a field of a note,
// the envelope's records, the field read back with dump, the options passed on, and the failures (a
// missing file, a wrong call) with their exit statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_env.h"

namespace {

// Puts a python program in the scratch directory, runs it through the shell and hands back its
// exit status and combined output. The one test keeps its checks in that program, which calls the
// nsf binary itself, so a failed python assert reaches gtest as a nonzero status with the
// traceback as text.
int Python(qvtest::TempNotesIni& ini, const std::string& program, std::string* output) {
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // script before python opens it.
  std::ofstream(ini.File("check.py")) << program;
  // The cd makes relative names such as page.htm and pipe.htm land in the scratch directory, and
  // NOTES_INI is inherited by each nsf process python starts.
  const std::string cmd = "cd '" + ini.dir() + "' && NOTES_INI='" + ini.IniPath() + "' python3 check.py '" +
                          QUORVEL_BINARY_DIR "/tools/nsf' >py.txt 2>&1";
  // This is a wait status, not an exit code: on Linux an exit with 1 arrives as 256.
  const int status = std::system(cmd.c_str());
  std::ifstream in(ini.File("py.txt"));
  std::stringstream ss;
  ss << in.rdbuf();
  *output = ss.str();
  // -1 marks a run ended by a signal; it cannot be mistaken for an exit code, which is 0 to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ImportHtmlTool, ImportDumpAndFailures) {
  qvtest::TempNotesIni ini;
  std::string out;
  // The steps build on one another: put prints the id that later calls use, and texts from the
  // import is the baseline for each later dump. 'start' comes first because the import adds after
  // the existing content, and the <br> between alpha and beta shows up as '\x00'.
  const int rc = Python(ini, R"PY(
import json, os, subprocess, sys
NSF = sys.argv[1]
def nsf(*args):
    p = subprocess.run([NSF, *args], capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr

assert nsf('create', 'imp.nsf')[0] == 0
p = subprocess.run([NSF, 'put', 'imp.nsf'], input='{"Form": "x", "Body": "start"}', capture_output=True, text=True)
assert p.returncode == 0, p.stderr
unid = p.stdout.strip()
assert nsf('rt', 'imp.nsf', unid, 'Body', 'convert')[0] == 0
open('page.htm', 'w').write('<html><head><style>p { color: red }</style></head>'
                            '<body><p>alpha<br>beta</p><div>gamma &amp; delta<br></div></body></html>')

rc, out, err = nsf('rt', 'imp.nsf', unid, 'Body', 'import-html', 'page.htm', '--options', 'BasePtSize=12')
assert rc == 0, (rc, out, err)
env = json.loads(out)
assert env['status'] == 0 and env['programCode'] == 0 and env['definition'] == 'Everything', env
texts = [r['text'] for r in env['result']['records'] if r['sig'] == 'CDTEXT' and r['text']]
assert texts == ['start', 'alpha', '\x00', 'beta', 'gamma & delta'], texts
assert env['result']['importStatus'] == 0

rc, out, err = nsf('rt', 'imp.nsf', unid, 'Body', 'dump')
assert rc == 0, err
dumped = [r['text'] for r in json.loads(out) if r['sig'] == 'CDTEXT' and r['text']]
assert dumped == texts, dumped

# A missing file, a folder (which reads as empty) and a pipe (which would wait for a writer) are all
# unreadable: exit 1, nothing added.
os.mkfifo('pipe.htm')
for name in ('missing.htm', '.', 'pipe.htm'):
    rc, out, err = nsf('rt', 'imp.nsf', unid, 'Body', 'import-html', name)
    assert rc == 1, (name, rc, out)
    failure = json.loads(out)
    assert failure['status'] == 259 and failure['programCode'] == 20029, failure
    assert "'" + name + "'" in failure['message'] and '259' in failure['message'], failure
    rc, out, err = nsf('rt', 'imp.nsf', unid, 'Body', 'dump')
    assert [r['text'] for r in json.loads(out) if r['sig'] == 'CDTEXT' and r['text']] == texts  # nothing added

rc, out, err = nsf('rt', 'imp.nsf', unid, 'Body', 'import-html')
assert rc != 0
rc, out, err = nsf('help', 'rt')
assert 'import-html' in out and '--options' in out, out
print('ok')
)PY", &out);
  EXPECT_EQ(rc, 0) << out;
  // The program prints ok as its last step, so this also catches a run that ends early with status
  // 0.
  EXPECT_NE(out.find("ok"), std::string::npos) << out;
}

}  // namespace
