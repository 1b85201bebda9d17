/* A fault-injection shim for whole-run tests of the real binary, loaded with
 * LD_PRELOAD. It touches nothing unless its variables are set.
 *
 * Output files (regular files whose name ends in ".DXF" or ".TXT"):
 *   MIRUDAN_FAULT_WRITE_N=N     the N-th write to such a file (write, writev,
 *                               pwrite, counted together from 1) fails.
 *   MIRUDAN_FAULT_ERRNO=E       ENOSPC (default), EIO or a number.
 *   MIRUDAN_FAULT_MODE=once     only that write fails; later ones succeed
 *                               (default). "after": every write from the N-th
 *                               on fails, as on a disk that stays full.
 *   MIRUDAN_FAULT_PARTIAL=B     the N-th write stores only its first B bytes
 *                               and reports a short write; the write after it
 *                               then fails instead.
 * Tablet (the descriptor that names the device in MIRUDAN_COM1):
 *   MIRUDAN_FAULT_MODEM_OFF_AFTER=B
 *                               TIOCMGET succeeds and reports clear-to-send
 *                               and data-set-ready on until B bytes have been
 *                               read from the tablet, off from then on.
 * Replay file (MIRUDAN_COM1=replay:PATH, a regular file):
 *   MIRUDAN_FAULT_READ_LINES=1  every read of it returns at most one line
 *                               (through its LF), as a tablet at the line
 *                               rate gives one record per read.
 * MIRUDAN_FAULT_DISK_BYTES=B  the output files share a disk of B bytes that
 *                               gives room in 4096-byte blocks and cannot set
 *                               room aside (fallocate fails with EOPNOTSUPP,
 *                               as on ext2): a write that needs more blocks
 *                               than are free stores what fits and reports a
 *                               short write, or fails with ENOSPC when
 *                               nothing fits; cutting a file back gives its
 *                               blocks back.
 * MIRUDAN_FAULT_LOG=PATH        one line per event, appended:
 *                               "write INDEX NAME BYTES RESULT",
 *                               "fail INDEX ERRNO", "modem-off MONOTONIC_MS".
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef ssize_t (*read_fn)(int, void*, size_t);
typedef ssize_t (*writev_fn)(int, const struct iovec*, int);
typedef ssize_t (*pwrite_fn)(int, const void*, size_t, off_t);
typedef ssize_t (*pwrite64_fn)(int, const void*, size_t, off64_t);
typedef int (*ioctl_fn)(int, unsigned long, ...);

typedef int (*fallocate_fn)(int, int, off_t, off_t);
static fallocate_fn real_fallocate;
static write_fn real_write;
static read_fn real_read;
static writev_fn real_writev;
static pwrite_fn real_pwrite;
static pwrite64_fn real_pwrite64;
static ioctl_fn real_ioctl;

static int g_ready;
static long g_failAt;        /* 0: no write fails */
static int g_errno = ENOSPC;
static int g_failAfter;      /* every write from g_failAt on fails */
static long g_partial = -1;  /* bytes kept by the short write, -1: none */
static long g_modemOffAfter = -1;
static char g_tablet[PATH_MAX];
static char g_replay[PATH_MAX];
static int g_readLines;
static char g_logPath[PATH_MAX];
static int g_logFd = -1;

static long long g_diskBytes = -1;  /* the shared disk's size, -1: none */
#define DISK_BLOCK 4096
static struct {
  int used;
  int fd;
  ino_t ino;
} g_disk[8];

static long g_writes;        /* counted writes so far */
static long g_failNext;      /* index of the write that fails after a short one */
static long long g_tabletBytes;
static int g_modemOffLogged;

enum { kUnknown = 0, kOutput = 1, kTablet = 2, kOther = 3, kReplay = 4 };
#define CACHE_FDS 1024
static struct {
  dev_t dev;
  ino_t ino;
  int kind;
  char name[64];
} g_cache[CACHE_FDS];

/* The next definition of `name` (libc's), stored into the function pointer
 * at `slot` without an object-to-function pointer cast. */
static void next(void* slot, size_t size, const char* name) {
  void* p = dlsym(RTLD_NEXT, name);
  memcpy(slot, &p, size);
}

