/*
 * The document kit and its host: the one contract between the thumbnailer and whatever
 * renders its documents.
 *
 * A kit is a library that renders document pages into encoded images. The thumbnailer
 * (the host) runs one kit instance per open document on that document's worker thread
 * and drives it through the Kit* operations below; the kit calls back into the host
 * through the Alien* callbacks, which the thumbnailer defines. Both sides are linked into
 * one program: a kit calls the callbacks by name and the host calls the operations by
 * name, so exactly one kit is linked into a program (the page kit in the module, a
 * scriptable fake in the tests of the worker).
 *
 * A kit instance gets the document's alienContext when it starts (KitApp_start) and
 * hands it back as the first argument of most callbacks; to the kit it is opaque. The
 * callbacks without a context argument find the document through the calling thread
 * (the host records it on every thread that works for a document).
 *
 * Threads: of one document only one thread is inside the kit or its callbacks at a
 * time. The kit's own threads are cooperative threads made by AlienThread_create and
 * handed control by AlienThread_switchTo; a kit thread runs only while it holds control,
 * and the worker thread is the thread of the record "none". Different documents run in
 * parallel and share nothing.
 *
 * Records that cross the boundary are laid out below with the offsets the host reads
 * checked at compile time; they assume a 64-bit program (8-byte pointers).
 *
 * Answers: unless a callback says otherwise, 0 is success and -1 failure; the file
 * callbacks answer descriptors, byte counts, positions or the KitFile_* codes where said.
 */
#ifndef THUMBNAILER_KIT_DOCUMENT_KIT_H
#define THUMBNAILER_KIT_DOCUMENT_KIT_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Opaque types ---------------------------------------------------------------- */

typedef struct alienContext alienContext;          /* one open document (the host's) */
typedef struct KitInstance KitInstance;            /* one kit instance (the kit's) */
typedef struct AlienThread AlienThread;            /* one cooperative thread record (the host's) */
typedef struct AlienFileSearch AlienFileSearch;    /* one directory search (the host's) */
typedef struct KitFormatRegistry KitFormatRegistry; /* what the kit passes to register its formats */

/* The two initialisers that KitApp_start takes; what they do is the kit's affair. */
typedef int (*KitAppInitialiser)(KitInstance *kit);
typedef int (*KitThreadModelInitialiser)(KitInstance *kit);

/* The body of a cooperative kit thread. */
typedef void (*AlienThreadFunction)(void *argument);

/* ---- Codes ----------------------------------------------------------------------- */

/* Events (AlienEvent_notify). */
enum {
  KitEvent_Ready = 0x10000,          /* the instance started; requests may be sent */
  KitEvent_Failed = 0x10001,         /* the instance failed and ends */
  KitEvent_DocumentLoaded = 0x10003, /* the document given to KitApp_loadDocument is loaded */
  KitEvent_ShutDown = 0x10009,       /* the instance has shut down */
  KitEvent_DocumentInfo = 0x1000a,   /* information: KitDocumentInfo */
  KitEvent_ThumbnailReady = 0x12001, /* information: KitThumbnailResult */
  KitEvent_PageSizeReady = 0x12002   /* information: KitPageSizeInfo */
};

/* KitPageSizeInfo.status of a page size the kit could measure. */
enum { KitStatus_Success = 0x10000 };

/* Errors (AlienError_report). The host answers the request in hand with -6, -7 and -8
 * for these three, and with -1 for any other code. */
enum {
  KitError_Failed = 0x10002,      /* the kit could not do what was asked */
  KitError_Unsupported = 0x10004, /* the document or request is of a kind the kit refuses */
  KitError_NoMemory = 0x10006     /* the kit ran out of memory */
};

/* Answers of the directory search callbacks. */
enum {
  KitFile_Found = 0x10003,        /* a name was found */
  KitFile_NothingFound = 0x10004, /* the search found no name at all */
  KitFile_End = 0x10005,          /* no further name */
  KitFile_Failed = 0x10006        /* out of memory, or the search failed */
};

