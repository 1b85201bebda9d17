/*
 * Acts as the tablet's end of a serial line, on the master side of a pseudo-terminal. The
 * constructor parses the script into steps and opens the pty; start() launches a thread that
 * carries the steps out in run(). Every wait in a step goes through pump(), so commands from the
 * system are recorded while the script pauses, waits or writes. The test's thread reads the
 * results under the mutex and reaches the tablet's thread through two atomic flags and an eventfd.
 * After the last step the thread keeps pumping until the destructor stops it.
 */
#include "support/test_tablet.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/command_log.h"
#include "support/temp_dir.h"

namespace mirudan::testsupport {

namespace {

enum class Op { Press, Stream, Period, Raw, WaitCommand, Pause, Hangup, Settle, Call };

// One parsed step. Which fields count depends on op: a press or stream has its button code in text
// and its coordinates in points, period and pause use ms alone. Coordinates stay strings so that
// they go out exactly as the script wrote them, numbers or not.
struct Step {
  Op op;
  std::string text;                                  // raw bytes, command, or button code
  std::vector<std::pair<std::string, std::string>> points;  // press: one; stream: all
  bool release = false;
  int ms = 0;
};

// Decodes the text between the quotes of a raw step. `line` serves the error messages alone and is
// the step's number.
std::string unescape(const std::string& s, std::size_t line) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i >= s.size()) throw std::runtime_error("test tablet: dangling \\ in line " + std::to_string(line));
    switch (s[i]) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'x':
        // i stands on the 'x' here. For \x41, i is 1 and the size 4, so both digits are there; 'A'
        // is added and i moves on to the last digit.
        if (i + 2 >= s.size()) throw std::runtime_error("test tablet: \\x needs two hex digits");
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      default:
        throw std::runtime_error("test tablet: unknown escape in line " + std::to_string(line));
    }
  }
  return out;
}

std::string buttonCode(const std::string& b) {
  if (b == "Z") return "1";
  if (b == "1") return "2";
  if (b == "2") return "3";
  if (b == "3") return "4";
  // "#7" gives "7". What follows the '#' is not checked, so it goes into the record as it stands.
  if (b.size() > 1 && b[0] == '#') return b.substr(1);
  throw std::runtime_error("test tablet: unknown button '" + b + "'");
}

