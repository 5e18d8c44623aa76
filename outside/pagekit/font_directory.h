// The fonts directory, handed to fontconfig in an engine process. Poppler finds the fonts
// a PDF names but does not embed through fontconfig, so the engine adds the directory to
// fontconfig's running configuration before its first page (engine_main.cc). A directory
// that is missing or holds no fonts changes nothing: Poppler falls back to the fonts it
// finds elsewhere, and a page never fails for a font.
//
// fontconfig opens every file of a tree it scans, and an open of a FIFO waits for a
// writer, so fontconfig gets a tree only when a walk saw all of it first: nothing but
// regular files and folders, each folder read once (links to folders are followed; a link
// back to a folder seen would send fontconfig round a loop), and no folder deeper than the
// walk goes. Any other tree has the regular files the walk saw added one by one, so
// nothing in it can hold the scan. A tree of more entries than a fonts folder holds (the
// root of the file system, say) is refused: the fonts fontconfig knows of itself serve.
// Whatever the tree, the engine's deadline still ends the work.
//
// Not thread-safe: the engine calls it from its one thread.
#pragma once

#include <string>
#include <vector>

namespace pagekit {

// What a walk of a fonts directory saw.
struct FontTree {
  bool whole = false;               // nothing but regular files and folders, all of it seen
  std::vector<std::string> files;   // the regular files seen, by the paths that reached them
};

// How many folders down the walk reads: a folder deeper than that is not read.
constexpr int kDeepestFontFolder = 32;
// The most entries, files and folders, a fonts directory may hold.
constexpr int kMostFontEntries = 4096;

// Walks the tree under directory; false when the directory can't be read at all or holds
// more than kMostFontEntries entries.
bool walkFontTree(const std::string& directory, FontTree* tree);

// Adds the directory to fontconfig's current configuration: whole when the walk saw it
// whole (fontconfig then caches it), else file by file. False when the walk refused it.
bool addFontDirectory(const std::string& directory);

}  // namespace pagekit
