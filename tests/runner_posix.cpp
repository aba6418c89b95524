// Running the program on POSIX systems: posix_spawn, or a fork where the
// child must change something first.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "runner.h"

extern char** environ;

const char* const bannersystem = "Linux";
const char* const nulldevice = "/dev/null";

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "segraker-test-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

void setmodified(const std::string& path, long long sec, long nsec) {
  const timespec t[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
  if (utimensat(AT_FDCWD, path.c_str(), t, 0) != 0) throw std::runtime_error("cannot set the time of " + path);
}

void setenvironment(const std::string& name, const std::string& value) {
  setenv(name.c_str(), value.c_str(), 1);
}

std::FILE* tempstream() {
  std::FILE* f = std::tmpfile();
  if (!f) throw std::runtime_error("tmpfile failed");
  return f;
}

int makepipe(int fds[2]) {
  return pipe(fds);
}

std::string screentext(const std::string& written) {
  return written;
}

namespace {

// The emulator that runs the program in a cross build: its command and
// options, separated by '|'; empty otherwise.
std::vector<std::string> emulator() {
  std::vector<std::string> words;
  const std::string list = SEGRAKER_EMULATOR;
  for (std::size_t start = 0; start < list.size();) {
    std::size_t semi = list.find('|', start);
    if (semi == std::string::npos) semi = list.size();
    if (semi > start) words.push_back(list.substr(start, semi - start));
    start = semi + 1;
  }
  return words;
}

}  // namespace

pid_t startsegraker(const std::string& dir, const std::vector<std::string>& args,
                    const std::function<void(posix_spawn_file_actions_t&)>& stdio,
                    const std::vector<std::string>& env, const std::string& binary) {
  const std::string errpath = dir + "/.stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // First, so that stdio may put something else on descriptor 2.
  posix_spawn_file_actions_addopen(&fa, 2, errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  stdio(fa);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());

  // Settings for the program go to an emulator as its own options, so
  // that a preloaded library reaches the program and not the emulator.
  std::vector<std::string> argstore = emulator();
  std::vector<std::string> envstore;
  for (char** e = environ; *e; ++e) {
    // A setting given in env takes the place of the inherited one.
    const std::string_view inherited = *e;
    bool replaced = false;
    for (const std::string& mine : env)
      if (inherited.substr(0, inherited.find('=') + 1) == mine.substr(0, mine.find('=') + 1)) replaced = true;
    if (!replaced) envstore.emplace_back(*e);
  }
  for (const std::string& e : env) {
    if (argstore.empty()) {
      envstore.push_back(e);
    } else {
      argstore.push_back("-E");
      argstore.push_back(e);
    }
  }
  argstore.push_back(binary);
  argstore.insert(argstore.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argstore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envstore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid;
  const int spawned = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) throw std::runtime_error("cannot start " + binary);
  return pid;
}

void finishsegraker(pid_t pid, const std::string& dir, RunResult& r) {
  int ws = 0;
  waitpid(pid, &ws, 0);
  if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
  r.err = readfile(dir + "/.stderr");
  unlink((dir + "/.stderr").c_str());
}

RunResult runsegraker(const std::string& dir, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const std::string& binary) {
  const std::string outpath = dir + "/.stdout";
  const pid_t pid = startsegraker(
      dir, args,
      [&outpath](posix_spawn_file_actions_t& fa) {
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      },
      env, binary);
  RunResult r;
  finishsegraker(pid, dir, r);
  r.out = readfile(outpath);
  unlink(outpath.c_str());
  return r;
}

std::size_t writeholeylist(const std::string& path, unsigned long long hole) {
  const std::string start = ";A " + std::string(64 << 10, 'x');
  const std::string rest = " : 12345\r\nZone,5,Z,Place,Sysop,1-1,300\r\nHost,501,N,Place,Sysop,1-1,300\r\n"
                           ",1,Node,Place,Sysop,1-1,300\r\nHost,502,M,Place,Sysop,1-1,300\r\n\x1a";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || pwrite(fd, start.data(), start.size(), 0) != static_cast<ssize_t>(start.size()) ||
      pwrite(fd, rest.data(), rest.size(), static_cast<off_t>(start.size() + hole)) !=
          static_cast<ssize_t>(rest.size()))
    throw std::runtime_error("cannot write " + path);
  close(fd);
  return start.size();
}

