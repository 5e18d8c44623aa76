#include "vorx/common/walk.h"

#include <vector>

namespace vx {
namespace {

PendingWalk* first_pending = nullptr;  // the module's pending walks; the newest first

}  // namespace

PendingWalk::PendingWalk(void* rec, EndCall end) : rec_(rec), end_(end), next_(first_pending) {
  if (next_ != nullptr) next_->previous_ = this;
  first_pending = this;
}

PendingWalk::~PendingWalk() {
  if (previous_ != nullptr)
    previous_->next_ = next_;
  else
    first_pending = next_;
  if (next_ != nullptr) next_->previous_ = previous_;
}

void end_pending_walks(const void* rec) {
  struct Ending {
    PendingWalk::EndCall end;
    void* rec;
    VORX_CURSOR* cursor;
  };
  std::vector<Ending> endings;
  // Another object's walk may be inside its library call: only rec is compared.
  for (PendingWalk* walk = first_pending; walk != nullptr; walk = walk->next_) {
    if (walk->rec_ != rec || walk->cursorp_ == nullptr) continue;
    endings.push_back({walk->end_, walk->rec_, walk->cursorp_});
    walk->cursorp_ = nullptr;  // taken while the interpreter lock still guards the walk
  }
  if (endings.empty()) return;
  Py_BEGIN_ALLOW_THREADS
  for (const Ending& ending : endings) ending.end(ending.rec, ending.cursor);
  Py_END_ALLOW_THREADS
}

}  // namespace vx
