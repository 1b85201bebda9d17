"""Prints every entity of a DXF file as ezdxf reads it, one line each:
LINE|<layer>|<colour>|<x1>|<y1>|<x2>|<y2> or POINT|<layer>|<colour>|<x>|<y>.
Layer names are printed between brackets so that their blanks show."""
import sys

import ezdxf

doc = ezdxf.readfile(sys.argv[1])
for e in doc.modelspace():
    kind = e.dxftype()
    layer = "[" + e.dxf.layer + "]"
    colour = str(e.dxf.color)
    if kind == "LINE":
        s, t = e.dxf.start, e.dxf.end
        print("|".join([kind, layer, colour, repr(s.x), repr(s.y), repr(t.x), repr(t.y)]))
    elif kind == "POINT":
        p = e.dxf.location
        print("|".join([kind, layer, colour, repr(p.x), repr(p.y)]))
    else:
        print(kind)
