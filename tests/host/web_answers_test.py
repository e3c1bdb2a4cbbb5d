#!/usr/bin/env python3
# Whether a client can trust what the web API answers, checked from outside on the demo host (written by
# scripts/demo-data, started as scripts/run starts it) with curl, python's csv, xmllint, PIL and headless
# chromium. Each group is a table of rows: non-ASCII texts in XML and CSV, JSON read and written back,
# wrong values refused with nothing stored, the pictures rendered pages refer to (and a reader-hidden
# document's answering as missing), charset labels that agree, titles cut between characters, and the
# JSON-RPC batch limit named.
#   web_answers_test.py SOURCE_DIR BINARY_DIR
# Exits 77 (skipped) when curl, xmllint or PIL is missing, except under CI=true, where that fails; the
# chromium group is skipped alone when chromium is missing outside CI.
import csv
import html
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

try:
    from PIL import Image
except ImportError:
    # The distribution's python carries PIL when another python comes first on PATH.
    if os.path.exists("/usr/bin/python3") and sys.executable != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    Image = None

CI = os.environ.get("CI") == "true"
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


def skip(what):
    if CI:
        print(f"{what} is needed under CI=true", file=sys.stderr)
        sys.exit(1)
    print(f"SKIP: {what} is missing", file=sys.stderr)
    sys.exit(77)


for tool in ("curl", "xmllint"):
    if not shutil.which(tool):
        skip(tool)
if Image is None:
    skip("python3 PIL (python3-pil)")
from rich_pictures import with_picture  # noqa: E402  (needs PIL)

src, build = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp()
demo = os.path.join(work, "demo")
env = dict(os.environ, NOTES_INI=os.path.join(demo, "notes.ini"), QUORVEL_DEMO_PASSWORD="demo")
nsf_tool = os.path.join(build, "tools", "nsf")
failures = []


def fail(row, text):
    failures.append(f"{row}: {text}")
    print(f"FAIL {row}: {text}", file=sys.stderr)


def nsf(*args, stdin=None):
    done = subprocess.run([nsf_tool, *args], input=stdin, capture_output=True, env=env, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"nsf {' '.join(args)}: {done.stderr}")
    return done.stdout.strip()


def put(document):
    return nsf("put", "apps/crm.nsf", stdin=json.dumps(document, ensure_ascii=False))


def count():
    return json.loads(nsf("info", "apps/crm.nsf"))["documents"]


class Reply:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def header(self, name):
        return self.headers.get(name.lower(), "")


def curl(path, *args, method=None, body=None, user=None, accept=None, content_type=None):
    command = ["curl", "-s", "--noproxy", "*", "--max-time", "30", "-D", "-", "-o", os.path.join(work, "body")]
    if method:
        command += ["-X", method]
    if user:
        command += ["-u", user]
    if accept:
        command += ["-H", f"Accept: {accept}"]
    if body is not None:
        with open(os.path.join(work, "request"), "wb") as f:
            f.write(body if isinstance(body, bytes) else body.encode())
        command += ["-H", f"Content-Type: {content_type or 'application/json'}",
                    "--data-binary", "@" + os.path.join(work, "request")]
    command += [*args, url + path]
    head = subprocess.run(command, capture_output=True, check=True).stdout.decode("latin-1")
    blocks = [b for b in head.split("\r\n\r\n") if b.startswith("HTTP/")]
    lines = blocks[-1].split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    with open(os.path.join(work, "body"), "rb") as f:
        return Reply(int(lines[0].split()[1]), headers, f.read())


def json_of(body):
    """The JSON of a reply body, or None when it is not JSON (an error page)."""
    try:
        return json.loads(body)
    except ValueError:
        return None


# ---- fixtures: the demo directory, and documents with non-ASCII texts and pictures

subprocess.run(["bash", os.path.join(src, "scripts", "demo-data"), demo, nsf_tool], check=True, env=env,
               stdout=subprocess.DEVNULL)

SUBJECT = "Grüße aus München — Ελληνικά · 日本語 · 😀"


