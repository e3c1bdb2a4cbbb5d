#!/usr/bin/env python3
"""Checks that every local href and src of every HTML page under a directory names a written file.

Usage: check_links.py DIR [PAGE...]. Links with a scheme (http:, cid:, data:, mailto:), fragments and
query-only links are not files; the rest are resolved against the page's own directory. Exit 1 with
one line per unresolved link, 0 when all resolve (and at least one page was found).
"""
import html.parser
import os
import sys
import urllib.parse


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.links = []

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name in ("href", "src") and value:
                self.links.append(value)


def local(link):
    parts = urllib.parse.urlsplit(link)
    if parts.scheme or parts.netloc:
        return None
    if not parts.path:
        return None
    return urllib.parse.unquote(parts.path)


def main():
    root = sys.argv[1]
    pages = sys.argv[2:]
    if not pages:
        for base, _, files in os.walk(root):
            pages += [os.path.join(base, f) for f in files if f.lower().endswith((".html", ".htm", ".xhtml"))]
    if not pages:
        print("no pages under", root)
        return 1
    bad = 0
    for page in pages:
        parser = Links()
        with open(page, encoding="utf-8", errors="replace") as f:
            parser.feed(f.read())
        for link in parser.links:
            path = local(link)
            if path is None:
                continue
            target = os.path.normpath(os.path.join(os.path.dirname(page), path.replace("\\", "/")))
            if not os.path.isfile(target):
                print(f"{page}: {link} does not resolve")
                bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
