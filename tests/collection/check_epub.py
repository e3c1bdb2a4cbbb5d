#!/usr/bin/env python3
"""Checks an EPUB file as a reading system would open it.

Usage: check_epub.py BOOK.epub. Checks that "mimetype" is the first entry, stored, reading
"application/epub+zip"; that no entry name holds "..", a leading "/", a "\\" or a NUL; that every XML
entry is well-formed; and that every href, src and CSS url() of the pages and style sheets, every
manifest item, every NCX content and the container's rootfile name an entry (resolved against the
document that holds them). Exit 1 with one line per fault, 0 when there is none.
"""
import posixpath
import re
import sys
import urllib.parse
import xml.etree.ElementTree as ET
import zipfile

XML_SUFFIXES = (".xhtml", ".opf", ".ncx", ".xml")


def local(link):
    parts = urllib.parse.urlsplit(link)
    if parts.scheme or parts.netloc or not parts.path:
        return None
    return urllib.parse.unquote(parts.path)


def main():
    faults = []
    with zipfile.ZipFile(sys.argv[1]) as book:
        infos = book.infolist()
        first = infos[0]
        if first.filename != "mimetype" or first.compress_type != zipfile.ZIP_STORED or first.extra:
            faults.append("mimetype is not the first, stored entry without extra field")
        if book.read("mimetype") != b"application/epub+zip":
            faults.append("mimetype does not read application/epub+zip")
        names = set()
        for info in infos:
            n = info.filename
            if ".." in n.split("/") or n.startswith("/") or "\\" in n or "\0" in n:
                faults.append("unsafe entry name %r" % n)
            if n in names:
                faults.append("entry stored twice: %s" % n)
            names.add(n)

        def resolve(holder, link, what):
            path = local(link)
            if path is None:
                return
            target = posixpath.normpath(posixpath.join(posixpath.dirname(holder), path))
            if target not in names:
                faults.append("%s: %s %r names no entry" % (holder or "(root)", what, link))

        for name in sorted(names):
            data = book.read(name)
            if name.endswith(XML_SUFFIXES):
                try:
                    root = ET.fromstring(data)
                except ET.ParseError as error:
                    faults.append("%s: not well-formed: %s" % (name, error))
                    continue
                for element in root.iter():
                    tag = element.tag.split("}")[-1]
                    for attribute in ("href", "src", "full-path"):
                        if attribute in element.attrib:
                            # The container names the package from the archive's root.
                            holder = "" if attribute == "full-path" else name
                            resolve(holder, element.attrib[attribute], tag + " " + attribute)
                    for url in re.findall(r"url\(\s*['\"]?([^'\")]+)", element.attrib.get("style", "")):
                        resolve(name, url, "style url()")
                    if tag == "style" and element.text:
                        for url in re.findall(r"url\(\s*['\"]?([^'\")]+)", element.text):
                            resolve(name, url, "style url()")
            elif name.endswith(".css"):
                for url in re.findall(r"url\(\s*['\"]?([^'\")]+)", data.decode("utf-8", "replace")):
                    resolve(name, url, "css url()")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