def rich_document(subject, body_text, picture=None, extra=None):
    """A document whose Body is rich text of `body_text` (written by the record writer), followed by a
    picture ("PNG" or "GIF") in an item of its own."""
    document = {"Form": "Memo", "Subject": subject, "Body": body_text}
    document.update(extra or {})
    unid = put(document)
    nsf("rt", "apps/crm.nsf", unid, "Body", "convert")
    if picture:
        stored, _ = with_picture(json.loads(nsf("get", "apps/crm.nsf", unid)), picture)
        nsf("put", "apps/crm.nsf", "--unid", unid, "--replace", stdin=json.dumps(stored, ensure_ascii=False))
    return unid


plain = put({"Form": "Memo", "Subject": SUBJECT, "Lines": "line1\nline2\ttab & <b>", "N": 5,
             "T": {"@time": "2026-12-24T10:00:00Z"}, "L": ["a", "Müller"], "NL": [1, 2.5],
             "DocAuthors": {"@flags": ["summary", "authors"], "value": ["CN=Demo/O=Quorvel"]},
             # Values whose JSON form must come back as it went: names beyond ASCII, a list entry that
             # holds the list joint, a time without a date, a date alone, a list of times, a text whose
             # flags the reply shows with an empty type word.
             "Größe": "x", "日本": 1, "Joint": ["a];[b", "c"], "Clock": {"@time": "17:24:58"},
             "Day": {"@time": "2026-12-24"}, "Days": [{"@time": "2026-12-24"}, {"@time": "2026-12-25T10:00:00+01:00"}],
             "Quiet": {"@flags": ["protected"], "value": "x"}})
company = put({"Form": "Company", "Name": "Müller " + SUBJECT, "Category": "Customers", "City": "München"})
with_png = rich_document(SUBJECT, "Grüße aus München, 日本語 und 😀.", "PNG")
with_gif = rich_document("a" + "日本語の" * 20, "Ein Bild.", "GIF")
hidden = rich_document("Hidden", "Not for you.", "PNG",
                       {"DocReaders": {"@flags": ["summary", "readers"], "value": ["CN=Nobody/O=Quorvel"]}})
titles = {n: rich_document("x" * n + "日本語の" * 30, "t") for n in range(3)}
# A rich-text item whose name is beyond ASCII, addressed as the item list gives it.
body_named = put({"Form": "Memo", "Subject": "Körper", "Körper": "Grüße im Körper"})
nsf("rt", "apps/crm.nsf", body_named, "Körper", "convert")
# A view named beyond ASCII whose columns show items named beyond ASCII, and a document in it under a
# category beyond ASCII.
nsf("view", "create", "apps/crm.nsf", stdin=json.dumps({
    "name": "Übersicht", "selection": 'SELECT Form = "Company"',
    "columns": [{"title": "Kategorie", "item": "Category", "categorized": True},
                {"title": "Größe", "item": "Größe", "sort": "ascending"},
                {"title": "日本", "item": "日本"}, {"title": "Name", "item": "Name"}]}, ensure_ascii=False))
oil = put({"Form": "Company", "Name": "Ölwerk", "Category": "Kunden/Ärzte", "Größe": "groß", "日本": "東京"})
# A database whose file and title are named beyond ASCII, served by the configuration.
nsf("create", "apps/Bücher.nsf", "--title", "Bücher")
nsf("acl", "set", "apps/Bücher.nsf", "CN=Demo/O=Quorvel", "editor", "--delete", "--create")
nsf("acl", "set", "apps/Bücher.nsf", "Anonymous", "reader")
book = nsf("put", "apps/Bücher.nsf", stdin='{"Form": "Buch", "Titel": "Faust"}')

book_picture = nsf("put", "apps/Bücher.nsf", stdin='{"Form": "Buch", "Body": "Ein Bild."}')
nsf("rt", "apps/Bücher.nsf", book_picture, "Body", "convert")
stored, _ = with_picture(json.loads(nsf("get", "apps/Bücher.nsf", book_picture)), "PNG")
nsf("put", "apps/Bücher.nsf", "--unid", book_picture, "--replace", stdin=json.dumps(stored, ensure_ascii=False))
servers = json.loads(nsf("export", "quorvel-config.nsf", "Servers", "--format", "json"))
server_doc = [d["UNID"] for d in servers["quorvel-results"]["documents"] if d["Name"] == "*"][0]
nsf("put", "quorvel-config.nsf", "--parent", server_doc, stdin=json.dumps({
    "Form": "Database", "DBPath": "apps/Bücher.nsf", "KelvoEnabled": ["REST", "RPC"], "CreateDocs": "CreateDocs",
    "Discoverable": "Discoverable", "ViewsAllowed": "All"}, ensure_ascii=False))
