// Font directories handed to Poppler. Poppler finds the fonts a PDF names but does not
// embed through fontconfig, so a directory added to fontconfig's running configuration
// serves every document of the process. Adding is process-wide and done once a directory
// and configuration: the thumbnail server adds its fonts directory when it starts, before
// any document (KitFonts_setDirectory), so no load waits for the scan, and a document's
// own setting finds it added already; when fontconfig has reloaded its configuration
// (which drops the application's fonts), the next call adds the directory again.
// Thread-safe, and safe to fork beside (a fork waits for a directory being added). A
// directory that is missing or holds no fonts changes nothing: Poppler falls back to the
// fonts it finds elsewhere, and a page never fails for a font.
//
// fontconfig opens every file of the directory it scans, and an open of a FIFO waits for
// a writer: a directory that holds anything but regular files and folders (a FIFO, a
// device, a socket) has its regular files added one by one instead, so nothing found in
// it can hold the scan. Links to folders are followed, each folder read once: a tree whose
// links lead back to a folder seen (a loop fontconfig would go round) is added file by
// file too.
//
// Poppler keeps the font it found for each name for as long as any of its documents lives
// in the process, so a directory added while documents are open serves only names not
// looked up yet.
#pragma once

#include <string>

namespace pagekit {

// True when fontconfig took the directory now or earlier.
bool addFontDirectory(const std::string& directory);

}  // namespace pagekit
