// Table names, schema records and item records on real environments: where a table's files
// lie, which names are refused, how the schema is read and checked, and the record layer.
#include <db_cxx.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tabrix/bdbrequest.h"
#include "tabrix/json.h"
#include "tabrix/net/bdbreqhandler.h"
#include "tabrix/store/bdbenv.h"
#include "tabrix/store/bdbindex.h"
#include "tabrix/store/bdbobjtable.h"
#include "tabrix/store/tablelayout.h"
#include "tabrix/tests/ops_test_support.h"

namespace {

using opstest::json;
using opstest::kOrdersSchema;

// Fixture for the record-layer tests. Each test drives `request_`, which is bound to the fixture's
// `registry_` and to the connection table `conn_`. `conn_` is declared first because members are
// built in declaration order and `request_` takes its address.
class RecordsTest : public bdbtest::RegistryFixture {
 protected:
  // The database `database` of name, in the table's environment.
  BDBIndex* open(const QByteArray& name, const char* database) {
    // Resolving an environment in the same directory sets `conn_`'s environment. Record calls on
    // the returned index need it: without one they fail with -1, as
    // `RecordAccessWithoutAnEnvironmentFails` shows.
    BDBEnv* env = nullptr;
    EXPECT_EQ(request_.resolveEnv(envDirectory(name) + "|orders", true, &env), 0);
    BDBIndex* db = nullptr;
    // The name is streamed on failure so the failing case can be identified.
    EXPECT_EQ(request_.resolveDb(name, database, &db), 0) << name.constData();
    return db;
  }
  // Writes the schema record through the shared test helper and passes back its return code
  // unchanged.
  int writeSchema(const char* text, const QByteArray& name) {
    return opstest::putSchemaRecord(&request_, name, json(text));
  }
  // Reads the raw stored bytes with no transaction and flags 0, without JSON parsing, so a test
  // can compare the exact text on disk.
  QByteArray stored(BDBIndex* db, const QByteArray& key) {
    QByteArray value;
    EXPECT_EQ(db->getBytes(nullptr, key, &value, 0), 0);
    return value;
  }