// Works in two passes: the first cuts the script into lines, minding quotes and comments, the
// second parses each line into a Step. Blank lines give no step but still count in error messages:
// in "press Z 1 2;;hangup" the hangup is step 3.
std::vector<Step> parseScript(const std::string& script) {
  std::vector<Step> steps;
  // Split into steps at new lines and at ';' outside quotes.
  std::vector<std::string> lines;
  std::string cur;
  bool quoted = false;
  bool comment = false;
  for (std::size_t i = 0; i < script.size(); ++i) {
    char c = script[i];
    if (comment) {
      // The line break that ends a comment also ends the step before it; a ';' inside a comment
      // does not.
      if (c == '\n') comment = false, lines.push_back(cur), cur.clear();
      continue;
    }
    if (quoted) {
      cur += c;
      // An escaped character is copied along with its backslash, so \" does not end the quotes.
      // unescape() decodes it later.
      if (c == '\\' && i + 1 < script.size()) cur += script[++i];
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    // A '#' opens a comment only at the start of a step or after a blank, and not before a digit.
    // This keeps the button in "press #7 10 20" from being taken for one.
    if (c == '#' && (cur.empty() || cur.back() == ' ' || cur.back() == '\t') &&
        !(i + 1 < script.size() && std::isdigit(static_cast<unsigned char>(script[i + 1])))) {
      comment = true;
      continue;
    }
    if (c == '\n' || c == ';') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last step needs no separator after it.
  lines.push_back(cur);

  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    std::istringstream in(line);
    std::string word;
    if (!(in >> word)) continue;
    auto fail = [&](const std::string& why) {
      throw std::runtime_error("test tablet: step " + std::to_string(n + 1) + " '" + line + "': " + why);
    };
    Step s{};
    if (word == "press") {
      std::string b, x, y;
      if (!(in >> b >> x >> y)) fail("press B X Y");
      s.op = Op::Press;
      s.text = buttonCode(b);
      s.points.emplace_back(x, y);
    } else if (word == "stream") {
      std::string b, p;
      if (!(in >> b)) fail("stream B X,Y ...");
      s.op = Op::Stream;
      s.text = buttonCode(b);
      while (in >> p) {
        if (p == "release") {
          // run() repeats the last point for the release record, so there must be one.
          if (s.points.empty()) fail("release before any point");
          s.release = true;
          break;
        }
        // Split at the first comma: "1,2,3" becomes X "1" and Y "2,3", which gives a record with
        // one field too many.
        auto comma = p.find(',');
        if (comma == std::string::npos) fail("point '" + p + "' is not X,Y");
        s.points.emplace_back(p.substr(0, comma), p.substr(comma + 1));
      }
    } else if (word == "period" || word == "pause") {
      s.op = word == "period" ? Op::Period : Op::Pause;
      if (!(in >> s.ms) || s.ms < 0) fail("milliseconds expected");
    } else if (word == "raw") {
      auto open = line.find('"');
      auto close = line.rfind('"');
      // No quote at all, or a single one found from both ends. An empty pair of quotes passes and
      // sends nothing.
      if (open == std::string::npos || close == open) fail("raw \"TEXT\"");
      s.op = Op::Raw;
      s.text = unescape(line.substr(open + 1, close - open - 1), n + 1);
    } else if (word == "wait-command") {
      s.op = Op::WaitCommand;
      if (!(in >> s.text)) fail("command expected");
    } else if (word == "hangup") {
      s.op = Op::Hangup;
    } else if (word == "settle") {
      s.op = Op::Settle;
    } else if (word == "call") {
      s.op = Op::Call;
      std::getline(in >> std::ws, s.text);
      while (!s.text.empty() && std::isspace(static_cast<unsigned char>(s.text.back()))) s.text.pop_back();
      if (s.text.empty()) fail("call TEXT");
    } else {
      fail("unknown step");
    }
    steps.push_back(std::move(s));
  }
  return steps;
}

// Taken from the steady clock, so setting the system's time does not stretch or cut a wait.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// State shared by the test's thread and the tablet's. The mutex guards log, received, sent, done
// and hungUp where both threads meet; cursor and periodMs belong to the tablet's thread alone.
// Once that thread runs, it alone uses and closes the master end.
struct TestTablet::Impl {
  std::vector<Step> steps;
  int master = -1;
  int slave = -1;  // held open so the pty never hangs up before the system opens it
  int wake = -1;   // eventfd: stop or hang-up requested
  std::string path;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> hangupAsked{false};

  mutable std::mutex mu;
  std::condition_variable cv;
  CommandLog log;  // the commands received
  std::string received;
  std::string sent;
  bool done = false;
  bool hungUp = false;
  std::size_t cursor = 0;  // commands passed by wait-command / stream
  int periodMs = 20;
  std::function<void(const std::string&)> callback;

  // Lets the bytes written reach the slave's input queue, then waits (at
  // most 2 s) until the system has read them.
  bool settle() {
    // Bytes written reach the system's input queue a little later (the
    // kernel moves them over in a work item of its own, later still on a
    // loaded machine), so the queue must be found empty several times over
    // before what was sent counts as read.
    bool ok = pauseFor(20);
    std::int64_t until = nowMs() + 5000;
    int queued = 0, emptySeen = 0;
    // The tablet's own slave descriptor shows the same input queue the system reads from, so
    // FIONREAD tells how much is still unread. Any sight of waiting bytes sets the count of empty
    // looks back to 0.
    while (ok && nowMs() < until && emptySeen < 5 && ::ioctl(slave, FIONREAD, &queued) == 0) {
      emptySeen = queued > 0 ? 0 : emptySeen + 1;
      ok = pump(queued > 0 ? 5 : 20);
    }
    return ok;
  }

  void closeMaster() {
    // The lock is for hungUp, which hangUp() watches from the test's thread. Callers must not hold
    // it already.
    std::lock_guard<std::mutex> lock(mu);
    if (master >= 0) ::close(master);
    master = -1;
    hungUp = true;
  }

  // Reads what the system sent; waits at most `ms` (-1: no limit) for it.
  // False when the tablet is to stop.
  bool pump(int ms) {
    // A timeout or a mere wake-up also gives true, so callers have to check for themselves whether
    // what they wait for has come.
    if (stop) return false;
    if (hangupAsked && !hungUp) closeMaster();
    pollfd fds[2] = {{wake, POLLIN, 0}, {master, POLLIN, 0}};
    // With the master closed only the eventfd is polled, and the thread can still be stopped.
    int nfds = master >= 0 ? 2 : 1;
    int r = ::poll(fds, nfds, ms);
    if (stop) return false;
    if (r > 0 && (fds[0].revents & POLLIN)) {
      std::uint64_t count = 0;
      // Reading sets the counter back to 0; left as it is, it would make every later poll return
      // at once.
      ssize_t d = ::read(wake, &count, sizeof count);
      (void)d;
    }
    // Looked at again for a request that came during the poll. The master is then -1, and the next
    // line returns before using it.
    if (hangupAsked && !hungUp) closeMaster();
    if (r <= 0 || master < 0 || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) return true;
    char buf[4096];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) {
      // The system's side is closed (no slave open: never here, as the
      // tablet holds one) or an error: wait a little instead of spinning.
      ::poll(fds, 1, 10);
      return true;
    }
    std::lock_guard<std::mutex> lock(mu);
    received.append(buf, static_cast<std::size_t>(n));
    log.take(std::string_view(buf, static_cast<std::size_t>(n)));
    cv.notify_all();
    return true;
  }

  bool pauseFor(int ms) {
    std::int64_t until = nowMs() + ms;
    for (;;) {
      // Worked out anew each round, because pump() returns early whenever a command arrives.
      std::int64_t left = until - nowMs();
      if (left <= 0) return !stop;
      if (!pump(static_cast<int>(left))) return false;
    }
  }

  // Checks pred under the lock, then pumps without it, since pump() takes the same mutex. No
  // wake-up can be missed: the log grows only inside pump(), on this very thread. There is no time
  // limit, so a command that never comes holds the script until the tablet is stopped.
  template <class Pred>
  bool waitUntil(Pred pred) {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (pred()) return true;
      }
      if (!pump(-1)) return false;
    }
  }

  void write(const std::string& bytes) {
    std::size_t written = 0;
    // The master is non-blocking and may take only part of the bytes. pump() below can close it or
    // see a stop request, hence both are checked each round.
    while (written < bytes.size() && master >= 0 && !stop) {
      ssize_t n = ::write(master, bytes.data() + written, bytes.size() - written);
      if (n > 0) {
        {
          std::lock_guard<std::mutex> lock(mu);
          // Only what the kernel has accepted is recorded, so sent can end in the middle of a
          // record.
          sent.append(bytes.data() + written, static_cast<std::size_t>(n));
        }
        written += static_cast<std::size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        // The queue is full. Commands are read meanwhile, so that the two sides do not block each
        // other.
        pump(5);
      } else {
        // Any other error drops the rest of the bytes, and the script goes on with its next step.
        return;
      }
    }
  }

  // With PO, SW, PO received and cursor 0, waiting for SW sets cursor to 2; a following wait for
  // PO then takes the third command, not the first.
  bool waitCommand(const std::string& text) {
    return waitUntil([&] {
      const std::vector<std::string>& commands = log.commands();
      for (std::size_t i = cursor; i < commands.size(); ++i) {
        if (commands[i] == text) {
          cursor = i + 1;
          return true;
        }
      }
      return false;
    });
  }

  static std::string record(const std::string& x, const std::string& y, const std::string& code) {
    return "T," + x + "," + y + "," + code + "\r\n";
  }

  void run() {
    for (const Step& s : steps) {
      bool ok = true;
      switch (s.op) {
        case Op::Press:
          // Searches the whole log and leaves cursor alone: after the first PO or SW no press
          // waits any more, and a press uses up no command that a later step waits for.
          ok = waitUntil([&] {
            for (const auto& c : log.commands())
              if (c == "PO" || c == "SW") return true;
            return false;
          });
          if (ok) write(record(s.points[0].first, s.points[0].second, s.text));
          break;
        case Op::Stream:
          ok = waitCommand("SW");
          for (std::size_t i = 0; ok && i < s.points.size(); ++i) {
            // The period lies between records, not before the first: three points at 20 ms take
            // two pauses, and a release adds a third.
            if (i > 0) ok = pauseFor(periodMs);
            if (ok) write(record(s.points[i].first, s.points[i].second, s.text));
          }
          if (ok && s.release) {
            ok = pauseFor(periodMs);
            if (ok) write(record(s.points.back().first, s.points.back().second, "0"));
          }
          break;
        case Op::Period:
          periodMs = s.ms;
          break;
        case Op::Raw:
          write(s.text);
          break;
        case Op::WaitCommand:
          ok = waitCommand(s.text);
          break;
        case Op::Pause:
          ok = pauseFor(s.ms);
          break;
        case Op::Hangup:
          ok = settle();
          // Closed even when settle() was cut short by a stop.
          closeMaster();
          break;
        case Op::Settle:
          ok = settle();
          break;
        case Op::Call:
          // Called without the mutex held, so the callback may ask the tablet for its commands or
          // bytes. Nothing is read from the system until it returns.
          if (callback) callback(s.text);
          break;
      }
      // The breaks above leave only the switch; this one ends the script when the tablet is to
      // stop.
      if (!ok) break;
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      // Set after an early stop too, so that nobody is left waiting on cv.
      done = true;
      cv.notify_all();
    }
    while (pump(-1)) {
    }
  }
};

