/*
 * vorx64: the storage library that the binding modules call.
 *
 * Every function answers a return code: VORX_OK (0) on success, else one of the
 * VORX_E* codes below. Callers never judge codes themselves; the Python side hands
 * them to vorx.vorx_error.check. Outputs are filled only when the call succeeds.
 *
 * State blocks (VORX_*_REC) live in the caller's memory, zeroed before first use;
 * the library keeps its own state elsewhere and validates every block, environment,
 * transaction and cursor it is handed, so misuse answers a code instead of crashing.
 * Environments, transactions and cursors are opaque handles that are never reused.
 * Any function may be called from any thread; the library never calls back into
 * the caller.
 */
#ifndef VORX64_H
#define VORX64_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VORX64_API __attribute__((visibility("default")))

/* Return codes. */
#define VORX_OK          0
#define VORX_EINVAL     (-30901) /* an argument is out of range */
#define VORX_EBADBLOCK  (-30902) /* a state block that is not open, or not the library's */
#define VORX_EBADENV    (-30903) /* an environment handle that is not open */
#define VORX_EBADTXN    (-30904) /* a transaction that is not live, or of another environment */
#define VORX_EBADCURSOR (-30905) /* a cursor that is not live, or of another record */
#define VORX_ENOENT     (-30906) /* no such folder, table or record */
#define VORX_ENOTINIT   (-30907) /* the inode has not been initialised */
#define VORX_ECORRUPT   (-30908) /* the inode's counters do not add up */
#define VORX_EDQUOT     (-30909) /* the change would exceed a quota */
#define VORX_EOVERFLOW  (-30910) /* a counter would leave the signed 64-bit range */
#define VORX_EBUSY      (-30911) /* the record is held by another live transaction */
#define VORX_EIO        (-30920) /* the file system refused a fast file's read or write */
#define VORX_EFORMAT    (-30921) /* a fast file holds no valid record where one should be */
#define VORX_EEXIST     (-30930) /* a directory name is already taken */
#define VORX_ENOTIMPL   (-30999) /* not provided by this build of the library */

/* Size of the name and key buffers that walks write into. */
#define VORX_NAME_MAX 1024

/* Opaque handles. */
typedef struct vorx_env_s VORX_ENV;
typedef struct vorx_txn_s VORX_TXN;
typedef struct vorx_cursor_s VORX_CURSOR;
typedef struct vorx_fastfile_s VORX_FASTFILE;

/* State blocks, embedded in the callers' objects; zero before first use. */
typedef struct { uint64_t opaque[14]; } VORX_ITAB_REC;   /* 112 bytes */
typedef struct { uint64_t opaque[14]; } VORX_INODE_REC;  /* 112 bytes */
typedef struct { uint64_t opaque[2]; } VORX_SINFO_REC;   /* 16 bytes */
typedef struct { uint64_t opaque[6]; } VORX_ACLSIS_REC;  /* 48 bytes */
typedef struct { uint64_t opaque[3]; } VORX_DFILE_REC;   /* 24 bytes */

VORX64_API const char *vorx_strerror(int rc);

/* Environments over a home folder, transactions and cursors. */
VORX64_API int vorx_env_open(const char *home, VORX_ENV **env);
VORX64_API int vorx_env_close(VORX_ENV *env);
VORX64_API int vorx_txn_begin(VORX_ENV *env, VORX_TXN **txn);
VORX64_API int vorx_txn_commit(VORX_TXN *txn);
VORX64_API int vorx_txn_abort(VORX_TXN *txn);
VORX64_API int vorx_cursor_release(VORX_CURSOR *cursor);

/* Inode tables. */
VORX64_API int vorx_itab_open(VORX_ITAB_REC *itab, VORX_ENV *env, const char *name);
VORX64_API int vorx_itab_close(VORX_ITAB_REC *itab);

/* Inodes and quotas. Usage counters, in this order everywhere: fscurrentq,
 * fscurrentu, fstotalq, fstotalu, stcurrentq, stcurrentu, sttotalq, sttotalu,
 * filescurrent, filestotal (q: a quota, 0 for none; u: the usage it limits). */