  BDBObjTable conn_{256};
  BDBRequest request_{&registry_, &conn_, 1024};
};

TEST_F(RecordsTest, ATableIsASchemaFileAndItemFilesInItsDirectory) {
  BDBEnv* env = nullptr;
  ASSERT_EQ(request_.resolveEnv(tableName(), true, &env), 0);
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(conn_.botEnv(), env);

  BDBIndex* meta = nullptr;
  ASSERT_EQ(request_.resolveDb(tableName(), kMetaDatabase, &meta), 0);
  QStringList expected{"orders"};
  // Each file costs a synchronous create; the names of all 256 are checked without disk.
  for (uint32_t bucket : {0x00u, 0x01u, 0x7fu, 0xb9u, 0xffu}) {
    BDBIndex* db = nullptr;
    ASSERT_EQ(request_.resolveDb(itemFileName(tableName(), bucket), kDataDatabase, &db), 0) << bucket;
    BDBIndex* again = nullptr;
    // Resolving the same file a second time must return the same index object instead of opening
    // it again.
    ASSERT_EQ(request_.resolveDb(itemFileName(tableName(), bucket), kDataDatabase, &again), 0);
    EXPECT_EQ(again, db);
    EXPECT_NE(db, meta);
    // File names carry the bucket as two lower-case hex digits. For example, bucket `0x7f` gives
    // "orders_7f.db".
    expected << QString::asprintf("orders_%02x.db", bucket);
  }
  // The directory must hold exactly the schema file "orders" and the five bucket files created
  // here.
  EXPECT_EQ(bdbtest::entries(dir_.path(), "orders"), expected);

  // A second table of the directory shares the environment.
  BDBEnv* other = nullptr;
  ASSERT_EQ(request_.resolveEnv(tableName("customers"), true, &other), 0);
  EXPECT_EQ(other, env);

  // Every environment is closed so that the external db_verify process can check the files.
  registry_.removeAllEnvs();
  for (const char* file : {"orders", "orders_00.db", "orders_b9.db", "orders_ff.db"}) {
    QProcess verify;
    // db_verify is run with `-h` set to the environment's home directory, and each file is checked
    // separately.
    verify.start(DB_VERIFY_PROGRAM, {"-h", dir_.path(), file});
    // Each verification run gets at most 20 seconds; an exit code of 0 means the file passed.
    ASSERT_TRUE(verify.waitForFinished(20000));
    EXPECT_EQ(verify.exitCode(), 0) << file << verify.readAllStandardError().toStdString();
  }
}

// A table name's bytes are its characters (Latin-1): directory and files carry the file
// system's spelling of that text, whichever road the name takes to its file call.
TEST_F(RecordsTest, ANameBeyondAsciiIsSpelledAsItsTextOnDisk) {
  // The directory must exist, spelled in UTF-8, because a table's directory is not created on
  // demand.
  ASSERT_TRUE(QDir(dir_.path()).mkdir(QString::fromUtf8("caf\xc3\xa9")));
  // Here `\xe9` is the Latin-1 byte for é. The directory part is "café" and the table part after
  // '|' is "té".
  const QByteArray name = dirName() + "/caf\xe9|t\xe9";
  BDBEnv* env = nullptr;
  ASSERT_EQ(request_.resolveEnv(name, true, &env), 0);
  BDBIndex* db = nullptr;
  ASSERT_EQ(request_.resolveDb(itemFileName(name, 0), kDataDatabase, &db), 0);
  // The bucket file for bucket 0 appears as "té_00.db" inside the UTF-8 spelled directory.
  EXPECT_EQ(bdbtest::entries(dir_.filePath(QString::fromUtf8("caf\xc3\xa9")), QString::fromUtf8("t\xc3\xa9")),
            (QStringList{QString::fromUtf8("t\xc3\xa9_00.db")}));
  BDBTableLock lock;
  // A lock lookup through the same Latin-1 name reaches the same environment.
  EXPECT_EQ(request_.lockTableForRead(name, &lock), 0);
  EXPECT_EQ(lock.env(), env);
}

TEST_F(RecordsTest, AnItemIsStoredUnderItsRecordKeyInItsBucketFile) {
  ASSERT_EQ(writeSchema(kOrdersSchema, tableName()), 0);
  QVariantMap schema;
  // Loading with install set stores the key elements in the request, and `parseItemKey` needs
  // them.
  ASSERT_EQ(request_.loadSchema(tableName(), &schema, true), 0);

  QVariantMap item = json(R"({"id":{"S":"a"},"at":{"S":"b"},"v":{"N":"1"}})");
  QByteArray hash, range;
  // `parseItemKey` takes the key attributes out of `item`, giving hash "a" and range "b". Only "v"
  // is left to store.
  ASSERT_EQ(request_.parseItemKey(&item, &hash, &range), 0);
  uint32_t bucket = hashBucket(hash);
  EXPECT_EQ(bucket, 0xb9u);
  BDBIndex* db = nullptr;
  ASSERT_EQ(request_.resolveDb(itemFileName(tableName(), bucket), kDataDatabase, &db), 0);
  // The record key is a four-digit length of the hash, then the hash, then the range. For hash "a"
  // and range "b" that is "0001" + "a" + "b" = "0001ab".
  ASSERT_EQ(request_.putDbTxn(db, recordKey(hash, range), &item, nullptr, false), 0);

  EXPECT_TRUE(QFile::exists(dir_.filePath("orders_b9.db")));
  // The stored value holds only the non-key attributes, since the key lives in the record key.
  EXPECT_EQ(stored(db, "0001ab"), R"({"v":{"N":"1"}})");
}


TEST_F(RecordsTest, NamesThatLeaveTheDirectoryOrHitBerkeleyDbFilesAreRefused) {
  // Each suffix should be refused: an empty or dot table name, Berkeley DB's own files (DB_CONFIG,
  // log files, __db region files), path separators, a ".." directory part, and names with an
  // embedded NUL byte.
  const QByteArray suffixes[] = {"|",         "|.",           "|..",           "|DB_CONFIG",
                                 "|log.0000000001", "|__db.001", "|sub/orders", "|sub\\orders",
                                 "/..",       QByteArray("|or\0ders", 8), QByteArray("\0x|orders", 9)};
  for (const QByteArray& suffix : suffixes) {
    BDBEnv* env = nullptr;
    // A refusal is return code 2 and leaves the output environment null.
    EXPECT_EQ(request_.resolveEnv(dirName() + suffix, true, &env), 2) << suffix.constData();
    EXPECT_EQ(env, nullptr);
    QVariantMap schema;
    // `loadSchema` refuses the same names with the same code.
    EXPECT_EQ(request_.loadSchema(dirName() + suffix, &schema, true), 2) << suffix.constData();
  }
  // After all the refusals, the connection has no environment and the directory is still empty.
  EXPECT_EQ(conn_.botEnv(), nullptr);
  EXPECT_TRUE(bdbtest::entries(dir_.path()).isEmpty()) << bdbtest::entries(dir_.path()).join(" ").toStdString();
  EXPECT_TRUE(log_.contains("[ERROR] bdbrequest ") && log_.contains("table name refused: "));
  EXPECT_FALSE(log_.contains("Adding new env path"));

  // Database files are held to the same rule.
  BDBIndex* db = nullptr;
  // A valid table's environment is opened first, so the refusals below are shown with an open
  // environment.
  ASSERT_NE(open(tableName(), kMetaDatabase), nullptr);
  EXPECT_EQ(request_.resolveDb(dirName() + "|DB_CONFIG", kMetaDatabase, &db), 2);
  EXPECT_EQ(request_.resolveDb(dirName() + "|log.00001", kMetaDatabase, &db), 2);
  EXPECT_EQ(db, nullptr);
  // No refused database file is created on disk.
  EXPECT_FALSE(QFile::exists(dir_.filePath("DB_CONFIG")));
}

TEST_F(RecordsTest, MissingSchemaAnswers3AfterCreatingTheMetaDatabase) {
  QVariantMap schema;
  // A missing schema record answers 3. The meta database file is still created (checked below),
  // and nothing is installed.
  EXPECT_EQ(request_.loadSchema(tableName(), &schema, true), 3);
  EXPECT_TRUE(log_.contains("schema load failed rc 3\n")) << log_.text();
  EXPECT_TRUE(QFile::exists(dir_.filePath("orders")));
  EXPECT_FALSE(request_.schemaLoaded);
}

TEST_F(RecordsTest, SchemaWrittenByPutDbTxnIsLoadedAndInstalled) {
  ASSERT_EQ(writeSchema(kOrdersSchema, tableName()), 0);
  // The schema record key is "0011tableschema": the four-digit length 11 followed by
  // "tableschema". Its value is the schema's JSON text.
  EXPECT_EQ(stored(open(tableName(), kMetaDatabase), "0011tableschema"), toJson(json(kOrdersSchema)));

  QVariantMap plain;
  // With install false, the schema is only read: `schemaLoaded` and the key elements stay
  // untouched.
  ASSERT_EQ(request_.loadSchema(tableName(), &plain, false), 0);
  EXPECT_EQ(plain, json(kOrdersSchema));
  EXPECT_FALSE(request_.schemaLoaded);
  EXPECT_TRUE(request_.hashKeyElement.isEmpty());

  QVariantMap schema;
  // With install true, the hash and range key elements are also set on the request.
  ASSERT_EQ(request_.loadSchema(tableName(), &schema, true), 0);
  EXPECT_EQ(schema, json(kOrdersSchema));
  EXPECT_TRUE(request_.schemaLoaded);
  EXPECT_EQ(request_.hashKeyElement, json(R"({"AttributeName":"id","AttributeType":"S"})"));
  EXPECT_EQ(request_.rangeKeyElement, json(R"({"AttributeName":"at","AttributeType":"S"})"));

  // Another table of the same environment has no schema yet.
  EXPECT_EQ(request_.loadSchema(tableName("customers"), &schema, true), 3);
}

TEST_F(RecordsTest, SchemaKeysMustBothBeText) {
  struct Case {
    const char* schema;
    const char* line;
  };
  // Each case pairs a schema with the log line it must produce. The rc1 value reports the hash key
  // and rc2 the range key, with 0 meaning accepted and 2 refused. For example, a numeric hash key
  // gives "rc1 2 rc2 0".
  const Case cases[] = {
      {R"({"KeySchema":{"HashKeyElement":{"AttributeName":"id","AttributeType":"S"}}})", "wrond key rc1 0 rc2 2"},
      {R"({"KeySchema":{"HashKeyElement":{"AttributeName":"id","AttributeType":"N"},
                        "RangeKeyElement":{"AttributeName":"at","AttributeType":"S"}}})",
       "wrond key rc1 2 rc2 0"},
      {R"({"KeySchema":{"HashKeyElement":{"AttributeName":"id","AttributeType":"S"},
                        "RangeKeyElement":{"AttributeType":"S"}}})",
       "wrond key rc1 0 rc2 2"},
      {R"({"TableName":"orders"})", "wrond key rc1 2 rc2 2"},
      {R"({})", "wrond key rc1 2 rc2 2"},
  };
  for (const Case& c : cases) {
    // The fixture's capture, read from a mark: a capture of its own would swap the log
    // settings under the environment's maintenance threads.
    const size_t mark = log_.text().size();
    // Each case overwrites the same table's schema record.
    ASSERT_EQ(writeSchema(c.schema, tableName()), 0);
    // A new request per case, so no key elements installed by an earlier case are present.
    BDBRequest request(&registry_, &conn_, 1024);
    QVariantMap schema;
    EXPECT_EQ(request.loadSchema(tableName(), &schema, true), 3) << c.schema;
    // Only log text written since this case's mark is searched.
    const std::string written = log_.text().substr(mark);
    EXPECT_NE(written.find(std::string(c.line) + "\n"), std::string::npos) << c.schema << "\n" << written;
    EXPECT_FALSE(request.schemaLoaded);
    // The same record still loads without install: the key checks apply only when installing.
    EXPECT_EQ(request.loadSchema(tableName(), &schema, false), 0) << c.schema;
  }
}