static void init(void) {
  if (g_ready) return;
  next(&real_write, sizeof real_write, "write");
  next(&real_read, sizeof real_read, "read");
  next(&real_writev, sizeof real_writev, "writev");
  next(&real_pwrite, sizeof real_pwrite, "pwrite");
  next(&real_pwrite64, sizeof real_pwrite64, "pwrite64");
  next(&real_ioctl, sizeof real_ioctl, "ioctl");
  next(&real_fallocate, sizeof real_fallocate, "fallocate");
  const char* v;
  if ((v = getenv("MIRUDAN_FAULT_WRITE_N")) && *v) g_failAt = strtol(v, NULL, 10);
  if ((v = getenv("MIRUDAN_FAULT_ERRNO")) && *v) {
    if (strcmp(v, "ENOSPC") == 0) g_errno = ENOSPC;
    else if (strcmp(v, "EIO") == 0) g_errno = EIO;
    else g_errno = (int)strtol(v, NULL, 10);
  }
  if ((v = getenv("MIRUDAN_FAULT_MODE")) && strcmp(v, "after") == 0) g_failAfter = 1;
  if ((v = getenv("MIRUDAN_FAULT_PARTIAL")) && *v) g_partial = strtol(v, NULL, 10);
  if ((v = getenv("MIRUDAN_FAULT_MODEM_OFF_AFTER")) && *v) g_modemOffAfter = strtol(v, NULL, 10);
  if ((v = getenv("MIRUDAN_COM1")) && *v && strncmp(v, "replay:", 7) != 0) {
    if (!realpath(v, g_tablet)) snprintf(g_tablet, sizeof g_tablet, "%s", v);
  }
  if ((v = getenv("MIRUDAN_COM1")) && strncmp(v, "replay:", 7) == 0) {
    if (!realpath(v + 7, g_replay)) snprintf(g_replay, sizeof g_replay, "%s", v + 7);
  }
  if ((v = getenv("MIRUDAN_FAULT_READ_LINES")) && *v) g_readLines = (int)strtol(v, NULL, 10);
  if ((v = getenv("MIRUDAN_FAULT_DISK_BYTES")) && *v) g_diskBytes = strtoll(v, NULL, 10);
  if ((v = getenv("MIRUDAN_FAULT_LOG")) && *v) snprintf(g_logPath, sizeof g_logPath, "%s", v);
  g_ready = 1;
}

static void logLine(const char* fmt, ...) {
  if (!g_logPath[0]) return;
  if (g_logFd < 0) {
    int saved = errno;
    g_logFd = open(g_logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    errno = saved;
    if (g_logFd < 0) return;
  }
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  if (n > 0) {
    int saved = errno;
    if (real_write(g_logFd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1) < 0) {
    }
    errno = saved;
  }
}

static int endsWith(const char* s, const char* tail) {
  size_t a = strlen(s), b = strlen(tail);
  return a >= b && strcmp(s + a - b, tail) == 0;
}

/* What the descriptor refers to; *name gets the file's last path element. */
static int classify(int fd, const char** name) {
  int saved = errno;
  struct stat st;
  int kind = kOther;
  *name = "";
  if (fd < 0 || fstat(fd, &st) != 0) {
    errno = saved;
    return kOther;
  }
  if (fd < CACHE_FDS && g_cache[fd].kind != kUnknown && g_cache[fd].dev == st.st_dev &&
      g_cache[fd].ino == st.st_ino) {
    *name = g_cache[fd].name;
    errno = saved;
    return g_cache[fd].kind;
  }
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n > 0) {
    path[n] = '\0';
    if (S_ISREG(st.st_mode) && (endsWith(path, ".DXF") || endsWith(path, ".TXT"))) kind = kOutput;
    else if (S_ISCHR(st.st_mode) && g_tablet[0] && strcmp(path, g_tablet) == 0) kind = kTablet;
    else if (S_ISREG(st.st_mode) && g_replay[0] && strcmp(path, g_replay) == 0) kind = kReplay;
  }
  if (fd < CACHE_FDS) {
    g_cache[fd].dev = st.st_dev;
    g_cache[fd].ino = st.st_ino;
    g_cache[fd].kind = kind;
    const char* base = n > 0 ? strrchr(path, '/') : NULL;
    snprintf(g_cache[fd].name, sizeof g_cache[fd].name, "%s", base ? base + 1 : "?");
    *name = g_cache[fd].name;
  }
  errno = saved;
  return kind;
}

/* Decides the fate of one counted write of `count` bytes: -1 fail, else the
 * number of bytes to pass on (count, or fewer for the short write). */
static long decide(size_t count, long* index) {
  *index = ++g_writes;
  if (g_failAt <= 0) return (long)count;
  if (g_failNext != 0 && *index == g_failNext) return -1;
  if (*index == g_failAt && g_partial >= 0 && count > 1) {
    g_failNext = *index + 1;
    return g_partial < (long)count ? g_partial : (long)count - 1;
  }
  if (*index == g_failAt && g_partial < 0) return -1;
  if (g_failAfter && *index > g_failAt) return -1;
  return (long)count;
}

static ssize_t failed(long index) {
  logLine("fail %ld %d\n", index, g_errno);
  errno = g_errno;
  return -1;
}

static long long blocks(long long size) { return (size + DISK_BLOCK - 1) / DISK_BLOCK * DISK_BLOCK; }

/* How many of `count` bytes appended to output file `fd` fit on the shared
 * disk: the blocks of the other output files are taken, the rest is free. */
