"""Reads a DXF file with ezdxf as it stands (no recovery) and prints how many
entities of each type its model space holds, one "TYPE <n>" line each, LINE
and POINT always. A file ezdxf refuses ends the script with an error."""
import collections
import sys

import ezdxf

doc = ezdxf.readfile(sys.argv[1])
counts = collections.Counter(e.dxftype() for e in doc.modelspace())
for kind in ("LINE", "POINT"):
    counts.setdefault(kind, 0)
for kind in sorted(counts):
    print(kind, counts[kind])