TEST_F(RecordsTest, StoredTextThatIsNotJsonAnswers2) {
  BDBIndex* meta = open(tableName(), kMetaDatabase);
  // Stored text that is cut off and is not valid JSON.
  ASSERT_EQ(meta->putBytes(nullptr, schemaRecordKey(), "{\"KeySchema\":", 0), 0);
  QVariantMap item{{"stale", 1}};
  // A parse failure answers 2 and empties `item`, so the stale entry does not survive.
  EXPECT_EQ(request_.getDb(meta, schemaRecordKey(), &item), 2);
  EXPECT_TRUE(item.isEmpty());
  EXPECT_TRUE(log_.contains("parser error"));
  QVariantMap schema;
  // `loadSchema` passes the same code 2 along from its read of the schema record.
  EXPECT_EQ(request_.loadSchema(tableName(), &schema, true), 2);
  EXPECT_TRUE(log_.contains("schema load failed rc 2\n"));
}

TEST_F(RecordsTest, MissingRecordIsNotFoundWithoutAnErrorLine) {
  QVariantMap item;
  // A missing record returns `DB_NOTFOUND` unchanged, and no error line is logged.
  EXPECT_EQ(request_.getDb(open(tableName(), kMetaDatabase), "0004none", &item), DB_NOTFOUND);
  EXPECT_FALSE(log_.contains("[ERROR]")) << log_.text();
}

