/*
 * Keeps the process-wide test-control state that every gated call consults: a bounded journal of
 * calls with their argument text and lock state, per-function queues of forced return codes and
 * forced lengths, and a one-shot pause. CallGate's constructor appends to the journal, takes the
 * front forced result queued for its function, and, when a pause is armed for that function,
 * blocks until vorx_test_resume or vorx_test_reset sets resume or ten seconds pass. The extern "C"
 * vorx_test_* functions fill the queues, arm and release the pause and read the journal, all under
 * the one Control mutex.
 */
#include "call_gate.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "lock_probe.h"
#include "vorx64_testctl.h"

namespace vorx64 {
namespace {

// The journal holds at most this many entries; the oldest is dropped to make room, so index 0 is
// always the oldest call still kept.
constexpr size_t kJournalCapacity = 4096;
// How long a held call waits for resume before going on by itself; each such timeout is counted in
// pauses_expired.
constexpr auto kPauseLimit = std::chrono::seconds(10);

struct JournalEntry {
  std::string function;
  std::string args;
  // The value of interpreter_lock_state() when the call entered, handed back by
  // vorx_test_journal_entry.
  int lock_state;
};

struct ForcedResult {
  int rc;
  // True when the force was queued with VORX_FORCE_AFTER: the call still runs and rc replaces its
  // code; false means the call is skipped and answers rc.
  bool after;
};

// The test-control state. REQUIRES: mutex held for every member.
struct Control {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<JournalEntry> journal;
  // Keyed by function name; each queued entry serves exactly one call, in FIFO order.
  std::map<std::string, std::deque<ForcedResult>> forced;
  std::map<std::string, std::deque<int32_t>> forced_lengths;
  // The function the next pause applies to, empty when none is armed; it is cleared when a call
  // takes it, so one arming holds one call.
  std::string pause_armed_for;
  bool holding = false;
  bool resume = false;
  int pauses_expired = 0;
};

Control& control() {
  static Control* instance = new Control;  // never destroyed: calls may come during exit
  return *instance;
}

// Truncates to cap - 1 bytes and always NUL-terminates; a null buffer or a cap of 0 or less writes
// nothing. For example, "vorx_dir_add" with cap 5 gives "vorx".
void copy_out(const std::string& text, char* out, int cap) {
  if (out == nullptr || cap <= 0) return;
  size_t n = std::min(text.size(), static_cast<size_t>(cap - 1));
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

CallGate::CallGate(const char* function, std::string args) {
  const int lock_state = interpreter_lock_state();
  Control& c = control();
  std::unique_lock<std::mutex> lock(c.mutex);
  // Dropping the front before pushing keeps the journal at kJournalCapacity entries.
  if (c.journal.size() == kJournalCapacity) c.journal.pop_front();
  c.journal.push_back({function, std::move(args), lock_state});

  // A queue emptied by earlier calls stays in the map but forces nothing.
  auto queued = c.forced.find(function);
  if (queued != c.forced.end() && !queued->second.empty()) {
    forced_ = true;
    after_ = queued->second.front().after;
    rc_ = queued->second.front().rc;
    queued->second.pop_front();
  }

  // Clearing the arming first means a second call of the same function passes straight through;
  // the notify wakes vorx_test_wait_paused.
  if (c.pause_armed_for == function) {
    c.pause_armed_for.clear();
    c.holding = true;
    c.resume = false;
    c.changed.notify_all();
    // The wait releases the mutex while blocked, so the test-control calls can run; it returns
    // false only when the limit passes with resume still false.
    if (!c.changed.wait_for(lock, kPauseLimit, [&c] { return c.resume; })) ++c.pauses_expired;
    // Both flags are reset so the next pause starts from a clear state.
    c.holding = false;
    c.resume = false;
    c.changed.notify_all();
  }
}

int32_t reported_length(const char* function, int32_t length) {
  Control& c = control();
  std::lock_guard<std::mutex> lock(c.mutex);
  auto queued = c.forced_lengths.find(function);
  if (queued == c.forced_lengths.end() || queued->second.empty()) return length;
  int32_t forced = queued->second.front();
  queued->second.pop_front();
  return forced;
}

std::string journal_args(const char* format, ...) {
  // Text longer than 511 characters is cut off by vsnprintf.
  char buffer[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  return buffer;
}

std::string journal_bytes(const char* data, int32_t length) {
  // Each shown byte becomes two hex digits: 40 bytes give 64 digits followed by "+".
  constexpr int32_t kShown = 32;
  if (data == nullptr) return "(null)";
  if (length < 0) return "?";
  std::string text;
  for (int32_t i = 0; i < std::min(length, kShown); i++)
    text += journal_args("%02x", static_cast<unsigned char>(data[i]));
  return length > kShown ? text + "+" : text;
}

std::string journal_data(const char* name, const char* data, const char* length_name,
                         int32_t length) {
  return journal_args("%s=%s %s=%d", name, journal_bytes(data, length).c_str(), length_name,
                      length);
}

}  // namespace vorx64

using vorx64::control;

extern "C" {

void vorx_test_reset(void) {
  auto& c = control();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.journal.clear();
  c.forced.clear();
  c.forced_lengths.clear();
  c.pause_armed_for.clear();
  // A held call sees resume and goes on; it clears holding itself.
  c.resume = true;  // lets a held call go
  c.pauses_expired = 0;
  c.changed.notify_all();
}

int vorx_test_journal_size(void) {
  auto& c = control();
  std::lock_guard<std::mutex> lock(c.mutex);
  return static_cast<int>(c.journal.size());
}

int vorx_test_journal_entry(int index, char* name, int name_cap, char* args, int args_cap) {
  auto& c = control();
  std::lock_guard<std::mutex> lock(c.mutex);
  // An index out of range answers -2; otherwise the answer is the entry's lock state.
  if (index < 0 || static_cast<size_t>(index) >= c.journal.size()) return -2;
  const auto& entry = c.journal[index];
  vorx64::copy_out(entry.function, name, name_cap);
  vorx64::copy_out(entry.args, args, args_cap);
  return entry.lock_state;
}

void vorx_test_force_result(const char* function, int rc, int mode) {
  if (function == nullptr) return;
  auto& c = control();
  std::lock_guard<std::mutex> lock(c.mutex);
  // Any mode other than VORX_FORCE_AFTER makes the forced code replace the call.
  c.forced[function].push_back({rc, mode == VORX_FORCE_AFTER});
}

void vorx_test_force_length(const char* function, int32_t length) {
  if (function == nullptr) return;
  auto& c = control();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.forced_lengths[function].push_back(length);
}

void vorx_test_pause_next(const char* function) {
  if (function == nullptr) return;
  auto& c = control();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.pause_armed_for = function;
}

// Answers 1 as soon as a call is holding, at once if one already is, or 0 when timeout_ms passes
// first.
int vorx_test_wait_paused(int timeout_ms) {
  auto& c = control();
  std::unique_lock<std::mutex> lock(c.mutex);
  return c.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&c] { return c.holding; })
             ? 1
             : 0;
}

void vorx_test_resume(void) {
  auto& c = control();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.pause_armed_for.clear();
  // Setting resume only while a call is held means a resume sent before a pause begins does not
  // release it; an arming not yet taken is dropped.
  if (c.holding) c.resume = true;
  c.changed.notify_all();
}

int vorx_test_pause_expired(void) {
  auto& c = control();
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.pauses_expired;
}

int vorx_test_lock_state(void) { return vorx64::interpreter_lock_state(); }

}  // extern "C"
