#pragma once

#include <memory>

#include "block_table.h"
#include "vorx64.h"

namespace vorx64 {

// The families whose walks hand out cursors. A cursor answers only the calls of
// the family that made it.
enum class WalkKind { bmap, stat, blobmap, dir, eatr, mapimsg, mapimid, sinfo };

// A walk in progress over the entries of one open state block. It names the open
// it walks (a block closed and opened again is another open, whose walks it can't
// reach), never the entries themselves, so entries may come and go between steps.
// A cursor lives from its walk call to its family's end call or
// vorx_cursor_release, whichever comes first. REQUIRES: library mutex held.
struct Cursor {
  Cursor(WalkKind kind, std::shared_ptr<BlockState> owner) : kind(kind), owner(std::move(owner)) {}
  virtual ~Cursor() = default;

  const WalkKind kind;
  const std::weak_ptr<BlockState> owner;
};

// A walk over an ordered map of entries. The first step answers the first entry at
// or after a start key; each later step the first one after the entry answered
// last. Entries that accept refuses are passed over. At the end a step answers
// the map's end, and so does every step after it.
template <class Key>
struct MapCursor : Cursor {
  MapCursor(WalkKind kind, std::shared_ptr<BlockState> owner, Key start = Key())
      : Cursor(kind, std::move(owner)), position(std::move(start)) {}

  template <class Map, class Accept>
  typename Map::const_iterator step(const Map& entries, Accept accept) {
    auto it = started ? entries.upper_bound(position) : entries.lower_bound(position);
    while (it != entries.end() && !accept(it->first, it->second)) ++it;
    if (it != entries.end()) {
      position = it->first;
      started = true;
    }
    return it;
  }

  Key position;          // the start key, then the key answered last
  bool started = false;  // whether position has been answered
};

// Hands cursor out as a new live cursor.
VORX_CURSOR* open_cursor(std::shared_ptr<Cursor> cursor);

// The live cursor that a walk of kind made over the open block owner; null when
// cursor is no such cursor (ended, unknown, of another family or another open).
std::shared_ptr<Cursor> find_cursor(const VORX_CURSOR* cursor, WalkKind kind,
                                    const std::shared_ptr<BlockState>& owner);

template <class C>
std::shared_ptr<C> find_cursor_as(const VORX_CURSOR* cursor, WalkKind kind,
                                  const std::shared_ptr<BlockState>& owner) {
  return std::static_pointer_cast<C>(find_cursor(cursor, kind, owner));
}

// Ends a cursor that find_cursor accepts: VORX_OK, else VORX_EBADCURSOR.
int end_cursor(const VORX_CURSOR* cursor, WalkKind kind, const std::shared_ptr<BlockState>& owner);

}  // namespace vorx64
