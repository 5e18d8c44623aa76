// A file-system file written from its start, replaced rather than emptied: the writes go
// to a new file made beside the name, in the same folder, which takes the name when it is
// closed whole. So whatever was planted at the name (a link to a file elsewhere, a second
// name of another file) is never written through, a reader never sees a half-written
// file, and a write that fails or is never closed leaves the name as it was.
//
// Called by the host file layer (alien-file.cc) for a file-system open with truncation,
// from the one document thread that owns the descriptor.
#pragma once

#include <string>

struct FileReplacement {
  int folder = -1;        // the name's folder (O_PATH); -1: no replacement
  std::string name;       // the name within it
  std::string temporary;  // the new file within it, until it takes the name
  bool whole = true;      // every write so far wrote all it was given
};

// Makes the new file for the absolute, normal path, open with flags' access mode (0666
// less the umask), and answers its descriptor; -1 (nothing made) when the name holds
// anything but a regular file that these flags could open for writing (a link, a folder,
// a FIFO, a device), or holds nothing and flags lack O_CREAT.
int openReplacement(const std::string& path, int flags, FileReplacement* replacement);

// Closes fd; when the close succeeded and the file is whole, the new file takes the name,
// else it goes. 0, or -1 with the name as it was.
int finishReplacement(int fd, FileReplacement* replacement);

// Closes fd and removes the new file: the name stays as it was.
void abandonReplacement(int fd, FileReplacement* replacement);