TestTablet::TestTablet(const std::string& script) : impl_(std::make_unique<Impl>()) {
  // Parsed before anything is opened, so a script error leaves no descriptor behind.
  impl_->steps = parseScript(script);
  // Close-on-exec keeps the master out of programs the test starts. A copy held there would keep
  // the line up after the tablet closes its own.
  int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0 || ::grantpt(m) != 0 || ::unlockpt(m) != 0) {
    // Saved first, as close() may change errno.
    int e = errno;
    if (m >= 0) ::close(m);
    throw std::runtime_error(std::string("test tablet: no pseudo-terminal: ") + std::strerror(e));
  }
  ::fcntl(m, F_SETFD, FD_CLOEXEC);
  impl_->master = m;
  char name[128];
  if (::ptsname_r(m, name, sizeof name) != 0) throw std::runtime_error("test tablet: ptsname failed");
  impl_->path = name;
  // O_NOCTTY keeps the pty from becoming the test's controlling terminal.
  impl_->slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (impl_->slave < 0) throw std::runtime_error(std::string("test tablet: cannot open ") + name);
  // Raw from the start, so nothing the tablet sends is translated even
  // before the system has set the port up.
  termios t{};
  ::tcgetattr(impl_->slave, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(impl_->slave, TCSANOW, &t);
  ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
  impl_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TestTablet::~TestTablet() {
  // The flag is set before the wake-up, so a thread sleeping in poll() finds it when it wakes. The
  // descriptors are closed only after the join, as the thread uses them until then.
  impl_->stop = true;
  std::uint64_t one = 1;
  ssize_t r = ::write(impl_->wake, &one, sizeof one);
  (void)r;
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->master >= 0) ::close(impl_->master);
  if (impl_->slave >= 0) ::close(impl_->slave);
  if (impl_->wake >= 0) ::close(impl_->wake);
}