/* Seek origins (AlienFile_seek). */
enum {
  KitSeek_Start = 0x10003,
  KitSeek_Current = 0x10004,
  KitSeek_End = 0x10005
};

/* Open mode bits (AlienFile_open); neither ReadOnly nor WriteOnly means read and write. */
enum {
  KitOpen_Create = 0x1,
  KitOpen_ReadOnly = 0x2,
  KitOpen_Truncate = 0x4,
  KitOpen_WriteOnly = 0x8
};

/* KitFileInfo.flags. */
enum {
  KitFileFlag_Hidden = 0x1,
  KitFileFlag_Directory = 0x2,
  KitFileFlag_ReadOnly = 0x4,
  KitFileFlag_System = 0x8
};

/* The field mask of AlienFile_findInfo. */
enum {
  KitFileField_Size = 0x1,
  KitFileField_Modified = 0x2,
  KitFileField_Accessed = 0x4,
  KitFileField_Created = 0x8,
  KitFileField_Flags = 0x10
};

/* Image formats of KitThumb_render; the host names page files by their extensions
 * "rgb565", "png" and "jpg". */
enum {
  KitFormat_Rgb565 = 0,
  KitFormat_Png = 1,
  KitFormat_Jpeg = 2
};

/* The one timer id the host hands out (AlienTimer_request, KitApp_timerExpired). */
enum { KitTimer_Id = 1 };

/* Settings the host hands the kit by name (KitConfig_setString, KitConfig_setInt). */
#define KIT_SETTING_FONTS_DIRECTORY "Picsel_fontsDirectory"
#define KIT_SETTING_THUMBNAILS_MAX_SCALED "Picsel_thumbnailsMaxScaled"
#define KIT_SETTING_SHOW_BLANK_THUMBNAIL "Picsel_showBlankThumbnail"
#define KIT_SETTING_ENABLE_THUMBNAILS "Picsel_enableThumbnails"
#define KIT_SETTING_SUBSAMPLE_THRESHOLD "FV_StaticSubsampleThresholdOverride"
#define KIT_SETTING_SINGLE_PAGE_LOAD "FV_singlePageLoad"

/* ---- Records --------------------------------------------------------------------- */

/* The document KitApp_loadDocument opens: {path, 0, 0}. */
typedef struct KitLoadRecord {
  const char *path; /* UTF-8; read through the host's file callbacks */
  void *reserved1;  /* 0 */
  void *reserved2;  /* 0 */
} KitLoadRecord;

/* Information of KitEvent_DocumentInfo. */
typedef struct KitDocumentInfo {
  void *reserved[3];
  const char *mimeType; /* the document's MIME type, or NULL; the host copies it */
} KitDocumentInfo;

/* Information of KitEvent_PageSizeReady: the answer to KitThumb_pageSize. */
typedef struct KitPageSizeInfo {
  uint32_t status; /* KitStatus_Success, or anything else for a page the kit can't size */
  uint32_t page;
  uint32_t dpi;
  uint32_t width;  /* pixels at dpi */
  uint32_t height;
} KitPageSizeInfo;

/* Information of KitEvent_ThumbnailReady: one encoded page, the answer to KitThumb_render.
 * The bytes stay the kit's; the host writes them out during the event. */
typedef struct KitThumbnailResult {
  uintptr_t formatIndex; /* KitFormat_* */
  const void *image;     /* the encoded image */
  uint32_t width;        /* pixels */
  uint32_t height;
  uint32_t page;         /* page index from 0 */
  uint32_t length;       /* bytes at image */
} KitThumbnailResult;

/* The screen the kit asks for (AlienScreen_getConfiguration); the host fills the fields
 * named here and leaves the others as the kit set them. */
typedef struct KitScreenConfig {
  uint32_t reserved0[3];
  uint32_t width;         /* 240 */
  uint32_t height;        /* 320 */
  uint32_t visibleWidth;  /* 240 */
  uint32_t visibleHeight; /* 320 */
  uint32_t reserved7[2];
  uint32_t bytesPerPixel; /* 2 */
} KitScreenConfig;

/* A file's information (AlienFile_stat, AlienFile_fstat, AlienFile_findInfo). Times are
 * seconds since 1970, low 32 bits. */
