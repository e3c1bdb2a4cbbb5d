#!/usr/bin/env python3
"""Independent model of the link-matching key scan over text runs, for KeywordMatching.

Input (JSON on stdin): {"runs": [text, ...], "keys": [key, ...] in key-list order, "mode": 1..4,
"extra": bool, "shortest": n, "separator": ","}. Output: the text KeywordMatching joins.

Rules modelled: the letter index holds, per letter, the first word start (for Ends and anywhere matches
the first offset of that letter) up to the text length less the shortest key; keys are tried in order,
each at most once per call (keyword matching matches each key once); a key whose first letter has no
slot is skipped; the search starts at the letter's slot (the segment start for a key that does not
begin with a letter); comparison ignores ASCII case; a rejected candidate ends that key's search in the
run; after a match the segment start moves past it and the index is rebuilt from there on every offset.
"""
import json
import sys


def is_letter(c):
    return ("a" <= c <= "z") or ("A" <= c <= "Z")


def lower(s):
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in s)


def index(text, start, shortest, any_offset):
    slots = {}
    for i in range(start, len(text) - shortest + 1):
        c = text[i]
        if not is_letter(c):
            continue
        if not any_offset and i > 0 and is_letter(text[i - 1]):
            continue
        slots.setdefault(lower(c), i)
    return slots


def scan(text, keys, matched, mode, extra, shortest, out):
    end = len(text)
    slots = index(text, 0, shortest, mode in (3, 4))
    seg = 0
    for k, key in enumerate(keys):
        if seg >= end:
            break
        first = lower(key[:1])
        if first and is_letter(first) and first not in slots:
            continue
        if matched[k]:
            continue
        if seg + len(key) > end:
            continue
        key = key[:80]
        if len(key) < 2:
            continue
        p = slots[first] if is_letter(key[0]) else seg
        n = len(key)
        while p + n <= end and not matched[k]:
            if lower(text[p:p + n]) != lower(key):
                p += 1
                continue
            start, length = p, n
            if mode == 2:
                if p > 0 and is_letter(text[p - 1]):
                    break
                if extra:
                    while start + length < end and is_letter(text[start + length]):
                        length += 1
            elif mode == 3:
                if p + n < end and is_letter(text[p + n]):
                    break
                if extra:
                    while start > 0 and start > seg and is_letter(text[start - 1]):
                        start -= 1
                        length += 1
            elif mode == 1:
                if (p + n < end and is_letter(text[p + n])) or (p > 0 and is_letter(text[p - 1])):
                    break
            matched[k] = True
            out.append(text[start:start + length])
            p = start + length
            seg = p
            slots = index(text, p, shortest, True)


def main():
    job = json.load(sys.stdin)
    keys = job["keys"]
    matched = [False] * len(keys)
    out = []
    for run in job["runs"]:
        if len(run) < job["shortest"]:
            continue
        scan(run, keys, matched, job["mode"], job["extra"], job["shortest"], out)
    sys.stdout.write(job["separator"].join(out))


if __name__ == "__main__":
    main()
