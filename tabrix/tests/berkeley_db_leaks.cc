// LeakSanitizer, when the tests run under it: an environment that Berkeley DB panicked (as
// some tests make it) can't be closed. Berkeley DB gives back its file handles and keeps
// its own memory: the environment's handle, its private regions (linked by offsets, which
// LeakSanitizer can't follow) and the database handles it refused to close. Berkeley DB
// allocates all of that through __os_malloc and __os_realloc, the frames its unwound stacks
// end at. What it hands to us (through the allocator we give it) and every object of ours,
// its C++ handles included, still counts.
extern "C" const char* __lsan_default_suppressions() { return "leak:__os_malloc\nleak:__os_realloc\n"; }
