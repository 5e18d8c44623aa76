#include "engine_process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "engine_protocol.h"
#include "platform/descriptor.h"

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

extern char** environ;

namespace pagekit {

namespace {

using platform::Descriptor;

constexpr char kProgramName[] = "pagekit-engine";

// The folder of the file the kit was loaded from (the module, or a test program), found
// as the file is loaded, while a relative path to it still means what it meant.
std::string folderOfTheKit() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&folderOfTheKit), &info) || !info.dli_fname) return "";
  char* file = realpath(info.dli_fname, nullptr);
  if (!file) return "";
  std::string folder(file);
  free(file);
  return folder.substr(0, folder.rfind('/'));
}
const std::string theKitsFolder = folderOfTheKit();

std::mutex programMutex;

// REQUIRES: programMutex held. Made on first use: a test may choose before this file's
// globals are made.
std::string& chosenProgram() {
  static std::string chosen;
  return chosen;
}

// Reaps an ended engine, waiting for it alone.
void awaitEnd(int pidfd) {
  siginfo_t info{};
  while (waitid(P_PIDFD, pidfd, &info, WEXITED) != 0 && errno == EINTR) {
  }
  close(pidfd);
}

// True when the engine is reaped now, or was by someone else (the host may reap children
// it doesn't know, or ignore SIGCHLD).
bool reapedAtOnce(int pidfd) {
  siginfo_t info{};
  return waitid(P_PIDFD, pidfd, &info, WEXITED | WNOHANG) != 0 || info.si_pid != 0;
}

// The engines that run, for the kill at exit. Never destroyed: a document's thread may
// still end its engine while the process exits.
//
// Lock order: nothing else is taken while mutex_ is held.
class LiveEngines {
 public:
  // Starts the process under the lock, so the kill at exit finds every engine there is.
  template <typename Spawn>
  bool enter(const Spawn& spawn, pid_t* pid, int* pidfd) {
    std::lock_guard<std::mutex> lock(mutex_);
    reapLeftovers();
    if (ended_ || !spawn(pid)) return false;
    *pidfd = pidfd_open(*pid, 0);
    if (*pidfd < 0) {
      // Just started, it can't have been reaped by anyone else yet.
      kill(*pid, SIGKILL);
      waitpid(*pid, nullptr, 0);
      return false;
    }
    live_.insert(*pidfd);
    return true;
  }

  // Kills the engine and lets it go; it is reaped as soon as it is gone.
  void end(int pidfd) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      live_.erase(pidfd);
      pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
    }
    if (reapedAtOnce(pidfd)) {
      close(pidfd);
      return;
    }
    try {
      std::thread(awaitEnd, pidfd).detach();
    } catch (const std::system_error&) {
      std::lock_guard<std::mutex> lock(mutex_);
      leftovers_.push_back(pidfd);  // no thread to be had: the next start reaps it
    }
  }

  // At exit: every engine is killed, none starts after.
  void endAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    for (int pidfd : live_) pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
  }

  int running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(live_.size());
  }

 private:
  // REQUIRES: mutex_ held.
  void reapLeftovers() {
    std::vector<int> still;
    for (int pidfd : leftovers_) {
      if (reapedAtOnce(pidfd)) {
        close(pidfd);
      } else {
        still.push_back(pidfd);
      }
    }
    leftovers_.swap(still);
  }

  std::mutex mutex_;
  std::unordered_set<int> live_;  // pidfds; REQUIRES: mutex_ held
  std::vector<int> leftovers_;    // pidfds of ended engines not yet reaped; REQUIRES: mutex_ held
  bool ended_ = false;            // REQUIRES: mutex_ held
};

LiveEngines& liveEngines();

// The child of a fork starts with no engines: the parent's are not its children, and
// their kit, in documents the child never touches, never ends them there. The lock may
// have been held by a thread that doesn't live in the child.
void forgetEnginesInChild() { new (&liveEngines()) LiveEngines; }

LiveEngines& liveEngines() {
  static LiveEngines* live = [] {
    pthread_atfork(nullptr, nullptr, forgetEnginesInChild);
    return new LiveEngines;
  }();
  return *live;
}

// Made as the kit is loaded, so its destructor runs at the process's exit.
struct EndEnginesAtExit {
  EndEnginesAtExit() { liveEngines(); }
  ~EndEnginesAtExit() { liveEngines().endAll(); }
} endEnginesAtExit;

// Starts the program with the engine's descriptors in place: the answer of posix_spawn.
int spawnEngine(const std::string& program, const std::vector<std::string>& arguments, int channel, int document,
                pid_t* pid) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (int error = posix_spawn_file_actions_init(&actions)) return error;
  if (int error = posix_spawnattr_init(&attributes)) {
    posix_spawn_file_actions_destroy(&actions);
    return error;
  }
  // No signal of the starting thread stays blocked in the engine.
  sigset_t none;
  sigemptyset(&none);
  int error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  if (!error) error = posix_spawnattr_setsigmask(&attributes, &none);
  if (!error) error = posix_spawn_file_actions_adddup2(&actions, channel, protocol::kChannelDescriptor);
  if (!error) error = posix_spawn_file_actions_adddup2(&actions, document, protocol::kDocumentDescriptor);
  if (!error) error = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!error) error = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!error) error = posix_spawn_file_actions_addclosefrom_np(&actions, protocol::kDocumentDescriptor + 1);
  if (!error) error = posix_spawn(pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

}  // namespace

std::unique_ptr<EngineProcess> EngineProcess::start(const Launch& launch) {
  std::string path = program();
  if (path.empty()) return nullptr;
  std::vector<std::string> arguments;
  try {
    protocol::EngineArguments engine{getpid(), launch.documentOffset, launch.documentSize, launch.memoryCap,
                                     launch.fontsDirectory};
    arguments = protocol::formatArguments(engine);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
  Descriptor kitEnd(ends[0]);
  // Both above the descriptors the engine gets them as, so placing one never covers the
  // other.
  Descriptor engineEnd(fcntl(ends[1], F_DUPFD_CLOEXEC, protocol::kDocumentDescriptor + 1));
  close(ends[1]);
  Descriptor document(fcntl(launch.documentFile, F_DUPFD_CLOEXEC, protocol::kDocumentDescriptor + 1));
  if (engineEnd.get() < 0 || document.get() < 0) return nullptr;
  if (fcntl(kitEnd.get(), F_SETFL, O_NONBLOCK) != 0) return nullptr;

  pid_t pid = 0;
  int pidfd = -1;
  auto spawn = [&](pid_t* started) {
    return spawnEngine(path, arguments, engineEnd.get(), document.get(), started) == 0;
  };
  if (!liveEngines().enter(spawn, &pid, &pidfd)) return nullptr;
  std::unique_ptr<EngineProcess> process(new (std::nothrow) EngineProcess(pid, pidfd, kitEnd.get()));
  if (!process) {
    liveEngines().end(pidfd);
    return nullptr;
  }
  kitEnd.release();
  return process;
}

EngineProcess::~EngineProcess() {
  liveEngines().end(pidfd_);
  close(channel_);
}

int EngineProcess::running() { return liveEngines().running(); }

void EngineProcess::useProgram(const std::string& path) {
  std::lock_guard<std::mutex> lock(programMutex);
  chosenProgram() = path;
}

std::string EngineProcess::program() {
  std::lock_guard<std::mutex> lock(programMutex);
  if (!chosenProgram().empty()) return chosenProgram();
  return theKitsFolder.empty() ? std::string() : theKitsFolder + "/" + kProgramName;
}

}  // namespace pagekit
