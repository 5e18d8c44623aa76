// The kit's directory searches: a folder of the file system is read entry by entry, a
// folder of the secure store is listed whole at the start (in the store's order).
//
// Names handed to the kit stay the search's: the file system's current name is handed
// out as a copy that lives until the next name, AlienFile_findReleaseName or the close;
// the store's names live with the listing until the close.
#include <dirent.h>
#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "securefs.h"
#include "thumbnailer/assertion.h"
#include "thumbnailer/kit/document-kit.h"
#include "thumbnailer/windows-alien/alien-file-route.h"

enum : uint32_t { Search_Runtime = 0, Search_Secure = 1 };

struct AlienFileSearch {
  uint32_t kind = Search_Runtime;

  // Search_Runtime
  DIR* folder = nullptr;
  uint32_t status = KitFile_End;  // KitFile_Found while current is valid
  std::string current;            // the current entry's name
  char* handedOut = nullptr;      // the copy of a name the kit holds

  // Search_Secure
  std::string directory;
  int32_t index = -1;
  uint32_t count = 0;
  char** names = nullptr;

  ~AlienFileSearch();
};

AlienFileSearch::~AlienFileSearch() {
  if (folder) closedir(folder);
  free(handedOut);
  for (uint32_t i = 0; i < count; ++i) free(names[i]);
  free(names);
}

namespace {

// Moves to the next entry of the folder, passing over "." and "..".
uint32_t readNextEntry(AlienFileSearch* search) {
  while (struct dirent* entry = readdir(search->folder)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    search->current = entry->d_name;
    search->status = KitFile_Found;
    return KitFile_Found;
  }
  search->current.clear();
  search->status = KitFile_End;
  return KitFile_End;
}

// Hands the kit a copy of the current name, giving up the copy it held before.
uint32_t handOutCurrent(AlienFileSearch* search, char** name) {
  if (!name) return KitFile_Found;
  free(search->handedOut);
  search->handedOut = strdup(search->current.c_str());
  *name = search->handedOut;
  return search->handedOut ? KitFile_Found : KitFile_Failed;
}

bool hasSecureName(const AlienFileSearch* search) {
  return search->index >= 0 && static_cast<uint32_t>(search->index) < search->count;
}

}  // namespace

uint32_t AlienFile_findFirst(alienContext* alienContext, const char* searchName,
                             AlienFileSearch** findObj, char** firstName) {
  THUMB_ASSERT(NULL != alienContext);
  THUMB_ASSERT(NULL != searchName);
  THUMB_ASSERT(NULL != findObj);
  *findObj = nullptr;
  if (firstName) *firstName = nullptr;
  AlienFileSearch* search = new (std::nothrow) AlienFileSearch;
  if (!search) return KitFile_Failed;
  std::optional<AlienPath> route = routeAlienPath(searchName);

  if (route && route->secure) {
    search->kind = Search_Secure;
    search->directory = route->path;
    if (SecureFs_getDirectoryListing(route->path.c_str(), &search->names, &search->count) != 0) {
      search->names = nullptr;
      search->count = 0;
      delete search;
      return KitFile_Failed;
    }
    *findObj = search;
    return AlienFile_findNext(alienContext, searchName, search, firstName);
  }

  search->folder = route ? opendir(route->path.c_str()) : nullptr;
  if (!search->folder || readNextEntry(search) != KitFile_Found) {
    delete search;
    return KitFile_NothingFound;
  }
  uint32_t answer = handOutCurrent(search, firstName);
  if (answer != KitFile_Found) {
    delete search;
    return answer;
  }
  *findObj = search;
  return KitFile_Found;
}

uint32_t AlienFile_findNext(alienContext* ac, const char* path, AlienFileSearch* findObj, char** name) {
  THUMB_ASSERT(findObj);
  if (name) *name = nullptr;
  if (findObj->kind == Search_Secure) {
    // The index stops one past the last name, however often the kit asks again.
    if (static_cast<int64_t>(findObj->index) < static_cast<int64_t>(findObj->count)) ++findObj->index;
    return AlienFile_findCurrent(ac, path, findObj, name);
  }
  if (findObj->status != KitFile_Found && findObj->status != KitFile_Failed) return KitFile_End;
  if (readNextEntry(findObj) != KitFile_Found) return KitFile_End;
  uint32_t answer = handOutCurrent(findObj, name);
  findObj->status = answer;
  return answer;
}

uint32_t AlienFile_findCurrent(alienContext* /*ac*/, const char* /*path*/, AlienFileSearch* findObj,
                               char** name) {
  THUMB_ASSERT(findObj);
  if (name) *name = nullptr;
  if (findObj->kind == Search_Secure) {
    if (!hasSecureName(findObj)) return KitFile_End;
    if (name) *name = findObj->names[findObj->index];
    return KitFile_Found;
  }
  if (findObj->status != KitFile_Found) return KitFile_Failed;
  return handOutCurrent(findObj, name);
}

void AlienFile_findReleaseName(alienContext* /*ac*/, AlienFileSearch* findObj, char* name) {
  THUMB_ASSERT(findObj);
  if (findObj->kind == Search_Runtime && name && name == findObj->handedOut) {
    free(findObj->handedOut);
    findObj->handedOut = nullptr;
  }
}

uint32_t AlienFile_findInfo(alienContext* ac, AlienFileSearch* findObj, uint32_t fields,
                            KitFileInfo* foundInfo) {
  THUMB_ASSERT(findObj);
  THUMB_ASSERT(foundInfo);
  if (findObj->kind == Search_Secure) {
    if (!hasSecureName(findObj)) return KitFile_Failed;
    std::string path = findObj->directory + "/" + findObj->names[findObj->index];
    return AlienFile_stat(ac, path.c_str(), foundInfo) == 0 ? KitFile_Found : KitFile_Failed;
  }
  if (findObj->status != KitFile_Found) return KitFile_Failed;
  *foundInfo = KitFileInfo();
  struct statx entry;
  if (statx(dirfd(findObj->folder), findObj->current.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME,
            &entry) != 0) {
    return KitFile_Failed;
  }
  fillRuntimeInfo(entry, fields, findObj->current.c_str(), foundInfo);
  return KitFile_Found;
}

void AlienFile_findClose(alienContext* /*ac*/, AlienFileSearch* findObj) {
  THUMB_ASSERT(findObj);
  delete findObj;
}
