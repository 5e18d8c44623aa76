// The host file layer's own side of a document's files: the descriptor table entries
// behind the kit's file callbacks, the close of a page file that keeps it only whole, and
// what the server does with the table when it destroys the document. The callbacks
// themselves are declared in thumbnailer/kit/document-kit.h; see alien-file-route.h for
// how a path finds its side.
//
// The table is the document's alone (alienContext::alienFd) and is touched only by the
// document's worker and kit threads, one at a time, so it takes no lock.
#pragma once

#include <cstdint>
#include <string>

#include "thumbnailer/kit/document-kit.h"
#include "thumbnailer/windows-alien/alien-file-replace.h"

enum : uint32_t {
  FileDescriptor_Free = 0,
  FileDescriptor_Fd = 1,      // a file of the file system
  FileDescriptor_Secure = 2,  // a file of the secure store
};

struct AlienFdEntry {
  uint32_t type = FileDescriptor_Free;
  std::string path;     // the routed path it was opened by
  int fd = -1;          // FileDescriptor_Fd: the descriptor
  FileReplacement replacement;  // FileDescriptor_Fd written from its start: what fd replaces
  uint64_t secure = 0;  // FileDescriptor_Secure: the store's handle
};

// Closes fd, a file the host opened with KitOpen_Truncate to write a page, and keeps it
// only when whole (every byte of the page written) and the close succeeds; otherwise the
// name is removed: on the file system from the folder the file was opened in, never
// looked up again; in the store by the store's path. 0 when the page was kept, else -1.
int AlienFile_closeWhole(alienContext* ac, int fd, bool whole);

// Closes every file the kit left open and frees the table.
void AlienFile_closeAll(alienContext* ac);