static size_t diskRoom(int fd, size_t count) {
  int saved = errno;
  struct stat me;
  if (fstat(fd, &me) != 0) return count;
  int slot = -1;
  long long others = 0;
  for (int i = 0; i < 8; ++i) {
    struct stat st;
    if (!g_disk[i].used) continue;
    if (fstat(g_disk[i].fd, &st) != 0 || st.st_ino != g_disk[i].ino) {
      g_disk[i].used = 0;  /* closed since */
    } else if (st.st_ino == me.st_ino) {
      slot = i;
    } else {
      others += blocks(st.st_size);
    }
  }
  if (slot < 0) {
    for (int i = 0; i < 8; ++i) {
      if (!g_disk[i].used) {
        g_disk[i].used = 1;
        g_disk[i].fd = fd;
        g_disk[i].ino = me.st_ino;
        break;
      }
    }
  }
  long long most = (g_diskBytes - others) / DISK_BLOCK * DISK_BLOCK - (long long)me.st_size;
  errno = saved;
  if (most <= 0) return 0;
  return (size_t)most < count ? (size_t)most : count;
}

int fallocate(int fd, int mode, off_t offset, off_t len) {
  init();
  const char* name;
  if (g_diskBytes >= 0 && classify(fd, &name) == kOutput) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return real_fallocate(fd, mode, offset, len);
}

ssize_t write(int fd, const void* buf, size_t count) {
  init();
  const char* name;
  if (classify(fd, &name) != kOutput) return real_write(fd, buf, count);
  if (g_diskBytes >= 0) {
    long index = ++g_writes;
    size_t room = diskRoom(fd, count);
    if (room == 0 && count > 0) {
      logLine("fail %ld %d\n", index, ENOSPC);
      errno = ENOSPC;
      return -1;
    }
    ssize_t r = real_write(fd, buf, room);
    logLine("write %ld %s %zu %zd\n", index, name, count, r);
    return r;
  }
  long index;
  long pass = decide(count, &index);
  if (pass < 0) return failed(index);
  ssize_t r = real_write(fd, buf, (size_t)pass);
  logLine("write %ld %s %zu %zd\n", index, name, count, r);
  return r;
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  init();
  const char* name;
  if (classify(fd, &name) != kOutput) return real_pwrite(fd, buf, count, offset);
  long index;
  long pass = decide(count, &index);
  if (pass < 0) return failed(index);
  ssize_t r = real_pwrite(fd, buf, (size_t)pass, offset);
  logLine("write %ld %s %zu %zd\n", index, name, count, r);
  return r;
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset) {
  init();
  const char* name;
  if (classify(fd, &name) != kOutput) return real_pwrite64(fd, buf, count, offset);
  long index;
  long pass = decide(count, &index);
  if (pass < 0) return failed(index);
  ssize_t r = real_pwrite64(fd, buf, (size_t)pass, offset);
  logLine("write %ld %s %zu %zd\n", index, name, count, r);
  return r;
}

ssize_t writev(int fd, const struct iovec* iov, int iovcnt) {
  init();
  const char* name;
  if (classify(fd, &name) != kOutput) return real_writev(fd, iov, iovcnt);
  size_t count = 0;
  for (int i = 0; i < iovcnt; ++i) count += iov[i].iov_len;
  long index;
  long pass = decide(count, &index);
  if (pass < 0) return failed(index);
  /* The short write keeps the first `pass` bytes of the vector. */
  struct iovec cut[64];
  int n = 0;
  size_t left = (size_t)pass;
  for (int i = 0; i < iovcnt && n < 64 && left > 0; ++i, ++n) {
    cut[n] = iov[i];
    if (cut[n].iov_len > left) cut[n].iov_len = left;
    left -= cut[n].iov_len;
  }
  ssize_t r = (size_t)pass == count ? real_writev(fd, iov, iovcnt) : real_writev(fd, cut, n);
  logLine("write %ld %s %zu %zd\n", index, name, count, r);
  return r;
}

ssize_t read(int fd, void* buf, size_t count) {
  init();
  ssize_t r = real_read(fd, buf, count);
  if (r > 0 && g_readLines) {
    const char* name;
    if (classify(fd, &name) == kReplay) {
      const char* lf = memchr(buf, '\n', (size_t)r);
      if (lf) {
        ssize_t keep = lf - (const char*)buf + 1;
        if (keep < r && lseek(fd, keep - r, SEEK_CUR) >= 0) r = keep;
      }
    }
  }
  if (r > 0 && g_modemOffAfter >= 0) {
    const char* name;
    if (classify(fd, &name) == kTablet) g_tabletBytes += r;
  }
  return r;
}

int ioctl(int fd, unsigned long request, ...) {
  init();
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  const char* name;
  if (request == TIOCMGET && g_modemOffAfter >= 0 && arg && classify(fd, &name) == kTablet) {
    int on = g_tabletBytes < g_modemOffAfter;
    *(int*)arg = on ? (TIOCM_CTS | TIOCM_DSR) : 0;
    if (!on && !g_modemOffLogged) {
      g_modemOffLogged = 1;
      struct timespec ts;
      clock_gettime(CLOCK_MONOTONIC, &ts);
      logLine("modem-off %lld\n", (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
    }
    return 0;
  }
  return real_ioctl(fd, request, arg);
}