void becomenobody() {
  if (geteuid() != 0) return;
  const gid_t none[] = {65534};
  if (setgroups(1, none) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
}

RunResult runsegrakerwith(const std::string& dir, const std::vector<std::string>& args, void (*setup)(),
                          const std::string& binary) {
  const std::string outpath = dir + "/.stdout";
  const std::string errpath = dir + "/.stderr";
  // In a cross build the program runs under the emulator here too; its
  // path is found before the fork, where a search may allocate.
  std::vector<std::string> argstore = emulator();
  argstore.push_back(binary);
  if (argstore[0].find('/') == std::string::npos) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
      std::size_t colon = dirs.find(':', start);
      if (colon == std::string::npos) colon = dirs.size();
      const std::string candidate = dirs.substr(start, colon - start) + "/" + argstore[0];
      if (access(candidate.c_str(), X_OK) == 0) {
        argstore[0] = candidate;
        break;
      }
      start = colon + 1;
    }
  }
  argstore.insert(argstore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argstore) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Everything the child needs is made before the fork.
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0 || err < 0) throw std::runtime_error("cannot open the standard files in " + dir);
  const pid_t pid = fork();
  if (pid == 0) {
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(dir.c_str()) != 0) _exit(126);
    setup();
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  close(in);
  close(out);
  close(err);
  if (pid < 0) throw std::runtime_error("fork failed");
  RunResult r;
  finishsegraker(pid, dir, r);
  r.out = readfile(outpath);
  unlink(outpath.c_str());
  return r;
}

std::string preload(const std::string& path) {
  if (path.find_first_of(" :") == std::string::npos) return "LD_PRELOAD=" + path;
  // One folder for the whole test run, in /tmp, which has no such
  // character; removed when the tests end.
  static const std::string folder = [] {
    std::string templ = "/tmp/segraker-preload-XXXXXX";
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    static struct Remove {
      std::string path;
      ~Remove() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
      }
    } remove{templ};
    return templ;
  }();
  const std::string copy = folder + "/" + std::filesystem::path(path).filename().string();
  if (!exists(copy)) copyfile(path, copy);
  return "LD_PRELOAD=" + copy;
}

RunResult runpiped(const std::string& dir, const std::vector<std::string>& args, const std::string* input) {
  int outpipe[2], inpipe[2] = {-1, -1};
  if (pipe2(outpipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (input && pipe2(inpipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t pid = startsegraker(dir, args, [&](posix_spawn_file_actions_t& fa) {
    if (input) {
      posix_spawn_file_actions_adddup2(&fa, inpipe[0], 0);
    } else {
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&fa, outpipe[1], 1);
  });
  close(outpipe[1]);
  if (input) close(inpipe[0]);

  std::thread feeder;
  if (input) {
    feeder = std::thread([fd = inpipe[1], input] {
      // A program that stops reading early must not kill the test with
      // SIGPIPE; blocked in this thread only, the write just fails.
      sigset_t pipeset;
      sigemptyset(&pipeset);
      sigaddset(&pipeset, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipeset, nullptr);
      std::size_t done = 0;
      while (done < input->size()) {
        const ssize_t n = write(fd, input->data() + done, input->size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      close(fd);
    });
  }
  RunResult r;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(outpipe[0], buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<std::size_t>(n));
  }
  close(outpipe[0]);
  if (feeder.joinable()) feeder.join();
  finishsegraker(pid, dir, r);
  return r;
}
