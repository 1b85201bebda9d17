#include "support/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

extern char** environ;

namespace mirudan::testsupport {

ShellResult shell(const std::string& command) {
  ShellResult r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int raw = pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
  auto setHere = [&extra](const std::string& v) {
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
  std::vector<std::string> args = start.argv, env = start.env;
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(start.dir.c_str()) != 0) _exit(126);
    int i = open(start.in.c_str(), O_RDONLY);
    int o = open(start.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(start.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (i < 0 || o < 0 || e < 0) _exit(126);
    dup2(i, 0);
    dup2(o, 1);
    dup2(e, 2);
    for (int fd : {i, o, e}) {
      if (fd > 2) close(fd);
    }
    for (int fd : start.closed) close(fd);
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
      waitpid(pid, &status, 0);
      end.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) end.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

bool haveProgram(const std::string& program) {
  return shell("command -v " + program + " >/dev/null 2>&1").status == 0;
}

std::string python3() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

}  // namespace mirudan::testsupport
