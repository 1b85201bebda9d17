// The whole pipeline, timed from the outside: the real mirudan binary with
// MIRUDAN_DISPLAY=none replays a curve-mode stream from a file (the three
// answers on standard input) and the run ends at the end of the file.
//
//   traced: a smooth freehand curve moving about one tablet unit per record,
//           curve interval 5: about one record in fifty becomes a vertex.
//   worst:  the same records with a negative curve interval and the word
//           "txt": every record becomes a vertex and is written as a LINE, a
//           POINT and a coordinate text record.
//
// Counters: records a second (wall clock), the ratio to what a 9600-baud line
// carries (960 bytes a second divided by the stream's bytes per record), the
// child's user and system CPU seconds (the system part is mostly the one
// write(2) per element record) and its peak resident memory (ru_maxrss from wait4).
//
// The binary is found beside the build tree (../mirudan from this program)
// unless MIRUDAN_BINARY names it. Files go to a fresh directory under TMPDIR.
//
// With MIRUDAN_BASELINE naming another build's binary (the build before a
// change), the worst case runs it too, in turn with this one in the same
// run: counters baseline_records_per_s and x_baseline (this build's rate over
// the baseline's).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

namespace {

std::string binaryPath() {
  if (const char* env = std::getenv("MIRUDAN_BINARY")) return env;
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "mirudan";
  std::string dir(self, static_cast<std::size_t>(n));
  dir.resize(dir.rfind('/'));
  return dir + "/../mirudan";
}

// The streams and drawings are large (a worst-case run of a million records
// writes some 200 MB); they are removed when the benchmark ends.
struct WorkDir {
  std::string path;
  WorkDir() {
    const char* tmp = std::getenv("TMPDIR");
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/mirudan-pipeline-XXXXXX";
    if (!::mkdtemp(path.data())) throw std::runtime_error("mkdtemp failed");
  }
  ~WorkDir() {
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.') ::unlink((path + "/" + e->d_name).c_str());
      }
      ::closedir(d);
    }
    ::rmdir(path.c_str());
  }
};

const std::string& workDir() {
  static const WorkDir dir;
  return dir.path;
}

void writeFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    throw std::runtime_error("cannot write " + path);
  }
}

void appendRecord(std::string& out, long x, long y, int code) {
  char line[48];
  const int n = std::snprintf(line, sizeof line, "T,%ld,%ld,%d\r\n", x, y, code);
  out.append(line, static_cast<std::size_t>(n));
}

struct Stream {
  std::string path;
  std::size_t records = 0;  // stream records (code 1), without the control records
  double bytesPerRecord = 0;
};

// A freehand-like closed curve about the tablet's middle whose radius breathes
// slowly, walked at about one tablet unit per record and rounded to whole
// units, as the tablet sends them.
const Stream& tracedStream(std::size_t records) {
  static std::map<std::size_t, Stream> made;
  auto it = made.find(records);
  if (it != made.end()) return it->second;

  std::string bytes;
  bytes.reserve(records * 17 + 64);
  appendRecord(bytes, 0, 0, 4);  // line mode -> point mode
  appendRecord(bytes, 0, 0, 4);  // point mode -> curve mode
  appendRecord(bytes, 3000, 2300, 1);  // trigger: "SW" is sent
  const std::size_t head = bytes.size();
  double t = 0;
  for (std::size_t i = 0; i < records; ++i) {
    const double r = 1500 + 400 * std::sin(0.05 * t) + 150 * std::sin(7 * t);
    const double x = 3000 + r * std::cos(t);
    const double y = 2300 + 0.9 * r * std::sin(t);
    appendRecord(bytes, std::lround(x), std::lround(y), 1);
    // Step in t so that the point moves about one unit: |dP/dt| ~ r + the
    // wobble's own speed.
    t += 1.0 / (r + 1050);
  }
  const std::size_t body = bytes.size() - head;
  appendRecord(bytes, 0, 0, 0);  // released: the curve's end marker

  Stream s;
  s.path = workDir() + "/stream-" + std::to_string(records) + ".rep";
  s.records = records;
  s.bytesPerRecord = static_cast<double>(body) / static_cast<double>(records);
  writeFile(s.path, bytes);
  return made.emplace(records, s).first->second;
}

struct RunResult {
  double wallSeconds = 0;
  double userSeconds = 0;
  double systemSeconds = 0;
  long maxRssKiB = 0;
};

