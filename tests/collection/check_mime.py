#!/usr/bin/env python3
"""Checks web and mail archives: each file parses with python's email module (policy default) as
multipart/related whose root is a UTF-8 text/html part (or an alternative layer holding one), and every "cid:" of the HTML names a part's
Content-ID. Usage: check_mime.py [--show] FILE...; exit 1 with a line per fault. With --show each part
that has a Content-ID is printed as "PART <id> <decoded bytes in hex>"."""
import email
import email.policy
import re
import sys


def check(path, show=False):
    faults = []
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    if message.get_content_type() != "multipart/related":
        shape = [(p.get_content_type(), p.get("Content-ID")) for p in message.walk()]
        return [f"{path}: top is {message.get_content_type()}, not multipart/related: {shape}"]
    parts = list(message.iter_parts())
    if not parts:
        return [f"{path}: no parts"]
    root = parts[0]
    # The HTML may stand in an alternative layer at the root of the related one.
    if root.get_content_type() == "multipart/alternative":
        html_parts = [p for p in root.iter_parts() if p.get_content_type() == "text/html"]
        root = html_parts[0] if html_parts else root
    if root.get_content_type() != "text/html":
        faults.append(f"{path}: root is {root.get_content_type()}")
    if (root.get_content_charset() or "").lower() != "utf-8":
        faults.append(f"{path}: root charset {root.get_content_charset()}")
    html = root.get_content()
    ids = set()
    for part in message.walk():
        cid = part.get("Content-ID")
        if cid:
            ids.add(cid.strip().strip("<>"))
            if show:
                print("PART %s %s" % (cid.strip().strip("<>"), part.get_payload(decode=True).hex()))
    for cid in re.findall(r"cid:([^\"')\s>]+)", html):
        if cid not in ids:
            faults.append(f"{path}: cid:{cid} has no part")
    return faults


def main():
    faults = []
    args = sys.argv[1:]
    show = "--show" in args
    for path in [a for a in args if a != "--show"]:
        faults += check(path, show)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