VORX64_API int vorx_inode_open(VORX_INODE_REC *rec, VORX_ITAB_REC *itab,
                               VORX_INODE_REC *setnode, int32_t ino);
VORX64_API int vorx_inode_close(VORX_INODE_REC *rec);
VORX64_API int vorx_inode_init(VORX_INODE_REC *rec, int32_t ver);
VORX64_API int vorx_misc_inode_init(VORX_INODE_REC *rec, int32_t ver);
VORX64_API int vorx_inode_chk(VORX_INODE_REC *rec);
VORX64_API int vorx_inode_usage_set(VORX_INODE_REC *rec, VORX_TXN *txn,
                                    int64_t fscurrentq, int64_t fscurrentu,
                                    int64_t fstotalq, int64_t fstotalu,
                                    int64_t stcurrentq, int64_t stcurrentu,
                                    int64_t sttotalq, int64_t sttotalu,
                                    int64_t filescurrent, int64_t filestotal);
VORX64_API int vorx_inode_usage_get(VORX_INODE_REC *rec, VORX_TXN *txn,
                                    int64_t *fscurrentq, int64_t *fscurrentu,
                                    int64_t *fstotalq, int64_t *fstotalu,
                                    int64_t *stcurrentq, int64_t *stcurrentu,
                                    int64_t *sttotalq, int64_t *sttotalu,
                                    int64_t *filescurrent, int64_t *filestotal);
VORX64_API int vorx_inode_usg(VORX_INODE_REC *rec, VORX_TXN *txn,
                              int64_t fscurrentd, int64_t fstotald,
                              int64_t stcurrentd, int64_t sttotald,
                              int64_t filescurrent, int64_t filestotal);
VORX64_API int vorx_inode_setquota(VORX_INODE_REC *rec, int64_t fscurrentq,
                                   int64_t fstotalq, int64_t stcurrentq, int64_t sttotalq);

/* Block maps. */
VORX64_API int vorx_bmap_add_vent(VORX_INODE_REC *rec, VORX_TXN *txn, int32_t cver,
                                  int64_t off, int32_t dver);
VORX64_API int vorx_bmap_get_oent(VORX_INODE_REC *rec, VORX_TXN *txn, int64_t off,
                                  int32_t cver, int32_t *out1, int32_t *out2, int64_t *out3);
VORX64_API int vorx_bmap_get_vent(VORX_INODE_REC *rec, VORX_TXN *txn, int32_t cver,
                                  int64_t off, int32_t *out1);
VORX64_API int vorx_bmap_lookup(VORX_INODE_REC *rec, VORX_TXN *txn, int64_t offset,
                                int32_t ver, int32_t *out1, int32_t *out2, int32_t *out3,
                                int64_t *out4);
VORX64_API int vorx_bmap_del_oent(VORX_INODE_REC *rec, VORX_TXN *txn, int64_t offset,
                                  int32_t cver);
VORX64_API int vorx_bmap_del_vent(VORX_INODE_REC *rec, VORX_TXN *txn, int32_t cver,
                                  int64_t offset);
VORX64_API int vorx_bmap_purge(VORX_INODE_REC *rec, VORX_TXN *txn, int64_t offset,
                               int32_t ver, int32_t fsck);
VORX64_API int vorx_bmap_clear(VORX_INODE_REC *rec, VORX_TXN *txn, int64_t offset,
                               int32_t size, int32_t ver);
VORX64_API int vorx_bmap_enter(VORX_INODE_REC *rec, VORX_TXN *txn, int64_t offset,
                               int32_t size, int32_t ver, int64_t handle, const char *hash,
                               int32_t hashlen, int32_t dfid, int32_t dver, int64_t coff,
                               int32_t csize);