const std::string& TestTablet::devicePath() const { return impl_->path; }

// Stored without the lock: starting the thread afterwards is what makes the callback visible to
// it.
void TestTablet::onCall(std::function<void(const std::string&)> callback) { impl_->callback = std::move(callback); }

void TestTablet::start() {
  // The thread stays joinable until the destructor joins it, so a second start() does nothing.
  if (!impl_->thread.joinable()) impl_->thread = std::thread([this] { impl_->run(); });
}

bool TestTablet::waitDone(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  // Each batch of commands also signals cv, hence the test of done. A script already finished
  // returns at once.
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->done; });
}

std::vector<std::string> TestTablet::commands() const {
  // A copy is returned, because the log may grow as soon as the lock is released.
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->log.commands();
}

std::string TestTablet::received() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->received;
}

std::string TestTablet::sentBytes() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->sent;
}

void TestTablet::hangUp() {
  // Without a thread nobody else uses the master, so it can be closed right here. Otherwise the
  // thread is asked to do it, as it may be polling or writing that descriptor.
  if (!impl_->thread.joinable()) {
    impl_->closeMaster();
    return;
  }
  impl_->hangupAsked = true;
  std::uint64_t one = 1;
  ssize_t r = ::write(impl_->wake, &one, sizeof one);
  (void)r;
  // Returns once the thread has closed the master end.
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard<std::mutex> lock(impl_->mu);
      if (impl_->hungUp) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int runOnTablet(const std::string& binary, const std::string& dir, TestTablet& tablet, const std::string& settings,
                const std::string& args, const std::string& typed, std::string& err) {
  const std::string command = "cd " + dir + " && env -u MIRUDAN_RECORD -u MIRUDAN_CALIBRATION MIRUDAN_DISPLAY=none"
                              " MIRUDAN_COM1=" + tablet.devicePath() + " " + settings + " " + binary + " " + args +
                              " 2>stderr";
  // Writing to a program that has already ended then fails with an error instead of killing the
  // test.
  std::signal(SIGPIPE, SIG_IGN);
  FILE* in = ::popen(command.c_str(), "w");
  if (!in) return -1;
  std::fputs(typed.c_str(), in);
  // Without the flush the program would not see the typed text until the pipe is closed.
  std::fflush(in);
  tablet.onCall([in](const std::string&) {
    // The escape sequence a terminal sends for F10. The step's own text is ignored.
    std::fputs("\x1b[21~", in);
    std::fflush(in);
  });
  tablet.start();
  // A failed expectation does not leave the function, so the pipe is still closed and the program
  // waited for.
  EXPECT_TRUE(tablet.waitDone(std::chrono::seconds(20))) << "the tablet's script did not run to its end";
  // Closing the pipe gives the program the end of its input; pclose then waits for it to end,
  // after which the error file is complete.
  const int status = ::pclose(in);
  err = readFile(dir + "/stderr");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace mirudan::testsupport
