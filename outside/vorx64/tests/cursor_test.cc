#include "cursor.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using vorx64::MapCursor;
using vorx64::WalkKind;

// The keys a walk answers over entries until its end, taking every key accepted.
template <class Accept>
std::vector<int> walk(MapCursor<int>& cursor, const std::map<int, char>& entries, Accept accept) {
  std::vector<int> keys;
  for (auto it = cursor.step(entries, accept); it != entries.end();
       it = cursor.step(entries, accept))
    keys.push_back(it->first);
  return keys;
}

auto every = [](int, char) { return true; };

TEST(MapCursorTest, StartsAtItsKeyAndPassesOverRefusedEntries) {
  const std::map<int, char> entries{{1, 'a'}, {3, 'b'}, {5, 'a'}, {7, 'b'}};
  struct Case {
    int start;
    bool only_b;
    std::vector<int> keys;
  } cases[] = {
      {0, false, {1, 3, 5, 7}}, {3, false, {3, 5, 7}}, {4, false, {5, 7}},
      {8, false, {}},           {0, true, {3, 7}},     {4, true, {7}},
  };
  for (const Case& c : cases) {
    MapCursor<int> cursor(WalkKind::stat, nullptr, c.start);
    auto accept = [&c](int, char v) { return !c.only_b || v == 'b'; };
    EXPECT_EQ(walk(cursor, entries, accept), c.keys) << c.start << c.only_b;
    EXPECT_EQ(cursor.step(entries, accept), entries.end());  // the end stays the end
  }
}

TEST(MapCursorTest, EntriesMayChangeBetweenSteps) {
  std::map<int, char> entries{{10, 'a'}, {20, 'a'}, {30, 'a'}};
  MapCursor<int> cursor(WalkKind::bmap, nullptr);
  EXPECT_EQ(cursor.step(entries, every)->first, 10);
  entries.erase(10);  // the entry answered last goes
  entries.erase(20);  // and so does the next one
  entries[15] = 'a';  // one comes after the position
  entries[5] = 'a';   // one before it is not seen
  EXPECT_EQ(walk(cursor, entries, every), (std::vector<int>{15, 30}));
  entries[40] = 'a';  // the end moves on when entries come after it
  EXPECT_EQ(walk(cursor, entries, every), std::vector<int>{40});
}

}  // namespace