RunResult runOnce(const Stream& stream, const char* interval, bool textFile, const std::string& binary) {
  const std::string answers = workDir() + "/answers-" + interval;
  writeFile(answers, std::string("BENCH\n100\n") + interval + "\n");
  const std::string com1 = "MIRUDAN_COM1=replay:" + stream.path;
  // A fresh drawing each time: replacing the last run's 200 MB would time the
  // file system freeing its blocks.
  ::unlink((workDir() + "/BENCH.DXF").c_str());
  ::unlink((workDir() + "/BENCH.TXT").c_str());

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (::chdir(workDir().c_str()) != 0) ::_exit(126);
    const int in = ::open(answers.c_str(), O_RDONLY);
    const int null = ::open("/dev/null", O_WRONLY);
    if (in < 0 || null < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setenv("MIRUDAN_DISPLAY", "none", 1);
    ::putenv(const_cast<char*>(com1.c_str()));
    if (textFile) {
      ::execl(binary.c_str(), "mirudan", "txt", static_cast<char*>(nullptr));
    } else {
      ::execl(binary.c_str(), "mirudan", static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait4 failed");
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(binary + " did not end normally (status " + std::to_string(status) + ")");
  }
  RunResult r;
  r.wallSeconds = std::chrono::duration<double>(end - start).count();
  r.userSeconds = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
  r.systemSeconds = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
  r.maxRssKiB = usage.ru_maxrss;
  return r;
}

// The DXF must end with the trailer and hold one LINE per kept segment; the
// worst case keeps every record but the first.
void checkOutput(benchmark::State& state, std::size_t expectedLines) {
  const std::string path = workDir() + "/BENCH.DXF";
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    state.SkipWithError("no DXF file");
    return;
  }
  static const char kTrailer[] = " 0 \r\nENDSEC\r\n 0 \r\nEOF\r\n";
  std::string tail(sizeof kTrailer - 1, '\0');
  std::fseek(f, -static_cast<long>(tail.size()), SEEK_END);
  const bool trailer = std::fread(tail.data(), 1, tail.size(), f) == tail.size() && tail == kTrailer;
  std::size_t lines = 0;
  if (expectedLines != 0) {
    std::rewind(f);
    char buf[1 << 16];
    std::string carry;
    size_t n;
    static const std::string kLine = "\r\nLINE\r\n";
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
      std::string chunk = carry + std::string(buf, n);
      for (std::size_t at = chunk.find(kLine); at != std::string::npos; at = chunk.find(kLine, at + 1)) ++lines;
      carry = chunk.substr(chunk.size() > kLine.size() ? chunk.size() - (kLine.size() - 1) : 0);
    }
  }
  std::fclose(f);
  if (!trailer) state.SkipWithError("DXF without its trailer");
  if (expectedLines != 0 && lines != expectedLines) state.SkipWithError("wrong number of LINE entities");
}

void runPipeline(benchmark::State& state, const char* interval, bool textFile, bool everyRecordKept) {
  const auto records = static_cast<std::size_t>(state.range(0));
  const Stream& stream = tracedStream(records);
  RunResult worst;
  double wall = 0;
  double user = 0;
  double system = 0;
  std::int64_t runs = 0;
  const char* baseline = everyRecordKept ? std::getenv("MIRUDAN_BASELINE") : nullptr;
  double baselineWall = 0;
  for (auto _ : state) {
    if (baseline && *baseline) {
      baselineWall += runOnce(stream, interval, textFile, baseline).wallSeconds;
      checkOutput(state, everyRecordKept ? records - 1 : 0);
    }
    const RunResult r = runOnce(stream, interval, textFile, binaryPath());
    state.SetIterationTime(r.wallSeconds);
    wall += r.wallSeconds;
    user += r.userSeconds;
    system += r.systemSeconds;
    if (r.maxRssKiB > worst.maxRssKiB) worst.maxRssKiB = r.maxRssKiB;
    ++runs;
  }
  checkOutput(state, everyRecordKept ? records - 1 : 0);
  const double perSecond = static_cast<double>(records) * static_cast<double>(runs) / wall;
  const double lineRate = 960.0 / stream.bytesPerRecord;
  state.counters["records_per_s"] = perSecond;
  state.counters["x_line_rate"] = perSecond / lineRate;
  state.counters["bytes_per_record"] = stream.bytesPerRecord;
  state.counters["user_s"] = user / static_cast<double>(runs);
  state.counters["system_s"] = system / static_cast<double>(runs);
  state.counters["peak_rss_MiB"] = static_cast<double>(worst.maxRssKiB) / 1024.0;
  if (baselineWall > 0) {
    const double baselineRate = static_cast<double>(records) * static_cast<double>(runs) / baselineWall;
    state.counters["baseline_records_per_s"] = baselineRate;
    state.counters["x_baseline"] = perSecond / baselineRate;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(records) * runs);
}

void BM_PipelineTraced(benchmark::State& state) { runPipeline(state, "5", false, false); }
void BM_PipelineWorst(benchmark::State& state) { runPipeline(state, "-5", true, true); }

BENCHMARK(BM_PipelineTraced)->Arg(100000)->Arg(1000000)->Arg(10000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PipelineWorst)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