typedef struct KitFileInfo {
  uint32_t sizeLow;
  uint32_t sizeHigh;
  uint32_t modified;
  uint32_t accessed;
  uint32_t created;
  uint32_t flags; /* KitFileFlag_* */
} KitFileInfo;

/* A signed 64-bit offset in two halves (AlienFile_seek, AlienFile_truncate). */
typedef struct KitFilePosition {
  uint32_t low;
  int32_t high;
} KitFilePosition;

/* ---- Kit operations: defined by the kit, called by the host ----------------------- */

KitAppInitialiser KitApp_getInitialiser(void);
KitThreadModelInitialiser KitThread_getModelInitialiser(void);

/* Starts an instance for the document: reserved is NULL and flags 1. During the start
 * the kit hands its instance to AlienContext_setKit. Answers 1 when started; the kit
 * sends KitEvent_Ready once requests may follow. */
int KitApp_start(alienContext *ac, void *reserved, KitAppInitialiser app,
                 KitThreadModelInitialiser threadModel, int flags);
/* Ends the instance; the kit destroys its cooperative threads (AlienThread_destroyAll). */
void KitApp_shutdown(KitInstance *kit);
/* The timer the kit asked for is due; the kit does its pending work inside this call. */
void KitApp_timerExpired(KitInstance *kit, uint32_t timerId);
/* Starts loading the document (flags and reserved 0): 1 when the load started. The kit
 * reports KitEvent_DocumentLoaded, KitEvent_DocumentInfo and the page count, in any order. */
int KitApp_loadDocument(KitInstance *kit, const KitLoadRecord *document, uint32_t flags,
                        void *reserved);
/* Queues the rendering of a page (1 = queued); answered by KitEvent_ThumbnailReady. */
int KitThumb_render(KitInstance *kit, uint32_t page, uint32_t maxWidth, uint32_t maxHeight,
                    uint32_t dpi, uint32_t formatIndex, uint32_t flags);
/* Queues the measuring of a page (1 = queued); answered by KitEvent_PageSizeReady. */
int KitThumb_pageSize(KitInstance *kit, uint32_t page, uint32_t dpi);
/* Stops the rendering in progress; no KitEvent_ThumbnailReady comes for it. */
void KitThumb_cancel(KitInstance *kit);
void KitConfig_setInt(KitInstance *kit, const char *key, int32_t value);
void KitConfig_setString(KitInstance *kit, const char *key, const char *value);
void KitFonts_addStandardSet(KitInstance *kit);
void KitFonts_addExtraSet(KitInstance *kit);
void KitFonts_addKorean(KitInstance *kit);
void KitFonts_addKoreanCMaps(KitInstance *kit);
void KitFonts_addJapanese(KitInstance *kit);
void KitFonts_addJapaneseCMaps(KitInstance *kit);
void KitFonts_addSimplifiedChinese(KitInstance *kit);
void KitFonts_addSimplifiedChineseCMaps(KitInstance *kit);
void KitFonts_addTraditionalChinese(KitInstance *kit);
void KitFonts_addTraditionalChineseCMaps(KitInstance *kit);
/* Nonzero when the kit's formats are registered. */
int KitFormats_registerAll(KitFormatRegistry *registry);
/* Prepares the kit's file access; the host passes flags 0 and a limit of 50. */
void KitFile_setup(KitInstance *kit, uint32_t flags, uint32_t limit);

/* ---- Host callbacks: defined by the host, called by the kit ----------------------- */

/* Configuration. */
void AlienConfig_init(alienContext *ac);
int AlienConfig_registerFormats(KitFormatRegistry *registry);
int AlienConfig_getStorageDirectory(alienContext *ac, char **directory);
void AlienConfig_releaseStorageDirectory(alienContext *ac, char *directory);