TEST_F(RecordsTest, ValuesAndKeysOfAnySizeReadBack) {
  BDBIndex* db = open(itemFileName(tableName(), 7), kDataDatabase);
  // Value sizes on either side of 4096 and up to 1 MiB. The range key grows with them, to `size /
  // 16` bytes, which is 65536 bytes at 1 << 20.
  for (int size : {4000, 4096, 524288, 1 << 20}) {
    QVariantMap item{{"v", QVariantMap{{"S", QString(size, QChar('x'))}}}};
    QByteArray key = recordKey("h", QByteArray(size / 16, 'r'));
    QVariantMap written = item;
    ASSERT_EQ(request_.putDbTxn(db, key, &written, nullptr, false), 0) << size;
    // With the last argument false, `putDbTxn` leaves the caller's item as it was.
    EXPECT_EQ(written, item);
    QVariantMap read;
    ASSERT_EQ(request_.getDb(db, key, &read), 0) << size;
    EXPECT_EQ(read, item) << size;
  }
}

TEST_F(RecordsTest, PutDbGivesBackTheItemItReplaced) {
  BDBIndex* db = open(itemFileName(tableName(), 1), kDataDatabase);
  QVariantMap first = json(R"({"a":{"S":"1"}})");
  QVariantMap second = json(R"({"b":{"N":"2"}})");

  QVariantMap item = first;
  // With the last argument true, `putDbTxn` replaces the item with the value it overwrote.
  ASSERT_EQ(request_.putDbTxn(db, "0001k", &item, nullptr, true), 0);
  EXPECT_TRUE(item.isEmpty());  // nothing was stored before
  item = second;
  ASSERT_EQ(request_.putDbTxn(db, "0001k", &item, nullptr, true), 0);
  EXPECT_EQ(item, first);

  QVariantMap read;
  ASSERT_EQ(request_.getDb(db, "0001k", &read), 0);
  EXPECT_EQ(read, second);
}

