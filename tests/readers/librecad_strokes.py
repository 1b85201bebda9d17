"""Counts the strokes in the page content of a PDF that LibreCAD's dxf2pdf
wrote: prints "STROKES <n>". LibreCAD draws a LINE as one stroked path and a
POINT as a small cross of two, so the count shows how many entities it drew.
Exits 1 when the file holds no page content."""
import re
import sys
import zlib

data = open(sys.argv[1], "rb").read()
strokes = 0
pages = 0
for m in re.finditer(rb"stream\r?\n(.*?)\r?\nendstream", data, re.S):
    body = m.group(1)
    try:
        body = zlib.decompress(body)
    except zlib.error:
        pass
    if b" cm" not in body:
        continue  # not page content (fonts, images)
    pages += 1
    strokes += len(re.findall(rb"(?m)^S$", body))
if pages == 0:
    sys.exit("no page content in " + sys.argv[1])
print("STROKES", strokes)
