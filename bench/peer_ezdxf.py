#!/usr/bin/python3
"""Peer comparison: the same LINE entities written by ezdxf's r12writer and by
mirudan replaying the curve stream that makes them.

The stream is a freehand-like curve (about one tablet unit per record) in
curve mode with a negative curve interval, so that every stream record after
the first becomes a vertex: N + 1 records make N LINE entities (each with its
POINT marker, which mirudan writes as well). ezdxf is given the very same
segments in real-world millimetres (scale 1/100), on layer 0, colour 1,
linetype CONTINUOUS, as mirudan writes them.

Timed: ezdxf from opening the writer to closing the file and its fsync (the
coordinates are made beforehand); mirudan from starting the process to its
exit (it syncs its files when it closes them). Each is run --repeat times
and the best time is taken. With --baseline, another build of mirudan (the
one before a change) is timed the same way in the same run.

    /usr/bin/python3 bench/peer_ezdxf.py --binary build/mirudan [--lines 1000000] [--baseline OLD/mirudan]
"""
import argparse
import math
import resource
import os
import subprocess
import sys
import tempfile
import time

from ezdxf.addons import r12writer


def curve(n):
    """n points of the traced curve, whole tablet units (as pipeline_bench)."""
    t = 0.0
    pts = []
    for _ in range(n):
        r = 1500 + 400 * math.sin(0.05 * t) + 150 * math.sin(7 * t)
        pts.append((round(3000 + r * math.cos(t)), round(2300 + 0.9 * r * math.sin(t))))
        t += 1.0 / (r + 1050)
    return pts


def count_lines(path):
    n = 0
    with open(path, "rb") as f:
        carry = b""
        while True:
            chunk = f.read(1 << 20)
            if not chunk:
                break
            data = carry + chunk
            n += data.count(b"\r\nLINE\r\n")
            carry = data[-7:]
    return n


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", default=os.path.join(os.path.dirname(__file__), "..", "build", "mirudan"))
    ap.add_argument("--lines", type=int, default=1000000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--baseline", default=None, help="another mirudan binary, timed the same way")
    ap.add_argument("--dir", default=None, help="where the files go (default: a new directory under TMPDIR)")
    args = ap.parse_args()
    args.binary = os.path.abspath(args.binary)

    work = args.dir or tempfile.mkdtemp(prefix="mirudan-peer-")
    pts = curve(args.lines + 1)
    # Real-world millimetres at 1/100: v * 100 / 10, exact for whole tablet units.
    world = [(x * 100 / 10, y * 100 / 10) for x, y in pts]

    stream = os.path.join(work, "peer.rep")
    with open(stream, "w", newline="") as f:
        f.write("T,0,0,4\r\nT,0,0,4\r\nT,3000,2300,1\r\n")
        f.write("".join("T,%d,%d,1\r\n" % p for p in pts))
        f.write("T,0,0,0\r\n")

    ez_path = os.path.join(work, "ezdxf.dxf")
    ez_best = math.inf
    for _ in range(args.repeat):
        if os.path.exists(ez_path):
            os.unlink(ez_path)  # a fresh file each time, for both writers
        start = time.perf_counter()
        with r12writer(ez_path) as dxf:
            prev = world[0]
            for p in world[1:]:
                dxf.add_line(prev, p, layer="0", color=1, linetype="CONTINUOUS")
                prev = p
        fd = os.open(ez_path, os.O_RDONLY)
        os.fsync(fd)
        os.close(fd)
        ez_best = min(ez_best, time.perf_counter() - start)
        print("  ezdxf run          %.3f s" % (time.perf_counter() - start))

    env = dict(os.environ, MIRUDAN_DISPLAY="none", MIRUDAN_COM1="replay:" + stream)

    def best_of(binary, label):
        best = math.inf
        for _ in range(args.repeat):
            if os.path.exists(os.path.join(work, "PEER.DXF")):
                os.unlink(os.path.join(work, "PEER.DXF"))
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            run = subprocess.run([binary], input=b"PEER\n100\n-5\n", env=env, cwd=work,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            elapsed = time.perf_counter() - start
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu = (after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime)
            print("  %-18s %.3f s  (user %.2f s, system %.2f s)" % ((label + " run", elapsed) + cpu))
            if run.returncode != 0:
                sys.exit("%s failed (%d): %s" % (binary, run.returncode, run.stderr.decode(errors="replace")))
            best = min(best, elapsed)
        return best

    base_best = best_of(os.path.abspath(args.baseline), "baseline") if args.baseline else None
    mi_best = best_of(args.binary, "mirudan")

    mi_lines = count_lines(os.path.join(work, "PEER.DXF"))
    if mi_lines != args.lines:
        sys.exit("mirudan wrote %d LINE entities, expected %d" % (mi_lines, args.lines))
    ratio = ez_best / mi_best
    print("LINE entities        %d" % args.lines)
    print("ezdxf r12writer      %.3f s  (%.0f lines/s)" % (ez_best, args.lines / ez_best))
    print("mirudan replay       %.3f s  (%.0f lines/s, each with its POINT)" % (mi_best, mi_lines / mi_best))
    print("mirudan faster by    %.1f x  (goal 10 x, both ending with fsync: %s)" % (ratio, "met" if ratio >= 10 else "missed"))
    if base_best is not None:
        print("baseline build       %.3f s: %.1f x ezdxf; this build %.2f x the baseline" %
              (base_best, ez_best / base_best, base_best / mi_best))
    if not args.dir:
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        os.rmdir(work)


if __name__ == "__main__":
    main()
