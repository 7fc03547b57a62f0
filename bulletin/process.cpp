#include "bulletin/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace zumar::bulletin {

namespace {

volatile sig_atomic_t gSignal = 0;
volatile pid_t gChild = 0;

constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP};

void onSignal(int signal) {
  if (gSignal == 0) gSignal = signal;
  pid_t child = gChild;
  if (child > 0) ::kill(child, SIGTERM);
}

bool isProgram(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// A descriptor of the file as `target`, or false.
bool openAs(const std::string& path, int flags, int target) {
  int fd = ::open(path.empty() ? "/dev/null" : path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  bool moved = ::dup2(fd, target) == target;
  ::close(fd);
  return moved;
}

sigset_t caughtSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kCaught) sigaddset(&set, signal);
  return set;
}

}  // namespace

std::string findProgram(const std::string& name, bool ownFolder) {
  if (ownFolder) {
    char self[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
      std::string folder(self, static_cast<size_t>(length));
      folder.erase(folder.rfind('/') + 1);
      if (isProgram(folder + name)) return folder + name;
    }
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (path) {
    size_t colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    // An empty entry is the working directory, as the shell has it.
    std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (isProgram(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

int runProgram(const Run& run) {
  std::vector<char*> argv;
  for (const std::string& argument : run.argv) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  sigset_t caught = caughtSet(), before;
  // The child's number is known to the handler before any signal can be taken.
  ::sigprocmask(SIG_BLOCK, &caught, &before);
  if (gSignal != 0) {
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return 128 + gSignal;
  }
  // The child's errno, when it cannot start the program, comes back through a pipe that
  // a successful exec closes.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int error = errno;
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return kNotStarted;
  }
  pid_t child = ::fork();
  if (child == 0) {
    for (int signal : kCaught) std::signal(signal, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if ((run.directory.empty() || ::chdir(run.directory.c_str()) == 0) &&
        openAs(run.input, O_RDONLY, STDIN_FILENO) &&
        openAs(run.output, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO) &&
        openAs(run.errors, O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO)) {
      ::execv(argv[0], argv.data());
    }
    int error = errno;
    [[maybe_unused]] ssize_t told = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  int forkError = errno;
  if (child > 0) gChild = child;
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  ::close(report[1]);
  if (child < 0) {
    ::close(report[0]);
    errno = forkError;
    return kNotStarted;
  }
  int startError = 0;
  while (::read(report[0], &startError, sizeof startError) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  // The child is waited for as a zombie first, so that its number is not reused while
  // the handler may still signal it; then reaped with the handler kept away.
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) {
      startError = errno;
      break;
    }
  }
  ::sigprocmask(SIG_BLOCK, &caught, nullptr);
  gChild = 0;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  if (startError != 0) {
    errno = startError;
    return kNotStarted;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

void catchSignals() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : kCaught) {
    // A signal ignored from the start (a run under nohup) stays ignored.
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

int caughtSignal() {
  return gSignal;
}

void endBySignal(int signal) {
  std::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

}  // namespace zumar::bulletin
