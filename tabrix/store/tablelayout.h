// How a table lies on disk: the environment directory and file stem taken from a table
// name, the 256 item files, the bucket of a hash key and the record key layout shared by
// schema and item records. Pure functions on bytes; any thread may call them.
//
// Table names are bytes (the request's text in Latin-1). "dir|orders" names the table
// "orders" in the environment directory "dir": its schema in the file "orders" (database
// "meta"), its items in "orders_00.db" .. "orders_ff.db" (database "data").
#pragma once

#include <QByteArray>
#include <cstdint>

constexpr uint32_t kBucketCount = 256;
// A hash key's length is written in four digits, so longer keys could not be split back.
constexpr int32_t kMaxHashKeyBytes = 9999;
constexpr char kMetaDatabase[] = "meta";
constexpr char kDataDatabase[] = "data";
constexpr char kSchemaRecordName[] = "tableschema";

// The text before the last "|", or the whole name when it has none. (BDBObjTable::envHome
// turns it into the environment's home and registry key.)
QByteArray envDirectory(const QByteArray& tableName);

// The file stem: the text after the last "|"; with no "|", the text after the last "/" or
// "\"; with neither, the whole name.
QByteArray tableStem(const QByteArray& name);

// The test for any database file's stem: false for stems that would leave the environment
// directory, collide with Berkeley DB's own files or be cut short as a C string: "", ".",
// "..", anything holding "/", "\" or a NUL byte, "DB_CONFIG", "log.*" and "__db*".
bool isUsableStem(const QByteArray& stem);

// isUsableStem, and also false for stems that would name another table's item file (ending
// in "_" + two hex digits + ".db", in any case: the file systems the tables live on may
// not tell cases apart) or that hold a control character (below 0x20, or 0x7f), which
// would reach the log through Berkeley DB's own messages. The test for table names.
bool isUsableTableStem(const QByteArray& stem);

// Whether a stem has the form of an item file name, "*_hh.db".
bool isItemFileName(const QByteArray& stem);

// False for a directory holding a NUL byte, which the file system would cut short.
bool isUsableDirectory(const QByteArray& directory);

// The key of a database in its environment's table: "db::" + file + ":" + database, file
// being a file stem (tableStem of a table or item file name).
QByteArray dbRegistryKey(const QByteArray& file, const QByteArray& database);

// "%s_%02x.db" of the table name and a bucket: the name resolveDb takes for item records.
QByteArray itemFileName(const QByteArray& tableName, uint32_t bucket);

// Byte 3 of the MD5 digest of the hash key, masked with count - 1 (count a power of two).
uint32_t hashBucket(const QByteArray& hashKey, uint32_t count = kBucketCount);

// "%04d" of the hash key's length, the hash key, the range key. The hash key must be at
// most kMaxHashKeyBytes long; callers refuse longer ones.
QByteArray recordKey(const QByteArray& hashKey, const QByteArray& rangeKey);

// The key of a table's schema record, "0011tableschema".
QByteArray schemaRecordKey();

// Splits a stored record key into its hash and range keys. False when its first four
// bytes are not decimal digits or name more bytes than the key holds.
bool splitRecordKey(const QByteArray& key, QByteArray* hashKey, QByteArray* rangeKey);