VORX64_API int vorx_bmap_reconcile(VORX_INODE_REC *rec, VORX_TXN *txn, int64_t offset,
                                   int32_t size, int32_t ver, const char *hash,
                                   int32_t hashlen, int64_t *out1, int32_t nwopt);
VORX64_API int vorx_bmap_walk(VORX_INODE_REC *rec, VORX_TXN *txn, int32_t lastver,
                              VORX_CURSOR **cursor, int32_t *out1, int32_t *out2,
                              int64_t *offset);
VORX64_API int vorx_bmap_next(VORX_INODE_REC *rec, VORX_CURSOR *cursor, int32_t *out1,
                              int32_t *out2, int64_t *out3);
VORX64_API int vorx_bmap_done(VORX_INODE_REC *rec, VORX_CURSOR *cursor);
VORX64_API int vorx_bmap_woff(VORX_INODE_REC *rec, VORX_TXN *txn, int32_t lastver,
                              VORX_CURSOR **cursor, int32_t *out1, int32_t *out2,
                              int64_t *offset, int32_t *out3, int64_t *out4);
VORX64_API int vorx_bmap_noff(VORX_INODE_REC *rec, VORX_CURSOR *cursor, int32_t *out1,
                              int32_t *out2, int64_t *out3, int32_t *out4, int64_t *out5);

/* Stat records. */
VORX64_API int vorx_stat_lookup(VORX_INODE_REC *rec, VORX_TXN *txn, int32_t ver,
                                int32_t *out1, uint32_t *out2, int32_t *out3, int64_t *out4,
                                int64_t *out5, int32_t *out6, int32_t *out7, int32_t *out8);
VORX64_API int vorx_stat_getlatest(VORX_INODE_REC *rec, VORX_TXN *txn, int32_t *out1);
VORX64_API int vorx_stat_update(VORX_INODE_REC *rec, VORX_TXN *txn, int32_t ver,
                                int32_t flags, int64_t size, int64_t acl, int32_t mtime,
                                int32_t method, int32_t links);
VORX64_API int vorx_stat_purge(VORX_INODE_REC *rec, VORX_TXN *txn, int32_t cver);
VORX64_API int vorx_stat_clear(VORX_INODE_REC *rec, VORX_TXN *txn, int32_t ver);
VORX64_API int vorx_stat_walk(VORX_INODE_REC *rec, VORX_TXN *txn, int32_t lastver,
                              VORX_CURSOR **cursor, int32_t *out1, int32_t *out2,
                              int32_t *out3, int64_t *out4, int64_t *out5, int32_t *out6,
                              int32_t *out7, int32_t *out8);
VORX64_API int vorx_stat_next(VORX_INODE_REC *rec, VORX_CURSOR *cursor, int32_t *out1,
                              int32_t *out2, int32_t *out3, int64_t *out4, int64_t *out5,
                              int32_t *out6, int32_t *out7, int32_t *out8);
VORX64_API int vorx_stat_done(VORX_INODE_REC *rec, VORX_CURSOR *cursor);

/* Blob maps. */
VORX64_API int vorx_blobmap_lookup(VORX_INODE_REC *rec, VORX_TXN *txn, int32_t ver,
                                   int32_t *out1, uint32_t *out2, int64_t *out3,
                                   uint64_t *out4);
VORX64_API int vorx_blobmap_purge(VORX_INODE_REC *rec, VORX_TXN *txn, int32_t cver,
                                  int32_t fsck);
VORX64_API int vorx_blobmap_clear(VORX_INODE_REC *rec, VORX_TXN *txn, int32_t ver);
VORX64_API int vorx_blobmap_reconcile(VORX_INODE_REC *rec, VORX_TXN *txn, int64_t size,
                                      const char *hash, int32_t hashlen, int32_t ver,
                                      int32_t *out1, int32_t *out2, int32_t *out3,
                                      int64_t *out4);
VORX64_API int vorx_blobmap_commit(VORX_INODE_REC *rec, VORX_TXN *txn, const char *hash,
                                   int32_t hashlen, int64_t blobsize, int32_t ver,
                                   int32_t *out1, int64_t *out2);