TEST_F(RecordsTest, ReadLockIsRefusedWhileDeleteTableHoldsIt) {
  BDBEnv* env = nullptr;
  ASSERT_EQ(request_.resolveEnv(tableName(), true, &env), 0);
  {
    BDBTableLock lock;
    // Both lookups go through the lock of the one environment shared by the directory's tables.
    ASSERT_EQ(request_.lockTableForRead(tableName("customers"), &lock), 0);  // one lock per environment
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(lock.env(), env);
    // The table the connection remembers (TableMemo) is refused alike.
    ASSERT_EQ(request_.openTableForRead(tableName(), &lock), 0);
  }

  // The promises order the two threads. The deleter signals `locked` once it holds the write lock,
  // then waits on `done` before releasing it.
  std::promise<void> locked, done;
  std::thread deleter([&] {
    BDBTableLock writeLock;
    // `lockTable` with write set answers 1 here, and `writeLock` holds the environment's lock
    // until the thread ends.
    EXPECT_EQ(registry_.lockTable(BDBObjTable::envHome(tableName()).key, true, &writeLock), 1);
    locked.set_value();
    done.get_future().wait();
  });
  locked.get_future().wait();
  BDBTableLock lock;
  // While the write lock is held, both read paths answer 3 and leave the lock unheld.
  EXPECT_EQ(request_.lockTableForRead(tableName(), &lock), 3);
  EXPECT_EQ(request_.openTableForRead(tableName(), &lock), 3);
  EXPECT_FALSE(lock.held());
  done.set_value();
  deleter.join();
  // Once the deleter has released its lock, the read lock is granted again.
  EXPECT_EQ(request_.lockTableForRead(tableName(), &lock), 0);
}

TEST_F(RecordsTest, RecordAccessWithoutAnEnvironmentFails) {
  // The index comes from an environment opened on `conn_`.
  BDBIndex* db = open(tableName(), kMetaDatabase);
  BDBObjTable otherConn(256);
  BDBRequest request(&registry_, &otherConn, 1024);
  QVariantMap item{{"a", 1}};
  // A request on a connection with no environment answers -1 for both reads and writes, and logs a
  // critical line.
  EXPECT_EQ(request.getDb(db, "0001k", &item), -1);
  EXPECT_EQ(request.putDbTxn(db, "0001k", &item, nullptr, false), -1);
  EXPECT_TRUE(log_.contains("[CRIT] bdbrequest ") && log_.contains("bot_env is null"));
}

