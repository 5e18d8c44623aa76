// RenderEngine: the kit's side of the engine process that runs Poppler for one document,
// so that a slow or hostile document never holds up the thread that drives the kit, which
// keeps its time-outs, and can always be ended.
//
// The engine (engine_main.cc, started by EngineProcess) maps the document's memory file,
// parses the document when its first job comes and then runs one job at a time: the kit
// hands each job over the engine's socket and reads the answer back, all on the kit's own
// thread: serve() does that work for a while and returns, so the kit's timer drives it.
//
// A job is cancelled through cancel(): one that waits is dropped, and the engine is told to
// stop the one in hand, which a render does at Poppler's next look for an abort, between
// drawing operators. An engine that has not answered within kStopGrace of the cancel (one
// drawing operator that takes long, a parse, anything) is killed: the engine the next job
// gets is a fresh process, which parses the document again. So nothing the kit cancelled
// ever runs on, and the next job waits for the cancelled one at most the grace.
// Destroying the RenderEngine kills its process and waits for nothing.
//
// Not thread-safe: the kit calls everything from its one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine_job.h"
#include "engine_process.h"

namespace pagekit {

// A document's bytes in a memory file of the host's, for engines to map.
struct DocumentFile {
  int descriptor = -1;  // kept open by its owner while any RenderEngine over it lives
  uint64_t offset = 0;
  uint64_t size = 0;
};

class RenderEngine {
 public:
  struct Settings {
    std::string fontsDirectory;  // "" for none
    uint64_t memoryCap = 0;      // what Poppler may take in the engine, beyond the document
  };

  // Starts an engine over the document; null when no process can be started.
  static std::unique_ptr<RenderEngine> start(const DocumentFile& document, const Settings& settings);

  // Kills the engine; never waits for it.
  ~RenderEngine();
  RenderEngine(const RenderEngine&) = delete;
  RenderEngine& operator=(const RenderEngine&) = delete;

  // Hands over the next job. REQUIRES: the previous job is done or cancelled.
  void submit(std::shared_ptr<EngineJob> job);

  // Cancels the submitted job: dropped if it waits, stopped (or its engine killed after
  // the grace) if it runs.
  void cancel();

  // Moves the work on for at most `limit`: hands the waiting job over, reads the answer in
  // hand, kills an engine whose cancelled job outlived the grace. Returns once the
  // submitted job is done, or the time is up.
  void serve(std::chrono::milliseconds limit);

  // True while a job waits or runs, a cancelled one included.
  bool busy() const { return next_ || inHand_; }

  // The engine's process id, 0 between processes (for tests).
  pid_t processId() const { return process_ ? process_->pid() : 0; }

  // How many engine processes of the process run (for tests).
  static int running() { return EngineProcess::running(); }

  // How long a cancelled job may take to stop before its engine is killed.
  static constexpr std::chrono::milliseconds kStopGrace{50};

 private:
  RenderEngine(const DocumentFile& document, const Settings& settings) : document_(document), settings_(settings) {}

  // The answer being read: its header, then its bytes.
  struct Answer {
    unsigned char header[sizeof(protocol::AnswerHeader)];
    size_t headerRead = 0;
    protocol::AnswerHeader parsed{};
    std::vector<unsigned char> bytes;  // the shapes of an open; a render reads into its job
    uint64_t bytesRead = 0;
  };

  bool startProcess();
  void endProcess();
  void dispatch();
  bool send(const protocol::JobRecord& record);
  // Reads what the engine sent: false when the engine is gone or broke the protocol.
  bool readAnswer();
  void finishInHand(JobOutcome outcome);

  const DocumentFile document_;
  const Settings settings_;
  std::unique_ptr<EngineProcess> process_;
  std::shared_ptr<EngineJob> next_;    // submitted, not handed over yet
  std::shared_ptr<EngineJob> inHand_;  // handed over, not answered yet
  std::chrono::steady_clock::time_point stopBy_;  // when inHand_ was cancelled: the grace's end
  Answer answer_;
};

}  // namespace pagekit
