# Pictures in rich text for the web tests and the HTTP benchmark: the stored records of a GIF or PNG
# picture (a paragraph, the graphic record, the image header, the PNG's byte form record and the image
# segments) appended as an item of its own to a note in the JSON form of `nsf get` / `nsf put`.
#   rich_pictures.py PNG|GIF < NOTE.json > NOTE-with-picture.json   (also writes the picture's bytes
#   to the file named by a second argument, when given)
import base64
import io
import json
import struct
import sys

from PIL import Image

SIZES = {"PNG": (3, (40, 30)), "GIF": (1, (20, 10))}


def cd_record(signature, body):
    record = struct.pack("<HI", signature, 6 + len(body)) + body
    return record + (b"\0" if len(record) & 1 else b"")


def picture_records(kind, data, width, height):
    segments = (len(data) + 10239) // 10240
    out = bytes([0x81, 0x02]) + cd_record(153, bytes(18) + bytes([2, 0]) + bytes(2))  # version 2
    out += cd_record(125, struct.pack("<HHHII", kind, width, height, len(data), segments) + bytes(8))
    if kind == 3:
        out += cd_record(82, struct.pack("<HII", 4, len(data), segments) + bytes(4))
    for at in range(0, len(data), 10240):
        piece = data[at:at + 10240]
        out += cd_record(124, struct.pack("<HH", len(piece), len(piece) + (len(piece) & 1)) + piece +
                         (b"\0" if len(piece) & 1 else b""))
    return out


def image_bytes(form):
    out = io.BytesIO()
    Image.new("RGB", SIZES[form][1], (200, 40, 40)).save(out, form)
    return out.getvalue()


def with_picture(note, form, item="Body"):
    """The note (nsf get's JSON) without its "@" members and with a picture of `form` after its item's
    records; the picture's bytes."""
    data = image_bytes(form)
    kind, size = SIZES[form]
    body = note[item]
    items = body["@items"] if "@items" in body else [body]
    items.append({"@cd": base64.b64encode(picture_records(kind, data, *size)).decode()})
    out = {k: v for k, v in note.items() if not k.startswith("@")}
    out[item] = {"@items": items}
    return out, data


if __name__ == "__main__":
    note, data = with_picture(json.load(sys.stdin), sys.argv[1])
    json.dump(note, sys.stdout, ensure_ascii=False)
    if len(sys.argv) > 2:
        with open(sys.argv[2], "wb") as f:
            f.write(data)
