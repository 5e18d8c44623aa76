#include "render_engine.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace pagekit {

namespace {

using std::chrono::steady_clock;

protocol::JobRecord recordOf(const EngineJob& job) {
  protocol::JobRecord record{};
  if (job.kind() == EngineJob::Kind::kOpen) {
    record.kind = protocol::JobKind::kOpen;
  } else {
    record.kind = protocol::JobKind::kRender;
    record.page = job.page();
    record.resolution = job.plan().resolution;
    record.width = job.plan().size.width;
    record.height = job.plan().size.height;
  }
  return record;
}

// What a job answers when its engine went before answering it.
JobOutcome outcomeOfALostEngine(const EngineJob& job) {
  if (job.cancelled()) return JobOutcome::kCancelled;
  return job.kind() == EngineJob::Kind::kOpen ? JobOutcome::kDamaged : JobOutcome::kRenderFailed;
}

}  // namespace

std::unique_ptr<RenderEngine> RenderEngine::start(const DocumentFile& document, const Settings& settings) {
  std::unique_ptr<RenderEngine> engine;
  try {
    engine.reset(new RenderEngine(document, settings));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (!engine->startProcess()) return nullptr;
  return engine;
}

RenderEngine::~RenderEngine() = default;

bool RenderEngine::startProcess() {
  EngineProcess::Launch launch;
  launch.documentFile = document_.descriptor;
  launch.documentOffset = document_.offset;
  launch.documentSize = document_.size;
  launch.memoryCap = settings_.memoryCap;
  try {
    launch.fontsDirectory = settings_.fontsDirectory;
  } catch (const std::bad_alloc&) {
    return false;
  }
  answer_ = Answer{};
  process_ = EngineProcess::start(launch);
  return process_ != nullptr;
}

void RenderEngine::endProcess() {
  process_.reset();
  answer_ = Answer{};
}

void RenderEngine::submit(std::shared_ptr<EngineJob> job) {
  next_ = std::move(job);
  dispatch();
}

void RenderEngine::dispatch() {
  if (inHand_ || !next_) return;
  std::shared_ptr<EngineJob> job = std::move(next_);
  if (job->cancelled()) return job->finish(JobOutcome::kCancelled);
  protocol::JobRecord record = recordOf(*job);
  // An engine gone since its last job (killed, or ended on its own) is replaced by a fresh
  // one, which parses the document again; so is one that turns out gone now.
  bool sent = (process_ || startProcess()) && send(record);
  if (!sent && process_) {
    endProcess();
    sent = startProcess() && send(record);
  }
  if (!sent) {
    endProcess();
    return job->finish(JobOutcome::kNoMemory);  // no process to be had
  }
  inHand_ = std::move(job);
}

bool RenderEngine::send(const protocol::JobRecord& record) {
  // The socket holds far more than a record: a send that doesn't take it whole at once
  // means the engine is gone.
  ssize_t sent = ::send(process_->channel(), &record, sizeof record, MSG_NOSIGNAL | MSG_DONTWAIT);
  return sent == ssize_t(sizeof record);
}

void RenderEngine::cancel() {
  if (next_) {
    next_->cancel();
    next_->finish(JobOutcome::kCancelled);
    next_.reset();
  }
  if (!inHand_ || inHand_->cancelled()) return;
  inHand_->cancel();
  stopBy_ = steady_clock::now() + kStopGrace;
  protocol::JobRecord stop{};
  stop.kind = protocol::JobKind::kStop;
  if (!send(stop)) {
    endProcess();
    finishInHand(JobOutcome::kCancelled);
  }
}

void RenderEngine::serve(std::chrono::milliseconds limit) {
  const steady_clock::time_point deadline = steady_clock::now() + limit;
  for (;;) {
    dispatch();
    if (!inHand_) return;
    std::shared_ptr<EngineJob> job = inHand_;
    steady_clock::time_point now = steady_clock::now();
    if (job->cancelled() && now >= stopBy_) {
      // It didn't stop: neither will it. The next job gets a fresh engine.
      endProcess();
      finishInHand(JobOutcome::kCancelled);
      continue;
    }
    if (now >= deadline) return;
    steady_clock::time_point until = job->cancelled() ? std::min(deadline, stopBy_) : deadline;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    pollfd ready{process_->channel(), POLLIN, 0};
    int events = poll(&ready, 1, int(wait.count()));
    if (events == 0 || (events < 0 && errno == EINTR)) continue;
    if (events < 0 || !readAnswer()) {
      endProcess();
      finishInHand(outcomeOfALostEngine(*job));
    }
    if (job->done() && !job->cancelled()) return;
  }
}

bool RenderEngine::readAnswer() {
  Answer& answer = answer_;
  for (;;) {
    bool inHeader = answer.headerRead < sizeof answer.header;
    unsigned char* into;
    size_t want;
    if (inHeader) {
      into = answer.header + answer.headerRead;
      want = sizeof answer.header - answer.headerRead;
    } else {
      std::vector<unsigned char>& bytes =
          inHand_->kind() == EngineJob::Kind::kRender ? *inHand_->mutablePng() : answer.bytes;
      into = bytes.data() + answer.bytesRead;
      want = size_t(answer.parsed.length - answer.bytesRead);
    }
    if (want > 0) {
      ssize_t got = recv(process_->channel(), into, want, MSG_DONTWAIT);
      if (got == 0) return false;  // the engine is gone
      if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      if (inHeader) {
        answer.headerRead += size_t(got);
        if (answer.headerRead < sizeof answer.header) continue;
        std::memcpy(&answer.parsed, answer.header, sizeof answer.parsed);
        // An answer the engine can't have meant is a broken engine: an outcome of no job,
        // bytes beside a failure, more bytes than the cap lets Poppler make.
        const protocol::AnswerHeader& header = answer.parsed;
        if (header.outcome > JobOutcome::kCancelled || (header.outcome != JobOutcome::kOk && header.length) ||
            header.length > settings_.memoryCap) {
          return false;
        }
        try {
          (inHand_->kind() == EngineJob::Kind::kRender ? *inHand_->mutablePng() : answer.bytes)
              .resize(size_t(header.length));
        } catch (const std::bad_alloc&) {
          return false;
        }
        continue;
      }
      answer.bytesRead += uint64_t(got);
      if (answer.bytesRead < answer.parsed.length) continue;
    }
    // The whole answer is in.
    JobOutcome outcome = answer.parsed.outcome;
    if (outcome == JobOutcome::kOk && inHand_->kind() == EngineJob::Kind::kOpen &&
        !protocol::decodeShapes(answer.bytes, inHand_->mutablePageShapes())) {
      return false;
    }
    finishInHand(outcome);
    return true;
  }
}

void RenderEngine::finishInHand(JobOutcome outcome) {
  std::shared_ptr<EngineJob> job = std::move(inHand_);
  answer_ = Answer{};
  job->finish(job->cancelled() ? JobOutcome::kCancelled : outcome);
}

}  // namespace pagekit
