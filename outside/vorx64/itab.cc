// Inode tables: named tables of inodes inside an environment's store.
#include "call_gate.h"
#include "inode_state.h"
#include "vorx64.h"

using namespace vorx64;

extern "C" {

int vorx_itab_open(VORX_ITAB_REC* itab, VORX_ENV* env, const char* name) {
  return gated("vorx_itab_open", journal_args("name=%s", name ? name : "(null)"), [&] {
    // A null itab, a null name or an empty name is refused before the lock is taken.
    if (itab == nullptr || name == nullptr || *name == '\0') return VORX_EINVAL;
    auto& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    lib.blocks.detach(itab, BlockKind::itab);  // a block opened again drops its old state
    auto opened = lib.envs.find(env);
    if (opened == nullptr) return VORX_EBADENV;
    // operator[] creates the table the first time name is opened in this store. Every later open
    // of that name in the same store shares the table, whichever environment the open comes
    // through.
    auto& table = opened->store->tables[name];
    if (table == nullptr) table = std::make_shared<InodeTable>();
    auto state = std::make_shared<ItabState>();
    state->store = opened->store;
    state->table = table;
    lib.blocks.attach(itab, BlockKind::itab, std::move(state));
    return VORX_OK;
  });
}

int vorx_itab_close(VORX_ITAB_REC* itab) {
  return gated("vorx_itab_close", "", [&] {
    auto& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    // Answers VORX_EBADBLOCK when itab isn't open as a table. The table itself stays in its store.
    return lib.blocks.detach(itab, BlockKind::itab) ? VORX_OK : VORX_EBADBLOCK;
  });
}

}  // extern "C"