// One request through a handler as the I/O worker runs it: the frame in, process, then
// reset for the connection's next request. The reply's JSON text.
std::string serve(BDBReqHandler* handler, const char* operation, const std::string& body) {
  // The target header is "DynamoDB_20111205." followed by the operation name.
  const QByteArray frame = bdbtest::requestFrame(QByteArray("DynamoDB_20111205.") + operation,
                                                 QByteArray::fromStdString(body));
  EXPECT_EQ(handler->feed(frame.constData(), static_cast<uint32_t>(frame.size())), 0);
  EXPECT_EQ(handler->process(), 0) << operation;
  // The reply's first four bytes are skipped, leaving the JSON text.
  std::string reply = handler->reply().mid(4).toStdString();
  // The reset comes after the reply has been copied out.
  handler->reset();
  return reply;
}

std::string createTableBody(const QByteArray& table) {
  // A table keyed by text attributes "id" (hash) and "at" (range).
  return R"({"TableName":")" + table.toStdString() + R"(",
      "KeySchema":{"HashKeyElement":{"AttributeName":"id","AttributeType":"S"},
                   "RangeKeyElement":{"AttributeName":"at","AttributeType":"S"}},
      "ProvisionedThroughput":{"ReadCapacityUnits":5,"WriteCapacityUnits":5}})";
}

TEST_F(RecordsTest, ASecondRequestOnAHandlerRunsAsOnAFreshOne) {
  const std::string table = tableName().toStdString();
  const std::string key = R"("Key":{"HashKeyElement":{"S":"a"},"RangeKeyElement":{"S":"1"}})";
  const std::string getFound = R"({"TableName":")" + table + R"(",)" + key + "}";
  const std::string getMissing = R"({"TableName":")" + table + R"(","Key":{"HashKeyElement":{"S":"b"}}})";

  BDBReqHandler used(1024, 256, &registry_, 3);
  ASSERT_NE(serve(&used, "CreateTable", createTableBody(tableName())).find("\"__rc\":200"), std::string::npos);
  const std::string putItem = R"({"TableName":")" + table +
                              R"(","Item":{"id":{"S":"a"},"at":{"S":"1"},"v":{"S":"x"}},"ReturnValues":"ALL_OLD"})";
  // The first put gives the next one an old item to return, so `ALL_OLD` fills "Attributes".
  serve(&used, "PutItem", putItem);
  // A request that leaves everything behind: schema installed, environment, reply members.
  const QByteArray frame = bdbtest::requestFrame("DynamoDB_20111205.PutItem", QByteArray::fromStdString(putItem));
  // This request is run without `serve` so the handler is not reset and its leftover state can be
  // checked first.
  ASSERT_EQ(used.feed(frame.constData(), static_cast<uint32_t>(frame.size())), 0);
  ASSERT_EQ(used.process(), 0);
  ASSERT_TRUE(used.request()->schemaLoaded);
  ASSERT_TRUE(used.request()->responseMap.contains("Attributes"));
  ASSERT_NE(used.connTable()->botEnv(), nullptr);
  used.reset();

  BDBObjTable freshConn(256);
  // A new request used only as the reference for the state that `reset` must restore.
  const BDBRequest fresh(&registry_, &freshConn, 1024);
  const BDBRequest& cleared = *used.request();
  EXPECT_EQ(cleared.rc, fresh.rc);
  EXPECT_EQ(cleared.opName, fresh.opName);
  EXPECT_EQ(cleared.body, fresh.body);
  EXPECT_EQ(cleared.requestMap, fresh.requestMap);
  EXPECT_EQ(cleared.responseMap, fresh.responseMap);
  EXPECT_EQ(cleared.hashKeyElement, fresh.hashKeyElement);
  EXPECT_EQ(cleared.rangeKeyElement, fresh.rangeKeyElement);
  EXPECT_EQ(cleared.schemaLoaded, fresh.schemaLoaded);
  // `homeTableName` is compared only by whether it is null.
  EXPECT_EQ(cleared.homeTableName.isNull(), fresh.homeTableName.isNull());
  EXPECT_EQ(cleared.home.key, fresh.home.key);
  // `reset` also clears the connection's environment.
  EXPECT_EQ(used.connTable()->botEnv(), nullptr);
  EXPECT_TRUE(used.reply().isEmpty());

  // The same requests answer alike on the used handler and on a new one: a refused key, an
  // item that is missing, an operation that does not exist.
  for (const auto& [operation, body] : std::vector<std::pair<const char*, std::string>>{
           {"GetItem", getMissing},
           {"GetItem", R"({"TableName":")" + table + R"(","Key":{"HashKeyElement":{"S":"zz"},
                                                             "RangeKeyElement":{"S":"9"}}})"},
           {"Nope", "{}"},
           {"GetItem", getFound}}) {
    // A new handler for each case. Its reply must match that of the reused handler. The cases are
    // a key with no range element, an absent item, an unknown operation and a found item.
    BDBReqHandler newHandler(1024, 256, &registry_, 4);
    EXPECT_EQ(serve(&used, operation, body), serve(&newHandler, operation, body)) << operation << " " << body;
  }
}