attachment = os.path.join(work, "report.pdf")
with open(attachment, "wb") as f:
    f.write(b"%PDF-1.4 not really\n")
nsf("attach", "apps/crm.nsf", with_png, attachment)
# A stored HTML page whose script, if it ran, would act on this host's origin with the reader's login.
scripted_page = os.path.join(work, "page.html")
with open(scripted_page, "w") as f:
    f.write("<html><body><p>stored page</p><script>document.body.textContent = 'ran on:' + "
            "location.origin;</script></body></html>\n")
nsf("attach", "apps/crm.nsf", with_png, scripted_page)

listen = os.path.join(work, "listen")
host = subprocess.Popen([os.path.join(build, "src", "host", "quorvel-httpd"), "--data", demo, "--listen",
                         "127.0.0.1:0"], stdout=open(listen, "w"), stderr=open(os.path.join(work, "host.err"), "w"),
                        env=env)
url = None
for _ in range(100):
    match = re.search(r"listening on (http://[0-9.:]+)/", open(listen).read())
    if match:
        url = match.group(1)
        break
    time.sleep(0.1)
if not url:
    print("the host did not start: " + open(os.path.join(work, "host.err")).read(), file=sys.stderr)
    host.kill()
    sys.exit(1)
docs = "/apps/crm.nsf/api/kelvo/documents"