/* Events, errors, debug output. */
void AlienDebug_print(const char *text);
void AlienError_report(alienContext *ac, uint32_t error, void *detail);
void AlienEvent_fatal(alienContext *ac);
void AlienEvent_notify(alienContext *ac, uint32_t event, void *information);
void AlienDocument_setPageCount(alienContext *ac, uint32_t reserved, int32_t pageCount);
void AlienScreen_getConfiguration(alienContext *ac, KitScreenConfig *screen);
void AlienScreen_update(alienContext *ac, uint32_t x, uint32_t y, uint32_t width,
                        uint32_t height);
void AlienRequest_started(alienContext *ac, uint32_t request);
void AlienRequest_finished(alienContext *ac, uint32_t request, int32_t status);
void AlienApp_stateChanged(alienContext *ac, uint32_t state);

/* The instance. */
void AlienContext_setKit(alienContext *ac, KitInstance *kit);
KitInstance *AlienContext_getKit(void);

/* Memory: blocks of the host's allocator, capped per document at KIT_MEMORY_CAP in all. */
#define KIT_MEMORY_CAP 0x20000000u /* 512 MiB */
void *AlienMemory_malloc(const uint32_t *size);
/* A block as AlienMemory_malloc gives, under the same cap and freed the same way, whose
 * bytes lie in a memory file that other processes can map: *descriptor is that file (the
 * host's: close-on-exec, open until the block is freed, and sealable, so the kit may seal
 * it) and the block starts *offset bytes into it. NULL when the host refuses the block. */
void *AlienMemory_mallocShared(const uint32_t *size, int *descriptor, uint32_t *offset);
void AlienMemory_free(void *block);

/* Timers and time. Every timer is due at once: the worker calls KitApp_timerExpired
 * on its next pass. */
void AlienTimer_request(alienContext *ac, uint32_t *timerId, uint32_t delayMs);
int AlienTimer_cancel(alienContext *ac, uint32_t timerId);
int AlienTime_precise(alienContext *ac, void *buffer, uint32_t size);
void AlienTime_localTime(alienContext *ac, int *seconds, int *minutes, int *hours,
                         int *dayOfMonth, int *month, int *yearsSince1900, int *weekday,
                         int *dayOfYear);
uint32_t AlienTime_tickCount(alienContext *ac);
int32_t AlienTime_utcOffset(alienContext *ac, uint32_t time);

/* Files. Paths are UTF-8. A descriptor is an index into the document's own table; a
 * path under the secure store's root goes to the store, every other path to the file
 * system. Only regular files open: a FIFO, a device, a socket or a terminal is refused
 * at once, without waiting on it. */
void AlienFile_initialise(alienContext *ac);
void AlienFile_finalise(alienContext *ac);
int AlienFile_open(alienContext *ac, const char *path, uint32_t mode);
int AlienFile_close(alienContext *ac, int fd);
int32_t AlienFile_read(alienContext *ac, int fd, void *buffer, uint32_t count);
int32_t AlienFile_write(alienContext *ac, int fd, const void *buffer, uint32_t count);
int AlienFile_flush(alienContext *ac, int fd);
/* Moves to the offset in *position from origin (KitSeek_*), writes the new position back
 * and answers it, capped at 2147483647; -1 on failure. */
int32_t AlienFile_seek(alienContext *ac, int fd, KitFilePosition *position, uint32_t origin);
int AlienFile_truncate(alienContext *ac, int fd, const KitFilePosition *length);
int AlienFile_stat(alienContext *ac, const char *path, KitFileInfo *info);
int AlienFile_fstat(alienContext *ac, int fd, KitFileInfo *info);
int AlienFile_mkdir(alienContext *ac, const char *path);
int AlienFile_rename(alienContext *ac, const char *from, const char *to);
int AlienFile_copy(alienContext *ac, const char *from, const char *to);
int AlienFile_delete(alienContext *ac, const char *path);
/* 1 when the path exists, else 0. */
int AlienFile_exists(alienContext *ac, const char *path);

/* Directory searches; the answers are the KitFile_* codes. AlienFile_findFirst leaves
 * *search NULL when it answers KitFile_NothingFound or KitFile_Failed; any other search
 * is ended by AlienFile_findClose (a folder of the store that holds nothing answers
 * KitFile_End and must be closed too). A name handed out stays the search's and is valid
 * until the next call on the search; AlienFile_findReleaseName may give it back earlier. */