VORX64_API int vorx_blobmap_walk(VORX_INODE_REC *rec, VORX_TXN *txn, int32_t lastver,
                                 VORX_CURSOR **cursor, int32_t *out1, int32_t *out2,
                                 int64_t *out3, int64_t *out4);
VORX64_API int vorx_blobmap_next(VORX_INODE_REC *rec, VORX_CURSOR *cursor, int32_t *out1,
                                 int32_t *out2, int64_t *out3, int64_t *out4);
VORX64_API int vorx_blobmap_done(VORX_INODE_REC *rec, VORX_CURSOR *cursor);

/* Directory entries: names (1 to VORX_NAME_MAX bytes) of child inodes, each with
 * its history by version; version v sees the newest record at or before v.
 * add: the name for version cver (VORX_EEXIST when cver sees it); del: removes it
 * for version ver (cino 0, or the child it must name); purge: drops the name's
 * records of the versions before cver; rename: moves a name with its history,
 * replacing a target only with overwrite.
 * lookup: out1 the type, out2 the version that made the entry, out3 the newest
 * version that changed the name, *cino the child (given nonzero, the entry must
 * name it).
 * walk, walk_v2, next: the names version ver sees, in byte order (each step with
 * its own ver): out1 1, out2 the type, the name in namebuf (VORX_NAME_MAX bytes)
 * and *namelen, out3 the child, out4 the version that made the entry; after the
 * last, out1 0 and the rest 0. walk_v2 resumes at a cookie: with cookie_name, the
 * walk starts after that name (cookie_int nonzero) or at it (0); a null
 * cookie_name starts at the first. done ends a walk. */
VORX64_API int vorx_dir_add(VORX_INODE_REC *rec, VORX_TXN *txn, const char *name,
                            int32_t namelen, int32_t cver, int32_t type, int32_t cino);
VORX64_API int vorx_dir_lookup(VORX_INODE_REC *rec, VORX_TXN *txn, const char *name,
                               int32_t namelen, int32_t ver, int32_t *out1, int32_t *out2,
                               int32_t *out3, int32_t *cino);
VORX64_API int vorx_dir_purge(VORX_INODE_REC *rec, VORX_TXN *txn, const char *name,
                              int32_t namelen, int32_t cver);
VORX64_API int vorx_dir_del(VORX_INODE_REC *rec, VORX_TXN *txn, const char *name,
                            int32_t namelen, int32_t ver, int32_t cino);
VORX64_API int vorx_dir_rename(VORX_INODE_REC *rec, VORX_TXN *txn, const char *oldname,
                               int32_t oldlen, const char *newname, int32_t newlen,
                               int32_t overwrite);
VORX64_API int vorx_dir_walk(VORX_INODE_REC *rec, VORX_TXN *txn, int32_t ver,
                             VORX_CURSOR **cursor, int32_t *out1, int32_t *out2,
                             char *namebuf, int32_t *namelen, int32_t *out3, int32_t *out4);
VORX64_API int vorx_dir_walk_v2(VORX_INODE_REC *rec, VORX_TXN *txn, int32_t ver,
                                VORX_CURSOR **cursor, int32_t *out1, int32_t *out2,
                                char *namebuf, int32_t *namelen, int32_t *out3,
                                int32_t *out4, const char *cookie_name,
                                int32_t cookie_namelen, int32_t cookie_int);
VORX64_API int vorx_dir_next(VORX_INODE_REC *rec, VORX_CURSOR *cursor, int32_t ver,
                             int32_t *out1, int32_t *out2, char *namebuf, int32_t *namelen,
                             int32_t *out3, int32_t *out4);
VORX64_API int vorx_dir_done(VORX_INODE_REC *rec, VORX_CURSOR *cursor);