try:
    # ---- every text in the charset its reply declares (UTF-8 for XML and CSV)
    xml = curl(f"{docs}/{plain}?format=xml")
    lint = subprocess.run(["xmllint", "--noout", "-"], input=xml.body, capture_output=True)
    if lint.returncode != 0 or SUBJECT.encode() not in xml.body:
        fail("document XML", f"xmllint: {lint.stderr.decode()[:300]} {xml.body[:300]!r}")
    for row, path, column, expected in [
        ("document CSV", f"{docs}/{plain}?format=csv", "Subject", SUBJECT),
        ("view CSV", "/apps/crm.nsf/api/kelvo/views/Companies?format=csv", "Name", "Müller " + SUBJECT),
    ]:
        reply = curl(path)
        try:
            rows = list(csv.DictReader(io.StringIO(reply.body.decode("utf-8"))))
            if "charset=UTF-8" not in reply.header("Content-Type") or expected not in [r.get(column) for r in rows]:
                fail(row, f"{reply.header('Content-Type')} {rows}")
        except UnicodeDecodeError as error:
            fail(row, f"not UTF-8: {error} {reply.body[:200]!r}")

    # ---- JSON read and written back leaves the document as it was
    before = nsf("get", "apps/crm.nsf", plain)
    reply = curl(f"{docs}/{plain}", user="demo:demo")
    read = json.loads(reply.body)
    if read.get("Lines") != "line1\nline2\ttab & <b>" or read.get("Subject") != SUBJECT:
        fail("JSON texts", reply.body[:300])
    if read.get("Größe") != "x" or read.get("日本") != 1 or read.get("Joint") != ["a];[b", "c"]:
        fail("JSON names and list entries", reply.body[:600])
    for method in ("PUT", "PATCH"):
        status = curl(f"{docs}/{plain}", method=method, body=reply.body, user="demo:demo").status
        after = nsf("get", "apps/crm.nsf", plain)
        if status != 200 or after != before:
            fail(f"JSON {method} back", f"{status}\n{before}\n{after}")

    # ---- a rich-text item named beyond ASCII: listed under its name, and its href renders it
    listed = json.loads(curl(f"{docs}/{body_named}/rtitems").body)
    href = listed[0].get("@href", "") if listed else ""
    item = json.loads(curl(href).body) if href.endswith("/rtitems/K%C3%B6rper") else {}
    if [e.get("item") for e in listed] != ["Körper"] or "Grüße im Körper" not in html.unescape(item.get("Körper", {}).get("content", "")):
        fail("non-ASCII rich-text item", f"{listed} {item}")

    # ---- names and keys beyond ASCII in the address (percent-encoded, as browsers send them) and in
    # headers (UTF-8): the view, its columns, its key and the items asked for
    overview = "/apps/crm.nsf/api/kelvo/views/%C3%9Cbersicht"
    wanted = {"Category": "Kunden/Ärzte", "Größe": "groß", "日本": "東京", "Name": "Ölwerk"}
    for row, path, headers in [
        ("view by encoded name and key", overview + "?key=Kunden%2F%C3%84rzte", []),
        ("view key in X-Key-Value", overview, ["-H", "X-Key-Value: Kunden/Ärzte"]),
    ]:
        reply = curl(path, *headers)
        entries = [{k: v for k, v in e.items() if not k.startswith("@")} for e in json_of(reply.body) or []]
        if reply.status != 200 or entries != [wanted]:
            fail(row, f"{reply.status} {entries} {reply.body[:300]!r}")
    reply = curl(overview + "?format=csv&key=Kunden%2F%C3%84rzte")
    table = list(csv.reader(io.StringIO(reply.body.decode("utf-8", "replace"))))
    if table != [list(wanted), list(wanted.values())]:
        fail("view CSV with columns beyond ASCII", f"{table}")
    for row, path, headers in [
        ("items asked for in the query", f"{docs}/{oil}?items=Name,Gr%C3%B6%C3%9Fe,%E6%97%A5%E6%9C%AC", []),
        ("items asked for in X-Items-List", f"{docs}/{oil}", ["-H", "X-Items-List: Name,Größe,日本"]),
    ]:
        read = json_of(curl(path, *headers).body) or {}
        if {k: v for k, v in read.items() if not k.startswith("@")} != {"Name": "Ölwerk", "Größe": "groß", "日本": "東京"}:
            fail(row, f"{read}")

    # ---- a chunk whose definition quotes text beyond ASCII, percent-encoded in the path
    chunk = curl(f"{docs}/{with_png}/rtitems/Body/chunks/Text%20Substr%20%27M%C3%BCnchen%27/$Text")
    if "München" not in str((json_of(chunk.body) or {}).get("Body")):
        fail("chunk definition beyond ASCII", chunk.body[:300])

    # ---- a database named beyond ASCII: discovered under its title, its href and a new document's
    # Location percent-encoded, and both lead to it
    services = json.loads(curl("/api/kelvo").body)
    listed = [d for s in services["services"] for d in s.get("databases", []) if d.get("title") == "Bücher"]
    base = listed[0]["href"][:-len("/api/kelvo")] if listed else ""
    if base != "/apps/B%C3%BCcher.nsf":
        fail("database beyond ASCII discovered", f"{services}")
    read = json_of(curl(f"{base}/api/kelvo/documents/{book}").body) or {}
    if read.get("Titel") != "Faust":
        fail("database beyond ASCII read", f"{read}")
    reply = curl(f"{base}/api/kelvo/documents", method="POST", body='{"Form": "Buch", "Titel": "Werther"}',
                 user="demo:demo")
    location = reply.header("Location")
    if reply.status != 201 or not location.isascii() or (json_of(curl(location).body) or {}).get("Titel") != "Werther":
        fail("database beyond ASCII written", f"{reply.status} {location!r}")
    reply = curl(f"{base}/api/kelvo/rpc", method="POST", body='{"jsonrpc": "2.0", "method": "db.getFilePath", "id": 1}')
    if (json_of(reply.body) or {}).get("result") not in ("apps/Bücher.nsf", "apps\\Bücher.nsf"):
        fail("database beyond ASCII over JSON-RPC", reply.body.decode("utf-8", "replace"))

    # ---- wrong values: 400 naming the member and the reason, nothing stored
    wrong = [
        ("POST", "N", '{"Form":"M","N":1e999}', "numbers must be finite"),
        ("POST", "N", '{"Form":"M","N":{"type":"number","content":"abc"}}', "not a number"),
        ("POST", "N", '{"Form":"M","N":{"type":"datetime","content":"not a date"}}', "not an ISO 8601 time"),
        ("POST", "N", '{"Form":"M","N":{"type":"datetime","content":"2026-13-45T99:00:00Z"}}', "not an ISO 8601 time"),
        ("POST", "N", '{"Form":"M","N":{"type":"date","content":"2026-02-29"}}', "not an ISO 8601 time"),
        ("POST", "N", '{"Form":"M","N":[1,"a",true]}', "a list mixes types"),
        ("POST", "N", '{"Form":"M","N":{"type":"bogus","content":"abc"}}', "a form that is not known"),
        ("POST", "N", '[{"Form":"M","A":"fine"},{"Form":"M","N":[1e999]}]', "numbers must be finite"),
        ("PATCH", "N", '{"N":{"type":"number","content":"zz"}}', "not a number"),
        ("PATCH", "N", '{"N":"zz"}', "not a number"),
        ("PATCH", "T", '{"T":"soon"}', "not an ISO 8601 time"),
        ("PUT", "NL", '{"Form":"Memo","NL":[1,"x"]}', "a list mixes types"),
        ("PATCH", "Days", '{"Days":["12/24/2026","01/01/2027"]}', "lists of times are not written"),
        ("PATCH", "Clock", '{"Clock":"25:00:00"}', "not an ISO 8601 time"),
        ("POST", "Body", '{"Form":"M","Body":{"type":"html","content":"<new-tag>x</new-tag>"}}',
         "the HTML has errors that the cleaner does not repair"),
    ]
    documents, stored = count(), nsf("get", "apps/crm.nsf", plain)
    for method, member, body, reason in wrong:
        path = docs if method == "POST" else f"{docs}/{plain}"
        reply = curl(path, method=method, body=body, user="demo:demo")
        page = html.unescape(reply.body.decode("utf-8", "replace"))
        if reply.status != 400 or f"Item '{member}'" not in page or reason not in page:
            fail(f"{method} {body}", f"{reply.status} {page[:300]}")
        if count() != documents or nsf("get", "apps/crm.nsf", plain) != stored:
            fail(f"{method} {body}", "something was stored")
    for body in ('{"Form":"M","N":{"type":"number","content":"12.5"}}',
                 '{"Form":"M","N":{"type":"datetime","content":"2026-12-24T10:00:00+01:00"}}'):
        if curl(docs, body=body, user="demo:demo").status != 201:
            fail(f"POST {body}", "a right value was refused")

    # ---- the pictures of rendered pages, with the reader's rights
    # (A page of a database named beyond ASCII refers to its pictures by a URL that is plain ASCII: the
    # page is read as its iso-8859-1 label says, as a browser reads it.)
    sources = []
    book_docs = "/apps/B%C3%BCcher.nsf/api/kelvo/documents"
    for below, accept in [(f"{docs}/{with_png}/rtitems/Body", "text/html"),
                          (f"{docs}/{with_gif}/rtitems/Body", "text/html"),
                          (f"{docs}/{with_png}/rtitems/Body", "application/xhtml+xml"), (f"{docs}/{with_png}", "text/html"),
                          (f"{book_docs}/{book_picture}/rtitems/Body", "text/html")]:
        page = curl(below, accept=accept).body.decode("latin-1")
        found = [html.unescape(s) for s in re.findall(r'<img[^>]* src="([^"]+)"', page)]
        if not found:
            fail(f"pictures of {below} as {accept}", page[:400])
        sources += found
    sources += ["/icons/doclink.gif", "/icons/actn116.gif", "/icons/expand.gif", "/icons/collapse.gif", "/icons/tocicon.gif",
                f"/apps/crm.nsf/0/{with_png}/$File/report.pdf/report.pdf.gif?OpenElement"]
    for source in sources:
        reply = curl(source)
        try:
            Image.open(io.BytesIO(reply.body)).verify()
            opened = True
        except Exception:
            opened = False
        if reply.status != 200 or not reply.header("Content-Type").startswith("image/") or not opened:
            fail(f"picture {source}", f"{reply.status} {reply.header('Content-Type')} {reply.body[:80]!r}")
    reply = curl(f"/apps/crm.nsf/0/{with_png}/$File/report.pdf")
    if reply.status != 200 or reply.body != open(attachment, "rb").read() or reply.header("Content-Type") != "application/pdf":
        fail("attachment", f"{reply.status} {reply.header('Content-Type')}")
    hidden_source = [s for s in sources if with_png in s and "OpenElement" in s and "$File" not in s][0]
    hidden_source = hidden_source.replace(with_png, hidden)
    for user in (None, "demo:demo"):
        for path in (hidden_source, f"/apps/crm.nsf/0/{hidden}/$File/report.pdf",
                     "/apps/crm.nsf/0/0123456789ABCDEF0123456789ABCDEF/Body/0.20?OpenElement&FieldElemFormat=png",
                     "/icons/../notes.ini", "/icons/%2e%2e%2fnotes.ini", "/icons/..", "/icons/nothing.gif"):
            reply = curl(path, "--path-as-is", user=user)
            if reply.status != 404 or b"Not for you" in reply.body:
                fail(f"missing picture {path} as {user}", f"{reply.status} {reply.body[:100]!r}")

    # ---- charset labels agree, and the bytes are in that charset
    for accept in ("text/html", "application/xhtml+xml"):
        reply = curl(f"{docs}/{with_png}/rtitems/Body", accept=accept)
        header = re.search(r"charset=([^;\s]+)", reply.header("Content-Type"))
        text = reply.body.decode("latin-1")
        meta = re.search(r'<meta[^>]*charset=([^"\s;]+)', text, re.I)
        declared = [header.group(1) if header else None, meta.group(1) if meta else None]
        if accept != "text/html":
            declaration = re.search(r'<\?xml[^>]*encoding="([^"]+)"', text)
            declared.append(declaration.group(1) if declaration else None)
        if None in declared or len({d.lower() for d in declared}) != 1:
            fail(f"charset labels {accept}", f"{declared}")
            continue
        page = html.unescape(reply.body.decode(declared[0]))
        if "Grüße aus München, 日本語 und 😀." not in page or SUBJECT not in page:
            fail(f"text of the page {accept}", page[:600])

    # ---- titles cut between characters
    for n, unid in titles.items():
        page = html.unescape(curl(f"{docs}/{unid}/rtitems/Body", accept="text/html").body.decode("iso-8859-1"))
        title = re.search(r"<title>(.*?)</title>", page, re.S)
        if not title or "\ufffd" in title.group(1) or not title.group(1).startswith("x" * n + "日本語の"):
            fail(f"title after {n} ASCII characters", title.group(1) if title else page[:300])

    # ---- a JSON-RPC batch over the limit names it
    batch = "[" + ",".join('{"jsonrpc":"2.0","method":"db.getTitle","id":%d}' % i for i in range(1001)) + "]"
    reply = curl("/apps/crm.nsf/api/kelvo/rpc", body=batch)
    message = json.loads(reply.body).get("error", {}).get("message", "") if reply.body.startswith(b"{") else ""
    if reply.status != 400 or "1000" not in message or "QuorvelRpcMaxBatch" not in message:
        fail("batch of 1,001", f"{reply.status} {reply.body[:300]!r}")

    # ---- headless chromium opens the item page over HTTP and every picture loads
    if shutil.which("chromium"):
        from chromium_pipe import loaded_images
        images = loaded_images(f"{url}{docs}/{with_png}/rtitems/Body", {"Accept": "text/html"}, work)
        if not images or any(width <= 0 for _, width in images):
            fail("chromium pictures", f"{images}")
        # A stored HTML attachment opens as a page, but its script does not run on this origin.
        dumped = subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                 "--user-data-dir=" + os.path.join(work, "chromium-dump"), "--dump-dom",
                                 f"{url}/apps/crm.nsf/0/{with_png}/$File/page.html"],
                                capture_output=True, text=True, timeout=120).stdout
        if "stored page" not in dumped or "ran on:http" in dumped:
            fail("chromium stored HTML attachment", dumped[:300])
    elif CI:
        fail("chromium", "missing under CI=true")
    else:
        print("SKIP chromium group: chromium is missing", file=sys.stderr)
finally:
    host.terminate()
    host.wait(timeout=30)
    shutil.rmtree(work, ignore_errors=True)

print(f"{len(failures)} failures", file=sys.stderr)
sys.exit(1 if failures else 0)
