/*
 * Starts child processes with fork and execve, waits for them and turns the wait status into an
 * exit code or a signal. shell() is built on the same two steps: startChild() with a pipe as
 * standard output, then waitChild() once the pipe has run dry. Whoever calls startChild() directly
 * has to reap the child with one of the waitChild() forms.
 */
#include "support/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

extern char** environ;

namespace mirudan::testsupport {

namespace {

ChildEnd endOf(int status) {
  ChildEnd end;
  if (WIFEXITED(status)) end.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

}  // namespace

ShellResult shell(const std::string& command) {
  ShellResult r;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return r;
  ChildStart start;
  start.argv = {"/bin/sh", "-c", command};
  for (char** e = environ; *e; ++e) start.env.emplace_back(*e);
  start.outFd = out[1];
  const pid_t pid = startChild(start);
  // With this copy still open, the read below would never see the end of the output.
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return r;
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n > 0) {
      r.out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  // Reaped only after the output has ended, as a child blocked on a full pipe would never exit.
  r.status = waitChild(pid).code;
  return r;
}

std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
  auto setHere = [&extra](const std::string& v) {
    // The '=' stays in the name, so "PATH=/bin" gives "PATH=" and an extra "PATHS=x" does not
    // replace it.
    const std::string name = v.substr(0, v.find('=') + 1);
    for (const std::string& e : extra) {
      if (e.rfind(name, 0) == 0) return true;
    }
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("MIRUDAN_", 0) == 0 || v.rfind("LD_PRELOAD=", 0) == 0 || setHere(v)) continue;
    env.push_back(v);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

pid_t startChild(const ChildStart& start) {
  // Copied before the fork: execve wants writable char pointers, and the child must not allocate
  // memory.
  std::vector<std::string> args = start.argv, env = start.env;
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (!start.dir.empty() && chdir(start.dir.c_str()) != 0) _exit(126);
    // Each stream: the descriptor given, else the file named, else the
    // test's own. Only async-signal-safe calls between fork and exec.
    auto place = [](int given, const std::string& path, int flags, int target) {
      int fd = given;
      if (fd < 0 && !path.empty()) fd = open(path.c_str(), flags, 0644);
      // No descriptor and no file asked for is a success; a file that did not open is a failure.
      if (fd < 0) return path.empty() && given < 0;
      if (fd != target && dup2(fd, target) < 0) return false;
      if (fd != target && fd != given) close(fd);
      return true;
    };
    if (!place(start.inFd, start.in, O_RDONLY, 0) || !place(start.outFd, start.out, O_WRONLY | O_CREAT | O_TRUNC, 1) ||
        !place(-1, start.err, O_WRONLY | O_CREAT | O_TRUNC, 2)) {
      _exit(126);
    }
    for (int fd : start.closed) close(fd);
    // execve does not search the PATH, and a relative argv[0] is looked up after the chdir above.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

ChildEnd waitChild(pid_t pid, std::chrono::milliseconds limit) {
  ChildEnd end;
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      // A child that ended just before the kill still gives its own status here, with timedOut set
      // as well.
      waitpid(pid, &status, 0);
      end.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Saved because endOf() returns a fresh ChildEnd, which would clear it.
  const bool timedOut = end.timedOut;
  end = endOf(status);
  end.timedOut = timedOut;
  return end;
}

ChildEnd waitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // Any other error leaves no status to decode, so the result keeps code -1 and signal 0.
    if (errno != EINTR) return {};
  }
  return endOf(status);
}

bool haveProgram(const std::string& program) {
  return shell("command -v " + program + " >/dev/null 2>&1").status == 0;
}

std::string python3() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

}  // namespace mirudan::testsupport
