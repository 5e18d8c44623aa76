// Font directories handed to Poppler. Poppler finds the fonts a PDF names but does not
// embed through fontconfig, so a directory added to fontconfig's running configuration
// serves every document of the process. Adding is process-wide and done once a directory;
// thread-safe. A directory that is missing or holds no fonts changes nothing: Poppler
// falls back to the fonts it finds elsewhere, and a page never fails for a font.
#pragma once

#include <string>

namespace pagekit {

// True when fontconfig took the directory now or earlier.
bool addFontDirectory(const std::string& directory);

}  // namespace pagekit