uint32_t AlienFile_findFirst(alienContext *ac, const char *path, AlienFileSearch **search,
                             char **firstName);
uint32_t AlienFile_findNext(alienContext *ac, const char *path, AlienFileSearch *search,
                            char **name);
uint32_t AlienFile_findCurrent(alienContext *ac, const char *path, AlienFileSearch *search,
                               char **name);
void AlienFile_findReleaseName(alienContext *ac, AlienFileSearch *search, char *name);
uint32_t AlienFile_findInfo(alienContext *ac, AlienFileSearch *search, uint32_t fields,
                            KitFileInfo *info);
void AlienFile_findClose(alienContext *ac, AlienFileSearch *search);

/* Cooperative threads. A thread made with a function starts waiting and first runs when
 * some thread switches to it; switching hands control to the target (NULL: the worker)
 * and blocks the caller until control comes back to it. A thread whose function returns
 * hands control to the worker. */
AlienThread *AlienThread_create(alienContext *ac, AlienThreadFunction function,
                                void *argument, uint32_t stackSize);
void AlienThread_switchTo(alienContext *ac, AlienThread *target);
void AlienThread_destroy(alienContext *ac, AlienThread *thread);
void AlienThread_destroyAll(alienContext *ac);
uint32_t AlienThread_stackSize(alienContext *ac);
void AlienThread_setName(AlienThread *thread, const char *name);

/* ---- Layout checks: every offset the host reads ----------------------------------- */

static_assert(sizeof(void *) == 8, "the kit records are laid out for 64-bit programs");
static_assert(offsetof(KitLoadRecord, path) == 0, "load record: path");
static_assert(sizeof(KitLoadRecord) == 24, "load record: {path, 0, 0}");
static_assert(offsetof(KitDocumentInfo, mimeType) == 24, "document information: MIME type");
static_assert(offsetof(KitPageSizeInfo, status) == 0, "page size: status");
static_assert(offsetof(KitPageSizeInfo, page) == 4, "page size: page");
static_assert(offsetof(KitPageSizeInfo, dpi) == 8, "page size: dpi");
static_assert(offsetof(KitPageSizeInfo, width) == 12, "page size: width");
static_assert(offsetof(KitPageSizeInfo, height) == 16, "page size: height");
static_assert(offsetof(KitThumbnailResult, image) == 8, "thumbnail: image address");
static_assert(offsetof(KitThumbnailResult, page) == 24, "thumbnail: page");
static_assert(offsetof(KitThumbnailResult, length) == 28, "thumbnail: byte length");
static_assert(offsetof(KitScreenConfig, width) == 12, "screen: field 3");
static_assert(offsetof(KitScreenConfig, height) == 16, "screen: field 4");
static_assert(offsetof(KitScreenConfig, visibleWidth) == 20, "screen: field 5");
static_assert(offsetof(KitScreenConfig, visibleHeight) == 24, "screen: field 6");
static_assert(offsetof(KitScreenConfig, bytesPerPixel) == 36, "screen: field 9");
static_assert(offsetof(KitFileInfo, sizeLow) == 0, "file information: size, low half");
static_assert(offsetof(KitFileInfo, sizeHigh) == 4, "file information: size, high half");
static_assert(offsetof(KitFileInfo, modified) == 8, "file information: modification time");
static_assert(offsetof(KitFileInfo, accessed) == 12, "file information: access time");
static_assert(offsetof(KitFileInfo, created) == 16, "file information: creation time");
static_assert(offsetof(KitFileInfo, flags) == 20, "file information: flags");
static_assert(sizeof(KitFileInfo) == 24, "file information: six 32-bit values");
static_assert(offsetof(KitFilePosition, low) == 0, "position: low half");
static_assert(offsetof(KitFilePosition, high) == 4, "position: high half");
static_assert(sizeof(KitFilePosition) == 8, "position: two 32-bit halves");

#ifdef __cplusplus
}
#endif

#endif /* THUMBNAILER_KIT_DOCUMENT_KIT_H */