TEST_F(RecordsTest, ADirectoryReLinkedBetweenTwoRequestsIsSeenByTheSecond) {
  ASSERT_TRUE(QDir(dir_.path()).mkpath("first") && QDir(dir_.path()).mkpath("second"));
  const QString link = dir_.filePath("current");
  const QByteArray table = QFile::encodeName(link) + "|orders";
  BDBReqHandler handler(1024, 256, &registry_, 3);

  ASSERT_TRUE(QFile::link(dir_.filePath("first"), link));
  // The table is created through the link, so its files land in "first".
  EXPECT_NE(serve(&handler, "CreateTable", createTableBody(table)).find("\"__rc\":200"), std::string::npos);
  EXPECT_TRUE(QFile::exists(dir_.filePath("first/orders")));

  // The link is pointed at "second" between requests.
  ASSERT_TRUE(QFile::remove(link) && QFile::link(dir_.filePath("second"), link));
  EXPECT_NE(serve(&handler, "CreateTable", createTableBody(table)).find("\"__rc\":200"), std::string::npos);
  EXPECT_TRUE(QFile::exists(dir_.filePath("second/orders")));
  // The link is resolved again for the second request, and an environment is added for the
  // canonical path of "second".
  EXPECT_TRUE(log_.contains("Adding new env path " + BDBObjTable::canonicalDirectory(dir_.filePath("second")).toStdString()));
  // The environment key is "env::" followed by the canonical directory the link resolves to at
  // call time.
  EXPECT_EQ(BDBObjTable::envHome(table).key, "env::" + BDBObjTable::canonicalDirectory(dir_.filePath("second")));

  // Removed and made again elsewhere: the link now names a directory that is new.
  ASSERT_TRUE(QDir(dir_.filePath("second")).removeRecursively());
  // The link is rebuilt to point at a new directory, "third", after "second" was deleted.
  ASSERT_TRUE(QDir(dir_.path()).mkpath("third") && QFile::remove(link) && QFile::link(dir_.filePath("third"), link));
  EXPECT_EQ(BDBObjTable::envHome(table).key, "env::" + BDBObjTable::canonicalDirectory(dir_.filePath("third")));
}