/* Extended attributes: data (up to VORX_EATR_MAX bytes) by aid and version.
 * Data handed out is a copy that stays valid until vorx_eatr_free(release), given
 * the release handle, never the data pointer.
 * update: the data of version ver; clear: drops version ver's (if any); purge:
 * drops the versions before cver (VORX_ENOENT when there are none).
 * lookup: the data version ver sees (the newest at or before it): out1 its version,
 * out2 a 64-bit FNV-1a digest of it. lastver: out1 the newest version (0 for none),
 * out2 how many versions are kept.
 * walk, next: the versions of aid after lastver, oldest first (each step with its
 * own aid): out1 1, out2 the version, its data; after the last, out1 0, out2 0, and
 * no data. done ends a walk. */
#define VORX_EATR_MAX (16 * 1024 * 1024)
VORX64_API int vorx_eatr_lookup(VORX_INODE_REC *rec, VORX_TXN *txn, int32_t aid,
                                int32_t ver, int32_t *out1, uint64_t *out2, char **data,
                                int32_t *datalen, void **release);
VORX64_API int vorx_eatr_lastver(VORX_INODE_REC *rec, VORX_TXN *txn, int32_t aid,
                                 int32_t *out1, int32_t *out2);
VORX64_API int vorx_eatr_update(VORX_INODE_REC *rec, VORX_TXN *txn, int32_t aid,
                                int32_t ver, const char *buf, int32_t size);
VORX64_API int vorx_eatr_purge(VORX_INODE_REC *rec, VORX_TXN *txn, int32_t aid,
                               int32_t cver);
VORX64_API int vorx_eatr_clear(VORX_INODE_REC *rec, VORX_TXN *txn, int32_t aid,
                               int32_t ver);
VORX64_API int vorx_eatr_walk(VORX_INODE_REC *rec, VORX_TXN *txn, int32_t aid,
                              int32_t lastver, VORX_CURSOR **cursor, int32_t *out1,
                              int32_t *out2, char **data, int32_t *datalen, void **release);
VORX64_API int vorx_eatr_next(VORX_INODE_REC *rec, VORX_CURSOR *cursor, int32_t aid,
                              int32_t *out1, int32_t *out2, char **data, int32_t *datalen,
                              void **release);
VORX64_API int vorx_eatr_done(VORX_INODE_REC *rec, VORX_CURSOR *cursor);
VORX64_API int vorx_eatr_free(void *release);

/* Message maps: keys (1 to VORX_NAME_MAX bytes) with versions, each holding an info
 * and a data version (dver); and message blocks and blobs kept once under their
 * hash or sum, with a count of holds. Info handed out is a copy that stays valid
 * until vorx_mapimsg_freebuf(buf).
 * update: the info and dver of a key's version ver; findi: the newest version at
 * or before ver with an info: out1 that version, out2 its dver (0 when deleted),
 * and the info (an empty one as a null buf, nothing to free); getvent, getient:
 * version cver's dver, its info (always a buffer to free); delvent, delient: drop
 * one of the two, and the version with the last; delv: drops version ver (at most
 * cver); purge: drops the versions before cver (VORX_ENOENT when none). msgsz is
 * the message's size, at least 0.
 * holdblk: out the handle of the block kept under hash with pbsz bytes, 0 for none;
 * a hold is added unless cacheonly. enterblk: keeps a block under hash (or holds
 * the one kept) and answers its handle. getblob: out64 the handle of the blob kept
 * under sum with bsize bytes, which gets a hold, and out1 1; 0 and 0 for none.
 * enterblob: keeps a blob under sum (or holds the one kept) and answers its handle.
 * mapimsg_walk, next: the (key, version) pairs after (lastkey, lastver), in order:
 * out1 1, out2 the version, the key in keybuf (VORX_NAME_MAX bytes) and *keylen.
 * mapimid_walk, next: the keys after lastkey with a version after lastver: out1 1
 * and the key. After the last, out1 0 and the rest 0. done ends either walk. */
VORX64_API int vorx_mapimsg_findi(VORX_INODE_REC *rec, VORX_TXN *txn, const char *mkey,
                                  int32_t mkeylen, int32_t ver, int32_t *out1, int32_t *out2,
                                  char **buf, int32_t *buflen);
