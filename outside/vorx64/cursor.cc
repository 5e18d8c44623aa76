/*
 * Registers cursors in the library's cursor table and looks them up so that a cursor answers only
 * the family and the open block that made it; end_cursor removes one only after that same check.
 */
#include "cursor.h"

#include "library_state.h"

namespace vorx64 {

VORX_CURSOR* open_cursor(std::shared_ptr<Cursor> cursor) {
  return as_pointer<VORX_CURSOR>(library().cursors.add(std::move(cursor)));
}

std::shared_ptr<Cursor> find_cursor(const VORX_CURSOR* cursor, WalkKind kind,
                                    const std::shared_ptr<BlockState>& owner) {
  if (owner == nullptr) return nullptr;
  auto found = library().cursors.find(cursor);
  if (found == nullptr || found->kind != kind || found->owner.lock() != owner) return nullptr;
  return found;
}

int end_cursor(const VORX_CURSOR* cursor, WalkKind kind, const std::shared_ptr<BlockState>& owner) {
  if (find_cursor(cursor, kind, owner) == nullptr) return VORX_EBADCURSOR;
  library().cursors.remove(cursor);
  return VORX_OK;
}

}  // namespace vorx64