// A connection finds its last table again without the registry (TableMemo): never past a
// re-linked directory or a removed environment. Everything but the GetItems goes through
// new handlers, which remember nothing.
TEST_F(RecordsTest, AConnectionsTableIsFoundAgainUntilReLinkedOrRemoved) {
  ASSERT_TRUE(QDir(dir_.path()).mkpath("first") && QDir(dir_.path()).mkpath("second"));
  const QString link = dir_.filePath("current");
  const QByteArray table = QFile::encodeName(link) + "|orders";
  const std::string name = table.toStdString();
  // Each call uses a new handler, so only `connection` keeps a table memo.
  auto onNewHandler = [&](const char* operation, const std::string& body) {
    BDBReqHandler handler(1024, 256, &registry_, 4);
    return serve(&handler, operation, body);
  };
  // Creates the table, then puts item ("a", "1") with the given "v" text. Each step must answer
  // 200.
  auto put = [&](const char* value) {
    const std::string body = R"({"TableName":")" + name + R"(","Item":{"id":{"S":"a"},"at":{"S":"1"},"v":{"S":")" +
                             value + R"("}}})";
    ASSERT_NE(onNewHandler("CreateTable", createTableBody(table)).find("\"__rc\":200"), std::string::npos);
    ASSERT_NE(onNewHandler("PutItem", body).find("\"__rc\":200"), std::string::npos);
  };
  const std::string get =
      R"({"TableName":")" + name + R"(","Key":{"HashKeyElement":{"S":"a"},"RangeKeyElement":{"S":"1"}}})";
  BDBReqHandler connection(1024, 256, &registry_, 3);
  // Returns the text after `"v":{"S":"` (10 characters) up to the next quote, or the whole reply
  // if there is no "v". For example, `"v":{"S":"first"}` gives "first".
  auto valueSeen = [&]() {
    const std::string reply = serve(&connection, "GetItem", get);
    const size_t at = reply.find(R"("v":{"S":")");
    return at == std::string::npos ? reply : reply.substr(at + 10, reply.find('"', at + 10) - at - 10);
  };

  ASSERT_TRUE(QFile::link(dir_.filePath("first"), link));
  put("first");
  EXPECT_EQ(valueSeen(), "first");
  // The repeated GetItem can be served through the connection's memo.
  EXPECT_EQ(valueSeen(), "first");
  TableMemo& memo = connection.request()->tableMemo;
  // The memo holds the table only at the registry's current environment-removal count. Any later
  // removal invalidates it.
  EXPECT_TRUE(memo.holds(table, registry_.envRemovals()));
  EXPECT_FALSE(memo.holds(table, registry_.envRemovals() + 1));

  ASSERT_TRUE(QFile::remove(link) && QFile::link(dir_.filePath("second"), link));
  // Nothing there yet: no item, and certainly not the first directory's.
  EXPECT_EQ(valueSeen(), R"({"__rc":200,"__rcstr":"OK"})");
  put("second");
  EXPECT_EQ(valueSeen(), "second");

  // DeleteTable removes the environment; the table made again lives in a new one.
  ASSERT_NE(onNewHandler("DeleteTable", R"({"TableName":")" + name + R"("})").find("\"__rc\":200"),
            std::string::npos);
  put("again");
  EXPECT_EQ(valueSeen(), "again");
}

TEST_F(RecordsTest, EachRequestOfAConnectionHasAFreshConnectionTable) {
  BDBReqHandler handler(1024, 256, &registry_, 3);
  BDBRequest* request = handler.request();
  // The request shares the handler's connection table and the fixture's registry.
  EXPECT_EQ(request->connTable, handler.connTable());
  EXPECT_EQ(request->registry, &registry_);
  BDBEnv* env = nullptr;
  ASSERT_EQ(request->resolveEnv(tableName(), true, &env), 0);
  EXPECT_EQ(handler.connTable()->botEnv(), env);

  // `reset` gives the request a connection table with no environment.
  handler.reset();
  EXPECT_EQ(handler.request()->connTable, handler.connTable());
  EXPECT_EQ(handler.connTable()->botEnv(), nullptr);
  // The environment stays open in the registry.
  BDBEnv* again = nullptr;
  // With create false, the lookup still succeeds because the registry kept the environment open.
  EXPECT_EQ(handler.request()->resolveEnv(tableName(), false, &again), 0);
  EXPECT_EQ(again, env);
}

}  // namespace
