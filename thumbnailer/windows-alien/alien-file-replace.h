// A file-system file written from its start, replaced rather than emptied: the writes go
// to a new file made in the name's folder, which takes the name when it is closed whole.
// So whatever was planted at the name (a link to a file elsewhere, a second name of
// another file) is never written through, a reader never sees a half-written file, and a
// write that fails or is never closed leaves the name as it was.
//
// The new file has no name where the file system allows (O_TMPFILE), so a writer that
// dies leaves nothing. Elsewhere, and for the moment a file that replaces another needs a
// name of its own to be renamed from, it is named "." + name + "." + 16 hex digits, and an
// exclusive flock on it says its writer lives: the next open of the name removes those
// whose writer is gone.
//
// Called by the host file layer (alien-file.cc) for a file-system open with truncation,
// from the one document thread that owns the descriptor.
#pragma once

#include <functional>
#include <string>

struct FileReplacement {
  int folder = -1;        // the name's folder (O_PATH); -1: no replacement
  std::string name;       // the name within it
  std::string temporary;  // the new file's name within it while it has one
  bool whole = true;      // every write so far wrote all it was given
};

// Makes the new file for the absolute, normal path, open with flags' access mode (0666
// less the umask), and answers its descriptor; -1 (nothing made) when the name holds
// anything but a regular file that these flags could open for writing (a link, a folder,
// a FIFO, a device), or holds nothing and flags lack O_CREAT. Removes first the temporaries
// of the name that no live writer holds.
int openReplacement(const std::string& path, int flags, FileReplacement* replacement);

// What a file that can't take its name leaves there.
enum class IfNotPlaced {
  kKeepName,    // the name as it was
  kRemoveName,  // nothing: what the name holds is removed from the same folder
};

// Closes fd; when the close succeeded and the file is whole, the new file takes the name,
// else it goes. 0, or -1 with the name as ifNotPlaced says.
int finishReplacement(int fd, FileReplacement* replacement, IfNotPlaced ifNotPlaced);

// Closes fd and removes the new file: the name stays as it was.
void abandonReplacement(int fd, FileReplacement* replacement);

// Test seams, process-wide: whether new files are made without a name where the file
// system allows (false: named from the start, as where it doesn't), and a call made while
// a new file has its temporary name, just before it is renamed over the name.
struct ReplacementHooks {
  bool unnamedFiles = true;
  std::function<void()> beforeRename;
};

// Replaces the hooks (tests); ReplacementHooks() restores the defaults. Call it while no
// file is being replaced.
void setReplacementHooks(ReplacementHooks hooks);
