#include "thumbnailer/page-output.h"

#include <stdio.h>

#include "thumbnailer/alien-context.h"
#include "thumbnailer/assertion.h"
#include "thumbnailer/request-completion.h"
#include "thumbnailer/thumb-request.h"
#include "thumbnailer/thumb-result.h"
#include "thumbnailer/windows-alien/alien-file-route.h"
#include "thumbnailer/windows-alien/platform-time.h"

namespace {

const char* const kExtensions[] = {"rgb565", "png", "jpg"};

// Writes the whole image as the page's file, which the host file layer makes anew and
// puts in the name's place only once whole: false, with the name removed, when the open,
// the write or the close fails.
bool writePageFile(alienContext* ac, const std::string& fileName, const void* image, uint32_t length) {
  if (!image && length) return false;
  int fd = AlienFile_open(ac, fileName.c_str(), KitOpen_Create | KitOpen_Truncate | KitOpen_WriteOnly);
  if (fd < 0) return false;
  int32_t written = AlienFile_write(ac, fd, image, length);
  // A part of a page, or one whose last bytes may never have reached the disk, is no page.
  return AlienFile_closeWhole(ac, fd, written >= 0 && static_cast<uint32_t>(written) == length) == 0;
}

}  // namespace

const char* pageFileExtension(uint32_t formatIndex) {
  return formatIndex < sizeof kExtensions / sizeof kExtensions[0] ? kExtensions[formatIndex] : nullptr;
}

std::string pageFileName(const std::string& folder, uint32_t page, uint32_t formatIndex) {
  const char* extension = pageFileExtension(formatIndex);
  THUMB_ASSERT(extension != NULL);
  char name[32];
  snprintf(name, sizeof name, "/page-%04u.", page);
  return folder + name + extension;
}

int createDirectoryPath(alienContext* ac, const char* path) {
  THUMB_ASSERT(NULL != path);
  // The folders are those of the path every file call reads: "a/stray/../out" makes no
  // "a/stray", and a spelling that leaves the store's root through ".." is a plain folder.
  std::optional<AlienPath> route = routeAlienPath(path);
  if (!route) return -1;
  // The store makes its folders with their first file and none on its own.
  if (route->secure) return 0;
  const std::string& folder = route->path;
  for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
    if (AlienFile_mkdir(ac, folder.substr(0, slash).c_str()) < 0) return -1;
  }
  return AlienFile_mkdir(ac, folder.c_str()) < 0 ? -1 : 0;
}

void writeThumbnailResult(alienContext* ac, const KitThumbnailResult* thumbnailResult) {
  THUMB_ASSERT(ac != NULL);
  THUMB_ASSERT(thumbnailResult != NULL);
  ThumbRequest* r = ac->queueCurrent;
  if (!r || r->requestType != REQUEST_CONVERT_PAGE || r->page != thumbnailResult->page) return;
  // A page that comes after its time is a timed-out page, not a late file.
  if (expireCurrentRequest(ac, PlatformTime_tickCount64(), false)) return;
  bool written = writePageFile(ac, r->fileName, thumbnailResult->image, thumbnailResult->length);
  completeCurrentRequest(ac, written ? Thumb_Ok : Thumb_Failed, r->lastPage);
}
