#!/usr/bin/python3
"""Load run: mirudan in curve mode fed at the real line rate of 9600 baud
(960 bytes a second) for a given time, through a pseudo-terminal that plays
the tablet (it waits for the system's commands as a tablet would: "PO" on
entry of line and point mode, "SW" after every trigger record).

Checks and figures:
  - no record lost: the keep rule is modelled here on its own (single
    precision, the order of operations as the system's), every record sent is
    accounted for as a control record, a curve's first record, kept or
    dropped, and the LINE and POINT entities of the DXF file must be exactly
    the model's, value for value and in order;
  - the process's CPU (utime + stime from /proc/PID/stat) over the streaming
    time, goal below 2 %;
  - its memory (VmRSS sampled every second), goal flat.

    /usr/bin/python3 bench/load_run.py --binary build/mirudan --duration 600

With --idle none|terminal it instead measures the CPU of a run that waits in
line mode for --duration seconds with nothing arriving (the terminal display
on a pseudo-terminal of its own).
"""
import argparse
import fcntl
import math
import os
import pty
import re
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

F10 = b"\x1b[21~"


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


class Tablet:
    """The master end of a pty; collects the commands the system sends."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)  # no echo, no line editing before the system sets the port
        self.path = os.ttyname(self.slave)
        self.commands = []
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        buf = b""
        while True:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            if not data:
                return
            buf += data
            while b"\r" in buf:
                cmd, buf = buf.split(b"\r", 1)
                with self.cond:
                    self.commands.append(cmd.decode("ascii", "replace"))
                    self.cond.notify_all()

    def wait_count(self, name, count, timeout=10.0):
        """Waits until `name` has been received `count` times in all."""
        end = time.monotonic() + timeout
        with self.cond:
            while self.commands.count(name) < count:
                left = end - time.monotonic()
                if left <= 0:
                    raise SystemExit("tablet: no %r (#%d) within %.0f s; got %r" % (name, count, timeout, self.commands))
                self.cond.wait(left)

    def send(self, data):
        os.write(self.master, data)


def proc_cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime (fields 14 and 15)


def proc_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Model:
    """The curve-mode keep rule, state kept for the whole run."""

    def __init__(self, interval, scale):
        self.i = f32(interval)
        self.scale = f32(scale)
        self.ax = self.ay = self.dx = self.dy = self.px = self.py = 0.0
        self.m = 0.0
        self.entities = []  # ("LINE", x1, y1, x2, y2) / ("POINT", x, y)
        self.ev2 = (0.0, 0.0)
        self.kept = self.dropped = self.first = self.control = 0
        self.kept_in_curve = 0

    def world(self, v):
        return f32(f32(v * self.scale) / 10)

    def first_record(self, x, y, code):
        self.first += 1
        self.m = {1: 1.0, 2: 0.5, 3: 1.5}.get(code, self.m)
        self.ax, self.ay = f32(x), f32(y)
        self.px, self.py = self.dx, self.dy
        self.kept_in_curve = 0

    def tested(self, x, y):
        self.dx = f32(f32(x) - self.ax)
        self.dy = f32(f32(y) - self.ay)
        far = f32(f32(self.i * 10) * self.m)
        near = f32(f32(self.i * -10) * self.m)
        turn = f32(f32(self.i * 2) * self.m)
        keep = (self.dx > far or self.dx < near or self.dy > far or self.dy < near
                or (0 > f32(self.dx * self.px) and abs(self.dx) > turn)
                or (0 > f32(self.dy * self.py) and abs(self.dy) > turn))
        if not keep:
            self.dropped += 1
            return
        self.kept += 1
        self.kept_in_curve += 1
        x1, y1, x2, y2 = self.world(self.ax), self.world(self.ay), self.world(x), self.world(y)
        self.entities.append(("LINE", x1, y1, x2, y2))
        self.entities.append(("POINT", x1, y1))
        self.ev2 = (x2, y2)
        self.ax, self.ay = f32(x), f32(y)
        self.px, self.py = self.dx, self.dy

    def released(self):
        # The stream never ends a curve before it has kept a segment, so the
        # end marker is always at the curve's last vertex.
        assert self.kept_in_curve > 0, "a curve without a kept segment: lengthen the curves"
        self.entities.append(("POINT",) + self.ev2)


def dxf_entities(path):
    with open(path, "rb") as f:
        lines = f.read().split(b"\r\n")
    pairs = [(lines[k].strip(), lines[k + 1].strip()) for k in range(0, len(lines) - 1, 2)]
    out, cur, in_entities = [], None, False
    for code, value in pairs:
        if code == b"2" and value == b"ENTITIES":
            in_entities = True
        if not in_entities:
            continue
        if code == b"0":
            if cur:
                out.append(cur)
            cur = {"type": value.decode()} if value in (b"LINE", b"POINT") else None
        elif cur is not None:
            cur[int(code)] = value.decode("latin-1")
    return out


def load(args):
    work = args.dir or tempfile.mkdtemp(prefix="mirudan-load-")
    tablet = Tablet()
    env = dict(os.environ, MIRUDAN_DISPLAY="none", MIRUDAN_COM1=tablet.path)
    proc = subprocess.Popen([args.binary], stdin=subprocess.PIPE, env=env, cwd=work,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    proc.stdin.write(b"LOAD\n%d\n%g\n" % (args.scale, args.interval))
    proc.stdin.flush()
    model = Model(args.interval, args.scale)
    sent_records = 0
    sent_bytes = 0

    tablet.wait_count("ST", 1)
    tablet.wait_count("PO", 1)           # line mode
    paced_start = time.monotonic()
    samples = []                         # (seconds, cpu ticks, VmRSS KiB)
    next_sample = paced_start

    def record(x, y, code):
        nonlocal sent_records, sent_bytes, next_sample
        line = b"T,%d,%d,%d\r\n" % (x, y, code)
        due = paced_start + sent_bytes / args.rate
        while True:
            now = time.monotonic()
            if now >= next_sample:
                samples.append((now - paced_start, proc_cpu_ticks(proc.pid), proc_rss_kib(proc.pid)))
                next_sample += 1.0
            if now >= due:
                break
            time.sleep(min(due, next_sample) - now)
        tablet.send(line)
        sent_records += 1
        sent_bytes += len(line)

    record(0, 0, 4)                      # line -> point mode
    model.control += 1
    tablet.wait_count("PO", 2)
    record(0, 0, 4)                      # point -> curve mode
    model.control += 1

    # The pen walks a freehand-like curve at about three tablet units a
    # record; each curve is held with button Z, 1 or 2 in turn (multiplier 1,
    # 0.5, 1.5) for about five seconds, then released.
    t = 0.0
    curves = 0
    stream_start = time.monotonic()
    while time.monotonic() - paced_start < args.duration:
        def point():
            nonlocal t
            r = 1500 + 400 * math.sin(0.05 * t) + 150 * math.sin(7 * t)
            p = (round(3000 + r * math.cos(t)), round(2300 + 0.9 * r * math.sin(t)))
            t += 3.0 / (r + 1050)
            return p
        code = 1 + curves % 3
        x, y = point()
        record(x, y, 1)                  # trigger
        model.control += 1
        curves += 1
        tablet.wait_count("SW", curves)
        x, y = point()
        record(x, y, code)
        model.first_record(x, y, code)
        for _ in range(args.curve_records):
            x, y = point()
            record(x, y, code)
            model.tested(x, y)
        record(x, y, 0)                  # released
        model.released()
        model.control += 1
    stream_seconds = time.monotonic() - stream_start
    samples.append((time.monotonic() - paced_start, proc_cpu_ticks(proc.pid), proc_rss_kib(proc.pid)))

    record(0, 0, 4)                      # curve -> line mode: "PO" once all is read
    model.control += 1
    tablet.wait_count("PO", 3)
    proc.stdin.write(F10)
    proc.stdin.flush()
    time.sleep(0.3)
    tablet.send(b"T,0,0,0\r\n")          # F10 is honoured once this has arrived
    try:
        status = proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        raise SystemExit("mirudan did not end after F10")
    err = proc.stderr.read().decode(errors="replace")
    if status != 0:
        raise SystemExit("mirudan exit status %d: %s" % (status, err))

    got = dxf_entities(os.path.join(work, "LOAD.DXF"))
    got_t = []
    for e in got:
        if e["type"] == "LINE":
            got_t.append(("LINE", float(e[10]), float(e[20]), float(e[11]), float(e[21])))
        else:
            got_t.append(("POINT", float(e[10]), float(e[20])))
    mismatch = next((k for k, (a, b) in enumerate(zip(got_t, model.entities)) if a != b), None)
    accounted = model.control + model.first + model.kept + model.dropped
    lost_ok = got_t == model.entities and accounted == sent_records

    tick = os.sysconf("SC_CLK_TCK")
    body = [s for s in samples if s[0] >= samples[0][0]]
    cpu_s = (body[-1][1] - body[0][1]) / tick
    span = body[-1][0] - body[0][0]
    rss = [s[2] for s in body]
    warm = [s[2] for s in body if s[0] >= min(10.0, span / 4)]
    print("duration            %.1f s paced (%.1f s of curves), %d curves" % (span, stream_seconds, curves))
    print("sent                %d records, %d bytes, %.1f bytes/s (line rate %d)"
          % (sent_records, sent_bytes, sent_bytes / (time.monotonic() - paced_start), args.rate))
    print("accounted           %d control + %d first + %d kept + %d dropped = %d"
          % (model.control, model.first, model.kept, model.dropped, accounted))
    print("DXF entities        %d (model %d)%s" % (len(got_t), len(model.entities),
          "" if mismatch is None else ", first difference at entity %d: %r vs %r"
          % (mismatch, got_t[mismatch], model.entities[mismatch])))
    print("records lost        %s" % ("none" if lost_ok else "YES"))
    print("CPU                 %.2f s of %.1f s = %.3f %% (goal < 2 %%)" % (cpu_s, span, 100 * cpu_s / span))
    print("VmRSS               first %d KiB, min %d, max %d, last %d KiB; after warm-up growth %d KiB"
          % (rss[0], min(rss), max(rss), rss[-1], (max(warm) - min(warm)) if warm else 0))
    if not args.dir:
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        os.rmdir(work)
    return 0 if lost_ok and cpu_s / span < 0.02 else 1


def idle(args):
    work = args.dir or tempfile.mkdtemp(prefix="mirudan-idle-")
    tablet = Tablet()
    env = dict(os.environ, MIRUDAN_DISPLAY=args.idle, MIRUDAN_COM1=tablet.path)
    answers = b"IDLE\r100\r5\r"
    if args.idle == "terminal":
        tmaster, tslave = pty.openpty()
        fcntl.ioctl(tslave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        proc = subprocess.Popen([args.binary], stdin=tslave, stdout=tslave, stderr=subprocess.DEVNULL,
                                env=env, cwd=work)
        os.close(tslave)
        shown = bytearray()

        def drain():
            while True:
                try:
                    data = os.read(tmaster, 65536)
                except OSError:
                    return
                if not data:
                    return
                shown.extend(data)
        threading.Thread(target=drain, daemon=True).start()
        time.sleep(0.5)
        os.write(tmaster, answers)
    else:
        proc = subprocess.Popen([args.binary], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=env, cwd=work)
        proc.stdin.write(answers)
        proc.stdin.flush()
    tablet.wait_count("PO", 1)  # line mode entered: waiting for a record
    time.sleep(0.5)
    c0, w0 = proc_cpu_ticks(proc.pid), time.monotonic()
    r0 = proc_rss_kib(proc.pid)
    time.sleep(args.duration)
    c1, w1 = proc_cpu_ticks(proc.pid), time.monotonic()
    r1 = proc_rss_kib(proc.pid)
    proc.send_signal(signal.SIGTERM)
    status = proc.wait(timeout=10)
    tick = os.sysconf("SC_CLK_TCK")
    cpu_ms = (c1 - c0) * 1000.0 / tick
    print("display %-8s waiting %.1f s in line mode: CPU %.0f ms (%.3f %%), VmRSS %d -> %d KiB, exit %d"
          % (args.idle, w1 - w0, cpu_ms, cpu_ms / 10 / (w1 - w0), r0, r1, status))
    if not args.dir:
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        os.rmdir(work)
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", default=os.path.join(os.path.dirname(__file__), "..", "build", "mirudan"))
    ap.add_argument("--duration", type=float, default=600, help="seconds (default 600)")
    ap.add_argument("--rate", type=float, default=960, help="bytes a second (default 960)")
    ap.add_argument("--interval", type=float, default=5)
    ap.add_argument("--scale", type=int, default=100)
    ap.add_argument("--curve-records", type=int, default=320, help="records of one curve")
    ap.add_argument("--idle", choices=["none", "terminal"], help="measure a waiting run instead")
    ap.add_argument("--dir", default=None, help="where the files go (default: a new directory, removed)")
    args = ap.parse_args()
    args.binary = os.path.abspath(args.binary)
    return idle(args) if args.idle else load(args)


if __name__ == "__main__":
    sys.exit(main())
