/*
 * securefs: the secure store's file library (nolt_thumbnailer), as the thumbnailer's
 * file layer calls it: a stand-in that keeps the bytes of a store in a folder of its own.
 *
 * The store claims every absolute path at or under its root (a path is taken lexically:
 * "." and ".." components and repeated slashes are resolved before it is judged), and
 * keeps the file of claimed path ROOT/a/b in its backing folder as BACKING/a/b. Nothing is
 * ever written at a claimed path itself, so the files of the store never appear in the
 * plain folder of that name. Folders of the store come into being with the first file
 * created in them.
 *
 * The root and the backing folder come from SecureFs_configure or, until that is called,
 * from the environment at the first call: SECUREFS_ROOT names the root (unset or empty:
 * the store claims nothing), SECUREFS_BACKING the backing folder (default: the root with
 * ".store" appended). The backing folder is created when missing.
 *
 * Files are at most 2147483647 bytes; a seek, write or truncate past that is refused.
 * Handles are never reused, and a stale one is refused. Every function may be called
 * from any thread. Answers: 0 for success and nonzero for failure where not said
 * otherwise.
 */
#ifndef SECUREFS_H
#define SECUREFS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SECUREFS_API __attribute__((visibility("default")))

/* An open file of the store; 0 is none. */
typedef uint64_t SecureFsHandle;

/* Open modes: one of the first three, plus any of the last two. Reading with truncation
 * is refused. */
enum {
  SecureFs_Read = 1,
  SecureFs_Write = 2,
  SecureFs_ReadWrite = 4,
  SecureFs_Create = 8,    /* creates the file, and the folders above it, when missing */
  SecureFs_Truncate = 16
};

/* Seek origins. */
enum {
  SecureFs_SeekStart = 0x10003,
  SecureFs_SeekCurrent = 0x10004,
  SecureFs_SeekEnd = 0x10005
};

/* The flags of SecureFs_getFileProperties. */
enum { SecureFs_FlagDirectory = 2 };

/* Sets the root and the backing folder (NULL backing: the default), in place of the
 * environment; a NULL or empty root claims nothing. Files already open stay open.
 * -1 for a root that is not absolute or a backing folder that can't be made. */
SECUREFS_API int SecureFs_configure(const char *root, const char *backing);

/* 1 when the store claims the path, else 0. */
SECUREFS_API int SecureFs_isSecurePath(const char *path);

/* A handle, or 0 when the file can't be opened (not claimed, missing without
 * SecureFs_Create, anything but a regular file, a bad mode). Never waits on what the
 * path names: a FIFO or a device there is refused at once. A file opened for writing is
 * never reached through a link, nor one with other names too: both are refused, and
 * nothing is truncated first. */
SECUREFS_API SecureFsHandle SecureFs_fileOpen(const char *path, uint32_t mode);
SECUREFS_API int SecureFs_fileClose(SecureFsHandle file);
/* Bytes read or written, or -1. */
SECUREFS_API int32_t SecureFs_fileRead(SecureFsHandle file, void *buffer, uint32_t count);
SECUREFS_API int32_t SecureFs_fileWrite(SecureFsHandle file, const void *buffer, uint32_t count);
SECUREFS_API int SecureFs_fileFlush(SecureFsHandle file);
/* The new position, or -1 (the position is then unchanged). */
SECUREFS_API int32_t SecureFs_fileSeek(SecureFsHandle file, int32_t offset, uint32_t origin);
SECUREFS_API int SecureFs_fileTruncate(SecureFsHandle file, uint32_t length);

/* The names in a folder of the store, in byte order, without "." and "..": an array of
 * *count names, the array and every name allocated with malloc for the caller to free. */
SECUREFS_API int SecureFs_getDirectoryListing(const char *path, char ***names, uint32_t *count);
/* Size, times (seconds since 1970, low 32 bits) and flags of a file or folder. */
SECUREFS_API int SecureFs_getFileProperties(const char *path, uint32_t *size, uint32_t *modified,
                                            uint32_t *accessed, uint32_t *created,
                                            uint32_t *flags);
/* Copies a file to a path that must not exist yet; both must be the store's. */
SECUREFS_API int SecureFs_fileCopy(const char *from, const char *to);
/* Deletes a file or an empty folder (never the root). */
SECUREFS_API int SecureFs_fileDelete(const char *path);
/* 1 when a file or folder of that path exists in the store (the root always does), else 0. */
SECUREFS_API int SecureFs_fileExists(const char *path);

#ifdef __cplusplus
}
#endif

#endif /* SECUREFS_H */
