// EngineProcess: one running engine program (engine_main.cc), the process in which the
// kit runs one document's Poppler work. RenderEngine (render_engine.h) talks to it over its
// channel; this class only starts it, holds it and ends it.
//
// Starting: posix_spawn of the program that sits beside the kit's own file (the module,
// folioshot.so), so the host is never forked and runs no fork handlers. The engine gets
// only what it needs: its end of a socket pair as descriptor 3, the document's memory file
// as 4, /dev/null as 0 and 1, the host's standard error as 2; every other descriptor is
// closed in it. It ties itself to the host thread that started it (PR_SET_PDEATHSIG) and
// limits its own address space (engine_main.cc).
//
// Ending: the destructor kills the process and never waits for it. The kill goes through a
// pidfd, so it can only reach that process, whoever reaped it; a process already gone is
// reaped at once, any other by a thread of its own that waits for just that process. Only
// engines are ever waited for, by their own pids, and no SIGCHLD handler is installed, so
// the host's other children stay the host's. Engines still there when the host process
// exits are killed then, and none starts after that. In the child of a fork the parent's
// engines are forgotten: the child never signals them nor waits for them.
//
// Thread-safe: each document starts and ends its engines on its own thread; one
// EngineProcess is used by one thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace pagekit {

class EngineProcess {
 public:
  struct Launch {
    int documentFile = -1;  // the memory file that holds the document (the caller's)
    uint64_t documentOffset = 0;
    uint64_t documentSize = 0;
    uint64_t memoryCap = 0;      // what the engine may take beyond its program and the document
    std::string fontsDirectory;  // "" for none
  };

  // Starts an engine; null when it can't be started (no program, no process to be had,
  // the host process exiting).
  static std::unique_ptr<EngineProcess> start(const Launch& launch);

  // Kills the engine; never waits for it.
  ~EngineProcess();
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  // The kit's end of the socket, non-blocking.
  int channel() const { return channel_; }
  pid_t pid() const { return pid_; }

  // How many engines of the process run (started and not yet ended).
  static int running();

  // The program started from now on: the one beside the kit's file unless a program that
  // doesn't sit beside it (a test) says where it is.
  static void useProgram(const std::string& path);
  static std::string program();

 private:
  EngineProcess(pid_t pid, int pidfd, int channel) : pid_(pid), pidfd_(pidfd), channel_(channel) {}

  const pid_t pid_;
  const int pidfd_;
  const int channel_;
};

}  // namespace pagekit