VORX64_API int vorx_mapimsg_getvent(VORX_INODE_REC *rec, VORX_TXN *txn, const char *mkey,
                                    int32_t mkeylen, int32_t cver, int32_t *out1);
VORX64_API int vorx_mapimsg_getient(VORX_INODE_REC *rec, VORX_TXN *txn, const char *mkey,
                                    int32_t mkeylen, int32_t cver, char **buf,
                                    int32_t *buflen);
VORX64_API int vorx_mapimsg_delvent(VORX_INODE_REC *rec, VORX_TXN *txn, const char *mkey,
                                    int32_t mklen, int32_t cver);
VORX64_API int vorx_mapimsg_delient(VORX_INODE_REC *rec, VORX_TXN *txn, const char *mkey,
                                    int32_t mklen, int32_t cver);
VORX64_API int vorx_mapimsg_purge(VORX_INODE_REC *rec, VORX_TXN *txn, const char *mkey,
                                  int32_t mklen, int32_t cver, int64_t msgsz);
VORX64_API int vorx_mapimsg_delv(VORX_INODE_REC *rec, VORX_TXN *txn, const char *mkey,
                                 int32_t mkeylen, int32_t cver, int32_t ver, int32_t msgsz);
VORX64_API int vorx_mapimsg_holdblk(VORX_INODE_REC *rec, VORX_TXN *txn, const char *hash,
                                    int32_t hlen, int32_t pbsz, int32_t cacheonly,
                                    int64_t *out);
VORX64_API int vorx_mapimsg_getblob(VORX_INODE_REC *rec, VORX_TXN *txn, const char *sum,
                                    int32_t slen, int32_t bsize, int64_t *out64,
                                    int32_t *out1);
VORX64_API int vorx_mapimsg_enterblk(VORX_INODE_REC *rec, VORX_TXN *txn, const char *hash,
                                     int32_t hlen, int32_t dindex, int32_t dver, int64_t coff,
                                     int32_t size, int64_t handle, int64_t *out);
VORX64_API int vorx_mapimsg_enterblob(VORX_INODE_REC *rec, VORX_TXN *txn, int64_t handle,
                                      const char *sum, int32_t slen, int64_t blobsize,
                                      int64_t disksize, int64_t *out);
VORX64_API int vorx_mapimsg_update(VORX_INODE_REC *rec, VORX_TXN *txn, const char *mkey,
                                   int32_t mkeylen, const char *info, int32_t ilen,
                                   int32_t ver, int32_t dver);
VORX64_API int vorx_mapimsg_walk(VORX_INODE_REC *rec, VORX_TXN *txn, int32_t lastver,
                                 const char *lastkey, int32_t lastkeylen,
                                 VORX_CURSOR **cursor, int32_t *out1, int32_t *out2,
                                 char *keybuf, int32_t *keylen);
VORX64_API int vorx_mapimsg_next(VORX_INODE_REC *rec, VORX_CURSOR *cursor, int32_t *out1,
                                 int32_t *out2, char *keybuf, int32_t *keylen);
VORX64_API int vorx_mapimid_walk(VORX_INODE_REC *rec, VORX_TXN *txn, int32_t lastver,
                                 const char *lastkey, int32_t lastkeylen,
                                 VORX_CURSOR **cursor, int32_t *out1, char *keybuf,
                                 int32_t *keylen);
VORX64_API int vorx_mapimid_next(VORX_INODE_REC *rec, VORX_CURSOR *cursor, int32_t *out1,
                                 char *keybuf, int32_t *keylen);
VORX64_API int vorx_mapimsg_done(VORX_INODE_REC *rec, VORX_CURSOR *cursor);
VORX64_API int vorx_mapimsg_freebuf(char *buf);

