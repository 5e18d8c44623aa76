#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace vorx64 {

// The gate every public function of vorx64 passes on entry: it writes the call
// journal, takes the forced result queued for the function and holds the call
// while a pause is armed for it (see vorx64_testctl.h). Any thread may pass it.
class CallGate {
 public:
  CallGate(const char* function, std::string args);
  CallGate(const CallGate&) = delete;
  CallGate& operator=(const CallGate&) = delete;

  // True when a forced result replaces the call: it must do nothing and answer forced().
  bool replaced() const { return forced_ && !after_; }
  int forced() const { return rc_; }
  // The code the call answers once its own work gave rc.
  int finish(int rc) const { return forced_ && after_ ? rc_ : rc; }

 private:
  bool forced_ = false;
  bool after_ = false;
  int rc_ = 0;
};

// Runs body (a callable answering a return code) behind the gate.
template <class Body>
int gated(const char* function, std::string args, Body body) {
  CallGate gate(function, std::move(args));
  if (gate.replaced()) return gate.forced();
  return gate.finish(body());
}

// The length a call reports for the name, key or data it answers: the next one a
// test forced for function (vorx_test_force_length), else length itself.
int32_t reported_length(const char* function, int32_t length);

// printf-style text for the journal's argument column.
std::string journal_args(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A byte argument for the journal: its first bytes in hex ("+" when there are
// more than shown), "(null)" for none, or "?" for a negative length.
std::string journal_bytes(const char* data, int32_t length);

// A byte argument and its length for the journal: "name=<bytes> length_name=<n>".
std::string journal_data(const char* name, const char* data, const char* length_name,
                         int32_t length);

}  // namespace vorx64
