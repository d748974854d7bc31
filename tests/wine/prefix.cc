/*
 * Runs programs inside a Wine prefix and maps Windows paths on drive C: to files in that prefix,
 * so tests can read and write what the programs see. Root and Prefix come from environment
 * variables, or else from paths beside the source tree. SpawnOnce sets Wine's variables in this
 * process, forks the program into a process group of its own, and reads both pipes until it ends
 * or the time limit kills the group; Spawn starts it once more when Wine failed without running
 * anything. UnixPath finds each part of a C: path on disk regardless of letter case, and Exists,
 * ReadFile, WriteFile, Remove and JoinedFiles all go through it.
 */
#include "prefix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace wineprefix {

// A variable set to an empty string counts as unset.
std::string EnvOr(const char* name, const std::string& def) {
  const char* v = std::getenv(name);
  return v && *v ? v : def;
}

std::string Lower(std::string s) {
  // The cast to unsigned char keeps bytes above 127 valid input for std::tolower.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Three parent_path steps climb from tests/wine/prefix.cc to the root.
std::string Root() {
  // This file lives in <root>/tests/wine.
  return EnvOr("ZEMTAR_ROOT", fs::path(__FILE__).parent_path().parent_path().parent_path());
}

std::string Prefix() { return EnvOr("ZEMTAR_WINEPREFIX", Root() + "/build/wineprefix"); }

// A file that cannot be opened gives an empty string.
std::string ReadUnixFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

namespace {

// Output is collected until both pipes close. When the program has exited, reading stops anyway
// after the grace period; at the limit, the whole process group is killed.
Run SpawnOnce(const std::vector<std::string>& argv, const std::string& stdinFile,
              const std::string& cwd, const std::map<std::string, std::string>& extraEnv,
              std::chrono::seconds limit, std::chrono::milliseconds grace) {
  // The prefix's environment is this process's, inherited by every child.
  setenv("WINEPREFIX", Prefix().c_str(), 1);
  setenv("WINEDEBUG", EnvOr("WINEDEBUG", "-all").c_str(), 1);
  // An empty value after "=" turns off these two Wine DLLs for every program started.
  setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
  std::vector<char*> args;
  // execvp takes non-const pointers; the strings in argv outlive the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // With no input file the child reads /dev/null.
  const std::string input = stdinFile.empty() ? "/dev/null" : stdinFile;

  Run r;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Both parent and child call setpgid, so the group exists before either goes on, and
    // kill(-pid) below reaches every process the program starts.
    setpgid(0, 0);
    int in = open(input.c_str(), O_RDONLY);
    // If the input cannot be opened, the child keeps this process's standard input.
    if (in >= 0) dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    for (const auto& [k, v] : extraEnv) setenv(k.c_str(), v.c_str(), 1);
    // 126 tells a failed chdir apart from 127, a failed exec.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  setpgid(pid, pid);
  close(out[1]);
  close(err[1]);

  const auto deadline = start + limit;
  std::optional<std::chrono::steady_clock::time_point> exitedAt;
  int status = 0;
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    // poll ignores a descriptor of -1, so a pipe that is already closed is no longer watched.
    pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
    // A 20 ms wait means exit and deadline are checked even when nothing is written.
    poll(fds, 2, 20);
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, n);
      } else if (n == 0 || errno != EINTR) {
        (i == 0 ? outOpen : errOpen) = false;
      }
    }
    const auto now = std::chrono::steady_clock::now();
    // The time to exit is taken when it is first seen; the grace period counts from then.
    if (!exitedAt && waitpid(pid, &status, WNOHANG) == pid) {
      exitedAt = now;
      r.ms = std::chrono::duration<double, std::milli>(now - start).count();
    }
    // Stops reading once the grace period has passed, even if the pipes are still held open.
    if (exitedAt && now - *exitedAt > grace) break;
    if (!exitedAt && now > deadline) {
      r.timedOut = true;
      // The negative pid kills the whole group, including the programs Wine started.
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      exitedAt = now;
    }
  }
  close(out[0]);
  close(err[0]);
  // Needed only when both pipes closed before the exit was seen.
  if (!exitedAt) waitpid(pid, &status, 0);
  // A program ended by a signal, including the kill at the limit, gives -1.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace

Run Spawn(const std::vector<std::string>& argv, const std::string& stdinFile,
          const std::string& cwd, const std::map<std::string, std::string>& extraEnv,
          std::chrono::seconds limit, std::chrono::milliseconds grace) {
  Run r = SpawnOnce(argv, stdinFile, cwd, extraEnv, limit, grace);
  // Now and then Wine fails to start a program at all: exit code 1 within
  // moments, not a byte on either pipe (its own errors are silenced with
  // WINEDEBUG=-all), none of the program's code run. Such a start is made
  // once more, and said on this process's standard error.
  if (r.exitCode == 1 && !r.timedOut && r.out.empty() && r.err.empty() && r.ms < 500) {
    std::fprintf(stderr, "wineprefix: %s ended at once with exit code 1 and no output; started again\n",
                 argv.size() > 1 ? argv[1].c_str() : argv[0].c_str());
    r = SpawnOnce(argv, stdinFile, cwd, extraEnv, limit, grace);
  }
  return r;
}

// Example: "C:\Windows\WIN.INI" becomes <prefix>/drive_c/windows/win.ini when that is how the
// names are on disk. A path with no drive letter is taken from drive_c as well.
std::string UnixPath(const std::string& winPath) {
  std::string p = winPath;
  if (p.size() >= 2 && p[1] == ':') {
    if (std::tolower(static_cast<unsigned char>(p[0])) != 'c')
      throw std::invalid_argument("only drive C: is mapped: " + winPath);
    p = p.substr(2);
  }
  std::replace(p.begin(), p.end(), '\\', '/');
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // Windows names ignore letter case; find the entry as it is on disk.
  fs::path cur = Prefix() + "/drive_c";
  std::istringstream parts(p);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    fs::path next = cur / part;
    // The directory is searched only when the exact name is missing; if nothing matches, the part
    // is kept as given, so a file not yet made still gets a path.
    if (!fs::exists(next) && fs::is_directory(cur)) {
      for (const auto& entry : fs::directory_iterator(cur))
        if (Lower(entry.path().filename().string()) == Lower(part)) next = entry.path();
    }
    cur = next;
  }
  return cur.string();
}

bool Exists(const std::string& winPath) { return fs::exists(UnixPath(winPath)); }

std::optional<std::string> ReadFile(const std::string& winPath) {
  const fs::path p = UnixPath(winPath);
  // A missing path or a directory gives nullopt.
  if (!fs::is_regular_file(p)) return std::nullopt;
  return ReadUnixFile(p.string());
}

void WriteFile(const std::string& winPath, const std::string& bytes) {
  const fs::path p = UnixPath(winPath);
  // Missing parent folders are made first, so a write can create the data folder.
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

// remove_all also removes a whole folder.
void Remove(const std::string& winPath) { fs::remove_all(UnixPath(winPath)); }

std::string JoinedFiles(const std::string& folderWin, const std::string& suffix) {
  std::vector<fs::path> files;
  std::error_code ec;
  // With the error_code, a missing folder gives an empty result instead of an exception.
  for (const auto& e : fs::directory_iterator(UnixPath(folderWin), ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      files.push_back(e.path());
  }
  // Sorted by path, so the files are joined in name order.
  std::sort(files.begin(), files.end());
  std::string all;
  for (const auto& p : files) all += ReadUnixFile(p.string());
  return all;
}

}  // namespace wineprefix