/* Record families kept in named databases of an environment's home folder (sinfo,
 * ACL store, dfile): create binds a zeroed block to an environment, open binds it to
 * the database dbfile (init 1 creates a missing one; 0 wants it to exist), close
 * unbinds it, remove deletes a database by name. A record changed in a live
 * transaction is seen at once, refuses changes from other transactions (VORX_EBUSY)
 * and goes back on an abort. */

/* Sinfo records: a sino's ino, method, sgen and stime. list starts a walk at the
 * first record at or after *sino (left there) and next goes on from the last one;
 * both answer VORX_ENOENT after the last, and next VORX_EBADTXN once the walk's
 * transaction has ended. The cursor lives until end or vorx_cursor_release. */
VORX64_API int vorx_sinfo_create(VORX_SINFO_REC *rec, VORX_ENV *env);
VORX64_API int vorx_sinfo_open(VORX_SINFO_REC *rec, const char *dbfile, int32_t init);
VORX64_API int vorx_sinfo_close(VORX_SINFO_REC *rec);
VORX64_API int vorx_sinfo_set(VORX_SINFO_REC *rec, VORX_TXN *txn, int64_t sino, int64_t ino,
                              int32_t method, int32_t sgen, int64_t stime);
VORX64_API int vorx_sinfo_get(VORX_SINFO_REC *rec, VORX_TXN *txn, int64_t sino,
                              int64_t *ino, int32_t *method, int32_t *sgen, int64_t *stime);
VORX64_API int vorx_sinfo_purge(VORX_SINFO_REC *rec, VORX_TXN *txn, int64_t sino);
VORX64_API int vorx_sinfo_list(VORX_SINFO_REC *rec, VORX_TXN *txn, VORX_CURSOR **cursor,
                               int64_t *sino, int64_t *ino, int32_t *method, int32_t *sgen,
                               int64_t *stime);
VORX64_API int vorx_sinfo_next(VORX_SINFO_REC *rec, VORX_CURSOR *cursor, int64_t *sino,
                               int64_t *ino, int32_t *method, int32_t *sgen, int64_t *stime);
VORX64_API int vorx_sinfo_end(VORX_SINFO_REC *rec, VORX_CURSOR *cursor);
VORX64_API int vorx_sinfo_remove(VORX_ENV *env, const char *dbfile);

/* Fast files: records written one after another into a region of a real file and
 * read back in the same order. A record is a 32-byte header ("vorx", its kind, its
 * length, a key and a size), its data, and zero padding to a multiple of 512 bytes.
 *
 * create: dwsize, the write buffer and the largest record (a multiple of 512, 512 to
 *   64 MiB); lazy 1 keeps records in the buffer until it is full or flushed, 0 writes
 *   each at once.
 * open: mode VORX_FF_READ or VORX_FF_WRITE on fname, from offset foff (a multiple of
 *   512) up to padoff (0: no end); a writer pads the file with zeros up to padoff when
 *   it flushes. An open file is flushed and closed first.
 * newblk: a block record of buflen bytes (at most dwsize - 32) under the caller's
 *   handle; x its file offset, y the bytes it takes in the file.
 * blobwrite: the part of a blob of size bytes that starts at offset within it (parts
 *   come in order, each at most dwsize - 32 bytes, and no block between them); x 1 when
 *   the part completes the blob, else 0.
 * flush: writes what the buffer holds; x the offset the next record goes to.
 * bpartsize: x the largest part a record carries, y the bytes of the blob in
 *   progress still to come (0 when none).
 * blobread: the next record; data stays the library's until the next read or close;
 *   x the block's handle or the part's offset in its blob, y its kind, z its file
 *   offset. VORX_ENOENT at the end of the records (a zeroed header, the end of the
 *   file or padoff). */
#define VORX_FF_READ 1
#define VORX_FF_WRITE 2
#define VORX_FF_BLOCK 1
#define VORX_FF_BLOBPART 2

VORX64_API int vorx_fastfile_create(VORX_FASTFILE **ffile, int32_t dwsize, int32_t lazy);
VORX64_API int vorx_fastfile_open(VORX_FASTFILE *ffile, int32_t mode, const char *fname,
                                  int64_t foff, int64_t padoff);
VORX64_API int vorx_fastfile_close(VORX_FASTFILE *ffile);
VORX64_API int vorx_fastfile_newblk(VORX_FASTFILE *ffile, const char *buf, int32_t buflen,
                                    int64_t handle, int64_t *x, int32_t *y);
VORX64_API int vorx_fastfile_flush(VORX_FASTFILE *ffile, int64_t *x);
VORX64_API int vorx_fastfile_blobwrite(VORX_FASTFILE *ffile, const char *buf,
                                       int32_t buflen, int64_t offset, int32_t size,
                                       int32_t *x);
VORX64_API int vorx_fastfile_bpartsize(VORX_FASTFILE *ffile, int64_t *x, int64_t *y);
VORX64_API int vorx_fastfile_blobread(VORX_FASTFILE *ffile, char **data, int32_t *datalen,
                                      int64_t *x, int32_t *y, int64_t *z);
VORX64_API int vorx_fastfile_delete(const char *name);

/* Single-instance ACL store: one copy of each ACL under its hash, with a reference
 * count. store adds a reference to the ACL of an existing hash (whose bytes must be
 * the same) or stores a new one; hold adds one; rele drops one, and the last drops
 * the ACL. read gives out1 the reference count and out2 the hash length; its data
 * stays valid until vorx_acl_datafree(token). */
VORX64_API int vorx_aclsis_create(VORX_ACLSIS_REC *rec, VORX_ENV *env);
VORX64_API int vorx_aclsis_open(VORX_ACLSIS_REC *rec, const char *dbfile, int32_t init);
VORX64_API int vorx_aclsis_close(VORX_ACLSIS_REC *rec);
VORX64_API int vorx_acl_store(VORX_ACLSIS_REC *rec, VORX_TXN *txn, const char *hash,
                              int32_t hashlen, const char *acl, int32_t acllen,
                              int64_t *handle);
VORX64_API int vorx_acl_read(VORX_ACLSIS_REC *rec, VORX_TXN *txn, int64_t handle,
                             uint64_t *out1, uint64_t *out2, char **data, int32_t *datalen,
                             void **token);
VORX64_API int vorx_acl_datafree(void *token);
VORX64_API int vorx_acl_lookup(VORX_ACLSIS_REC *rec, VORX_TXN *txn, const char *hash,
                               int32_t hashlen, int64_t *handle);
VORX64_API int vorx_acl_hold(VORX_ACLSIS_REC *rec, VORX_TXN *txn, int64_t handle);
VORX64_API int vorx_acl_rele(VORX_ACLSIS_REC *rec, VORX_TXN *txn, int64_t handle);
VORX64_API int vorx_aclsis_remove(VORX_ENV *env, const char *dbfile);

/* Dfile records: a table of nfiles entries (0 to nfiles - 1, the nfiles of create),
 * each a data file's ver, over, coff, ooff and used. get wants flags 0 and answers
 * VORX_ENOENT for an entry never set. */
VORX64_API int vorx_dfile_create(VORX_DFILE_REC *rec, VORX_ENV *env, int32_t nfiles);
VORX64_API int vorx_dfile_open(VORX_DFILE_REC *rec, const char *dbfile, int32_t init);
VORX64_API int vorx_dfile_close(VORX_DFILE_REC *rec);
VORX64_API int vorx_dfile_get(VORX_DFILE_REC *rec, VORX_TXN *txn, int32_t dindex,
                              int32_t *ver, int32_t *over, int64_t *coff, int64_t *ooff,
                              int64_t *used, int32_t flags);
VORX64_API int vorx_dfile_set(VORX_DFILE_REC *rec, VORX_TXN *txn, int32_t dindex,
                              int32_t ver, int32_t over, int64_t coff, int64_t ooff,
                              int64_t used);
VORX64_API int vorx_dfile_remove(VORX_ENV *env, const char *dbfile);

#ifdef __cplusplus
}
#endif

#endif /* VORX64_H */
