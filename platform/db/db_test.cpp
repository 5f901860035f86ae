/*
 * Exercises the record mapper against real SQLite files in a temporary folder that is made for
 * each fixture test and removed after it. A sample record and its schema go through migration,
 * insert, lookup, save and delete, while raw SQL on the same handle checks what was really stored.
 * Captured standard output shows what the statement reports contain and that bound values stay out
 * of them. The later tests pin which connection a write goes through, and so which rows survive
 * when a transaction or a batch ends in an error.
 */
#include "platform/db/db.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "tests/support/ok.h"

namespace platform::db {
namespace {

namespace fs = std::filesystem;
using std::chrono::nanoseconds;

struct GadgetLimits {
  int64_t UploadMaxBytesPerSecond = 0;
};

// Covers the mapped field kinds except floating point: integer, text, flag, time, duration and a
// member of an embedded struct. `Uname` is left out of the schema to show that an unmapped field
// is neither stored nor read.
struct Gadget {
  int64_t ID = 0;
  std::string Name;
  int64_t OwnerUid = 0;
  bool Enabled = false;
  Time CreateTime;
  std::string FilePatterns;
  nanoseconds PollingInterval{0};
  std::string SecretAccessKey;
  std::string Uname;  // in memory only: no column
  GadgetLimits Limits;
};

const Schema<Gadget>& GadgetSchema() {
  // Nine columns, in the order that the CREATE TABLE text and the INSERT placeholders below are
  // checked against. Being static, it outlives the views that Describe takes into its strings.
  static const Schema<Gadget> schema{
      "Gadget",
      {
          Field("ID", &Gadget::ID),
          Field("Name", &Gadget::Name),
          Field("OwnerUid", &Gadget::OwnerUid),
          Field("Enabled", &Gadget::Enabled),
          Field("CreateTime", &Gadget::CreateTime),
          Field("FilePatterns", &Gadget::FilePatterns, "VARCHAR(255)"),
          Field("PollingInterval", &Gadget::PollingInterval),
          Field("SecretAccessKey", &Gadget::SecretAccessKey),
          EmbeddedField("UploadMaxBytesPerSecond", &Gadget::Limits,
                        &GadgetLimits::UploadMaxBytesPerSecond),
      },
      &Gadget::ID};
  return schema;
}

// A record with a name and an id, every other field zero.
Gadget Named(std::string name, int64_t id = 0) {
  Gadget g;
  g.ID = id;
  g.Name = std::move(name);
  return g;
}

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "velmora-db-XXXXXX").string();
    // mkdtemp writes the folder's final name over the X's in place, hence the mutable string. If
    // it fails, `dir_` is still empty when TearDown runs and nothing is removed.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    auto db = DbHandle::Open(File("velmorad.db"), Naming::kPlural);
    ASSERT_OK(db.err);
    db_ = std::move(db.value);
  }
  void TearDown() override {
    // Assigning an unopened handle destroys the old one with its connections, so the database is
    // closed before its folder goes.
    db_ = DbHandle();
    // With an error code, remove_all reports a failure here instead of throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string File(const std::string& name) const { return (dir_ / name).string(); }

  // The single value of a one-row, one-column query.
  Value One(std::string_view sql, std::vector<Value> args = {}) {
    auto rows = db_.Query(sql, std::move(args));
    EXPECT_OK(rows);
    // A result of another shape gives a marker text, so that the caller's comparison sees a wrong
    // value instead of an index out of range.
    if (rows.err || rows.value.size() != 1 || rows.value[0].size() != 1) return "<no value>";
    return rows.value[0][0];
  }

  fs::path dir_;
  DbHandle db_;
};

TEST(NamingTest, SnakeCaseAndTableNames) {
  // In "ConnID" the boundary falls before the I, which follows a lower-case letter; the run "ID"
  // stays whole because no lower-case letter comes after it. In "HTTPServer" the S is followed by
  // one, so the cut falls before the S. "V2Conn" splits after the digit.
  const std::pair<const char*, const char*> snake[] = {
      {"ID", "id"},
      {"Id", "id"},
      {"Uid", "uid"},
      {"ConnID", "conn_id"},
      {"AccessKeyId", "access_key_id"},
      {"UploadMaxBytesPerSecond", "upload_max_bytes_per_second"},
      {"RenameInCaseOfFileConflict", "rename_in_case_of_file_conflict"},
      {"HTTPServer", "http_server"},
      {"V2Conn", "v2_conn"},
      {"already_snake", "already_snake"},
  };
  for (const auto& [in, want] : snake) EXPECT_EQ(SnakeCase(in), want) << in;

  // "Category" and "Day" are the pair for a final y: after the consonant r it becomes "ies", after
  // the vowel a it only takes an "s". "LinkTable" shows that just the last word is made plural.
  const std::tuple<const char*, Naming, const char*> tables[] = {
      {"Conn", Naming::kPlural, "conns"},
      {"Task", Naming::kPlural, "tasks"},
      {"Setting", Naming::kPlural, "settings"},
      {"LinkTable", Naming::kPlural, "link_tables"},
      {"Box", Naming::kPlural, "boxes"},
      {"Status", Naming::kPlural, "statuses"},
      {"Batch", Naming::kPlural, "batches"},
      {"Wish", Naming::kPlural, "wishes"},
      {"Category", Naming::kPlural, "categories"},
      {"Day", Naming::kPlural, "days"},
      {"LinkTable", Naming::kSingular, "link_table"},
      {"SyncParameter", Naming::kSingular, "sync_parameter"},
  };
  for (const auto& [type, naming, want] : tables) EXPECT_EQ(TableName(type, naming), want) << type;
}

TEST_F(DbTest, AutoMigrateCreatesTheTableThenAddsMissingColumns) {
  ASSERT_OK(db_.AutoMigrate(GadgetSchema()));
  const char* kSql = "SELECT sql FROM sqlite_master WHERE type='table' AND name=?";
  // SQLite keeps the statement's text in sqlite_master, so this pins the exact SQL: column order,
  // the overridden VARCHAR(255), and the embedded field without a prefix.
  EXPECT_EQ(
      AsText(One(kSql, {"gadgets"})),
      "CREATE TABLE `gadgets` (`id` integer,`name` text,`owner_uid` integer,"
      "`enabled` numeric,`create_time` datetime,`file_patterns` VARCHAR(255),"
      "`polling_interval` integer,`secret_access_key` text,`upload_max_bytes_per_second` integer,"
      "PRIMARY KEY (`id`))");
  ASSERT_OK(db_.AutoMigrate(GadgetSchema()));  // again: nothing to do

  // A newer record layout: one more column (under an overridden name) is added in place.
  Schema<Gadget> wider = GadgetSchema();
  // The empty type falls back to KindOf's "text", while the last argument replaces the name
  // "uname" that SnakeCase would give.
  wider.columns.push_back(Field("Uname", &Gadget::Uname, "", "owner_name"));
  ASSERT_OK(db_.AutoMigrate(wider));
  auto cols = db_.Query("SELECT name, type FROM pragma_table_info('gadgets')");
  ASSERT_OK(cols.err);
  // Nine columns plus the new one; ADD COLUMN appends, so it is found at index 9.
  ASSERT_EQ(cols.value.size(), 10u);
  EXPECT_EQ(AsText(cols.value[9][0]), "owner_name");
  EXPECT_EQ(AsText(cols.value[9][1]), "TEXT");
  // An integer primary key is the rowid itself, so SQLite needs no index for it. Another declared
  // type for `id` would make an automatic index appear here and would end the automatic choice of
  // keys.
  EXPECT_EQ(AsInt64(One("SELECT count(*) FROM sqlite_master WHERE type='index'")), 0);
}

TEST_F(DbTest, RecordsRoundTrip) {
  ASSERT_OK(db_.AutoMigrate(GadgetSchema()));
  Gadget a = Named("alpha");
  a.OwnerUid = 1000;
  a.Enabled = true;
  a.CreateTime = Time{1684211775, 120'000'000, 8 * 3600};
  a.FilePatterns = "*.tmp";
  a.PollingInterval = nanoseconds(300'000'000'000);
  a.SecretAccessKey = "key-a";
  a.Uname = "root";
  a.Limits.UploadMaxBytesPerSecond = 2'097'152;
  Gadget b = Named("beta");
  ASSERT_OK(db_.Create(GadgetSchema(), a));
  ASSERT_OK(db_.Create(GadgetSchema(), b));
  // Both records went in with id 0, so Create left the key out and wrote back the rowids SQLite
  // chose in an empty table.
  EXPECT_EQ(a.ID, 1);
  EXPECT_EQ(b.ID, 2);
  Gadget c = Named("gamma", 10);
  c.OwnerUid = 5;
  ASSERT_OK(db_.Create(GadgetSchema(), c));
  EXPECT_EQ(c.ID, 10);

  // Stored forms: flags as 1/0, times as text with their offset, empty texts as '' not NULL.
  auto stored = db_.Query(
      "SELECT enabled, typeof(enabled), create_time, typeof(secret_access_key) FROM gadgets "
      "ORDER BY id");
  ASSERT_OK(stored.err);
  ASSERT_EQ(stored.value.size(), 3u);
  EXPECT_EQ(stored.value[0][0], Value(int64_t{1}));
  EXPECT_EQ(stored.value[1][0], Value(int64_t{0}));
  EXPECT_EQ(stored.value[0][1], Value("integer"));
  // 1684211775 is 04:36:15 UTC on that day; the offset of 8 * 3600 seconds makes it 12:36:15, and
  // 120'000'000 ns prints as ".12" without trailing zeros.
  EXPECT_EQ(stored.value[0][2], Value("2023-05-16 12:36:15.12+08:00"));
  // Row 1 is "beta", whose time was never set: the zero time is stored as year 1, not as NULL.
  EXPECT_EQ(stored.value[1][2], Value("0001-01-01 00:00:00+00:00"));
  EXPECT_EQ(stored.value[1][3], Value("text"));

  auto first = db_.First(GadgetSchema(), "name = ?", {"alpha"});
  ASSERT_OK(first.err);
  EXPECT_EQ(first.value.ID, 1);
  EXPECT_EQ(first.value.OwnerUid, 1000);
  EXPECT_TRUE(first.value.Enabled);
  EXPECT_EQ(first.value.CreateTime, a.CreateTime);
  EXPECT_EQ(first.value.FilePatterns, "*.tmp");
  EXPECT_EQ(first.value.PollingInterval, nanoseconds(300'000'000'000));
  EXPECT_EQ(first.value.SecretAccessKey, "key-a");
  EXPECT_EQ(first.value.Limits.UploadMaxBytesPerSecond, 2'097'152);
  EXPECT_EQ(first.value.Uname, "");  // not stored

  // Lowest id first among several matches.
  auto lowest = db_.First(GadgetSchema(), "owner_uid < ?", {int64_t{100}});
  ASSERT_OK(lowest.err);
  EXPECT_EQ(lowest.value.Name, "beta");

  // Save: an existing id is updated in full, a missing id is inserted with it, id 0 inserts.
  first.value.Name = "alpha2";
  // Going back to false checks that an update writes zero values too, instead of taking them for
  // unset fields.
  first.value.Enabled = false;
  ASSERT_OK(db_.Save(GadgetSchema(), first.value));
  Gadget d = Named("delta", 42);
  d.Enabled = true;
  ASSERT_OK(db_.Save(GadgetSchema(), d));
  Gadget e = Named("epsilon");
  ASSERT_OK(db_.Save(GadgetSchema(), e));
  // SQLite chooses one more than the largest rowid in the table, here 42 + 1.
  EXPECT_EQ(e.ID, 43);

  auto all = db_.Find(GadgetSchema());
  ASSERT_OK(all.err);
  ASSERT_EQ(all.value.size(), 5u);
  // Find promises no order, so the rows are looked up by id instead of by position.
  std::map<int64_t, Gadget> by_id;
  for (const Gadget& g : all.value) by_id[g.ID] = g;
  EXPECT_EQ(by_id[1].Name, "alpha2");
  EXPECT_FALSE(by_id[1].Enabled);
  EXPECT_EQ(by_id[1].CreateTime, a.CreateTime);
  EXPECT_EQ(by_id[42].Name, "delta");
  EXPECT_TRUE(by_id[42].Enabled);
  EXPECT_EQ(by_id[43].Name, "epsilon");

  ASSERT_OK(db_.DeleteAll(GadgetSchema()));
  // The table itself survives DeleteAll: Find still succeeds and gives no records.
  all = db_.Find(GadgetSchema());
  ASSERT_OK(all.err);
  EXPECT_TRUE(all.value.empty());
}

TEST_F(DbTest, ColumnsAreMatchedByNameAndNullReadsAsZero) {
  // A table made elsewhere: other column order, an extra column, no `file_patterns` column,
  // NULLs, and a number held as text in an integer column.
  ASSERT_OK(db_.Exec(
      "CREATE TABLE gadgets (extra text, NAME text, id integer primary key, owner_uid integer, "
      "enabled numeric, create_time datetime, polling_interval integer, secret_access_key text)"));
  ASSERT_OK(
      db_.Exec("INSERT INTO gadgets (extra, name, id, owner_uid) VALUES ('x', NULL, 7, "
               "CAST(' 42' AS TEXT))"));
  auto rows = db_.Find(GadgetSchema());
  ASSERT_OK(rows.err);
  ASSERT_EQ(rows.value.size(), 1u);
  const Gadget& g = rows.value[0];
  // `id` and `owner_uid` are at positions 2 and 3 in this table but at 0 and 2 in the schema, so
  // reading by position would put wrong values into both fields.
  EXPECT_EQ(g.ID, 7);
  // Written as the text ' 42' with a leading space; whatever form the column keeps, the integer
  // affinity makes it 42.
  EXPECT_EQ(g.OwnerUid, 42);
  EXPECT_EQ(g.Name, "");
  EXPECT_FALSE(g.Enabled);
  EXPECT_TRUE(g.CreateTime.IsZero());
  EXPECT_EQ(g.PollingInterval, nanoseconds(0));
  EXPECT_EQ(g.SecretAccessKey, "");
}

TEST_F(DbTest, LookupWithoutRowIsRecordNotFoundAndReported) {
  ASSERT_OK(db_.AutoMigrate(GadgetSchema()));
  testing::internal::CaptureStdout();
  auto got = db_.First(GadgetSchema(), "name = ?", {"nobody"});
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(got.err);
  EXPECT_EQ(got.err.text(), "record not found");
  EXPECT_TRUE(IsRecordNotFound(got.err));
  // The wrap is not the not-found error itself; it is recognized through its inner error.
  EXPECT_TRUE(IsRecordNotFound(Error::Wrap(got.err, "lookup")));
  EXPECT_FALSE(IsRecordNotFound(Error::New("no such table: gadgets")));
  EXPECT_FALSE(IsRecordNotFound(Error()));
  EXPECT_NE(out.find("\nrecord not found\n["), std::string::npos) << out;
  EXPECT_NE(out.find("ms] [rows:0] SELECT * FROM `gadgets` WHERE name = ? ORDER BY "
                     "`gadgets`.`id` LIMIT 1\n"),
            std::string::npos)
      << out;
  // The name looked up was bound, so the report may show only its "?".
  EXPECT_EQ(out.find("nobody"), std::string::npos) << out;
}

TEST_F(DbTest, ReportsFailedAndSlowStatementsWithoutValues) {
  ASSERT_OK(db_.AutoMigrate(GadgetSchema()));
  // An id other than 0 makes Create send the key itself. That is why the second insert below
  // collides, and why its report lists `id` and nine placeholders; with id 0 there would be eight.
  Gadget g = Named("vault", 7);
  g.SecretAccessKey = "s3cr3t-access-key";
  testing::internal::CaptureStdout();
  ASSERT_OK(db_.Create(GadgetSchema(), g));
  ASSERT_OK(db_.First(GadgetSchema(), "id = ?", {int64_t{7}}).err);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // success and fast: silent

  testing::internal::CaptureStdout();
  Error err = db_.Create(GadgetSchema(), g);  // the same key again
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "UNIQUE constraint failed: gadgets.id");
  EXPECT_NE(out.find("\nUNIQUE constraint failed: gadgets.id\n["), std::string::npos) << out;
  EXPECT_NE(out.find("] INSERT INTO `gadgets` (`id`,`name`,"), std::string::npos) << out;
  EXPECT_NE(out.find("VALUES (?,?,?,?,?,?,?,?,?)"), std::string::npos) << out;
  EXPECT_EQ(out.find("s3cr3t"), std::string::npos) << out;

  // At a threshold of 0 even a fast statement counts as slow, so the test needs no real delay.
  const nanoseconds previous = SetSlowThreshold(nanoseconds(0));
  testing::internal::CaptureStdout();
  Error slow =
      db_.Exec("UPDATE gadgets SET secret_access_key = ? WHERE id = ?", {"n3w-s3cr3t", int64_t{7}});
  out = testing::internal::GetCapturedStdout();
  // The threshold is process-wide, so it is put back before the next ASSERT, which could leave the
  // test early and let later tests run with 0.
  SetSlowThreshold(previous);
  ASSERT_OK(slow);
  EXPECT_EQ(previous, std::chrono::milliseconds(200));
  EXPECT_NE(out.find("\nSLOW SQL >= 0ms\n["), std::string::npos) << out;
  EXPECT_NE(out.find("ms] [rows:1] UPDATE gadgets SET secret_access_key = ? WHERE id = ?\n"),
            std::string::npos)
      << out;
  // The new key contains "s3cr3t" as well, so this one search covers the old and the new value.
  EXPECT_EQ(out.find("s3cr3t"), std::string::npos) << out;
}

TEST_F(DbTest, RawStatements) {
  // The arguments are dealt out in order: CREATE takes none, the first INSERT takes 1 and 2.5, the
  // second takes "three".
  ASSERT_OK(
      db_.Exec("CREATE TABLE t (a, b); INSERT INTO t VALUES (?, ?); "
               "INSERT INTO t VALUES (?, NULL);",
               {int64_t{1}, 2.5, "three"}));
  auto rows = db_.Query("SELECT a, b FROM t ORDER BY rowid");
  ASSERT_OK(rows.err);
  ASSERT_EQ(rows.value.size(), 2u);
  // Columns `a` and `b` have no declared type, so SQLite converts nothing and the values come back
  // as they were bound.
  EXPECT_EQ(rows.value[0], (Row{int64_t{1}, 2.5}));
  EXPECT_EQ(rows.value[1], (Row{"three", nullptr}));

  testing::internal::CaptureStdout();
  Error missing = db_.Exec("INSERT INTO t VALUES (?, ?)", {int64_t{1}});
  Error bad = db_.Exec("SELEC nothing");
  // Discards the reports of the two expected failures, which would otherwise clutter the test's
  // output.
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.text(), "sql: expected 2 arguments, got 1");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad.text(), "near \"SELEC\": syntax error");
  // Still the two rows from before: the statement short of an argument inserted nothing.
  EXPECT_EQ(AsInt64(One("SELECT count(*) FROM t")), 2);
}

// Writes through the original handle, as a hook of the caller does.
Error RenameFirst(DbHandle& db) {
  return db.Exec("UPDATE gadgets SET name = ? WHERE id = ?", {"renamed", int64_t{1}});
}

TEST_F(DbTest, TransactionRunsOnASecondConnection) {
  ASSERT_OK(db_.AutoMigrate(GadgetSchema()));
  Gadget first = Named("first");
  ASSERT_OK(db_.Create(GadgetSchema(), first));

  // Committed: rows written through tx are there afterwards.
  ASSERT_OK(db_.Transaction([&](DbHandle& tx) {
    // The body must write through `tx`; `db_` is another connection, and what it writes is not
    // part of the transaction.
    EXPECT_NE(&tx, &db_);
    Gadget g = Named("committed");
    return tx.Save(GadgetSchema(), g);
  }));
  EXPECT_EQ(AsInt64(One("SELECT count(*) FROM gadgets")), 2);

  // Failed: the original handle's UPDATE stays, the rows written through tx do not.
  const Error boom = Error::New("boom");
  Error err = db_.Transaction([&](DbHandle& tx) -> Error {
    // This write has to come before the first one through `tx`. BEGIN DEFERRED takes no lock yet,
    // so `db_` can still commit; after the Create below, it would wait for the busy timeout and
    // fail with "database is locked".
    if (Error e = RenameFirst(db_)) return e;
    Gadget g = Named("rolled back");
    if (Error e = tx.Create(GadgetSchema(), g)) return e;
    // The original handle reads outside the transaction: the new row is not visible to it.
    EXPECT_EQ(AsInt64(One("SELECT count(*) FROM gadgets")), 2);
    return boom;
  });
  EXPECT_EQ(err, boom);
  EXPECT_EQ(AsInt64(One("SELECT count(*) FROM gadgets")), 2);
  // The rename was committed by `db_` on its own, so the rollback of the other connection does not
  // undo it.
  EXPECT_EQ(AsText(One("SELECT name FROM gadgets WHERE id = 1")), "renamed");
  EXPECT_EQ(AsInt64(One("SELECT count(*) FROM gadgets WHERE name = 'rolled back'")), 0);

  // The kept second connection serves the next transaction too.
  ASSERT_OK(db_.Transaction([&](DbHandle& tx) { return tx.Exec("DELETE FROM gadgets"); }));
  EXPECT_EQ(AsInt64(One("SELECT count(*) FROM gadgets")), 0);
}

TEST_F(DbTest, BatchKeepsRowsWrittenBeforeAFailure) {
  ASSERT_OK(db_.AutoMigrate(GadgetSchema()));
  const Error stop = Error::New("stop");
  Error err = db_.Batch([&]() -> Error {
    for (int i = 0; i < 3; ++i) {
      Gadget g = Named("row" + std::to_string(i));
      if (Error e = db_.Create(GadgetSchema(), g)) return e;
    }
    return stop;
  });
  EXPECT_EQ(err, stop);
  // The body ended with an error after three inserts, and Batch committed them all the same;
  // Transaction would have left none.
  EXPECT_EQ(AsInt64(One("SELECT count(*) FROM gadgets")), 3);
  // Not left inside a transaction: a second connection can write.
  ASSERT_OK(db_.Transaction([&](DbHandle& tx) { return tx.DeleteAll(GadgetSchema()); }));

  // Bulk inserts: each statement is prepared once and the rows share one commit. A fault here
  // (a commit or a fresh preparation per row) costs tens of seconds, not a tight margin.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_OK(db_.Batch([&]() -> Error {
    // Each pass makes a new record with id 0, so Create runs the same SQL text every time and one
    // prepared statement serves all 20000 rows.
    for (int i = 0; i < 20000; ++i) {
      Gadget g = Named("bulk");
      g.OwnerUid = i;
      g.Enabled = i % 2 == 0;
      g.CreateTime = Time::Now();
      g.SecretAccessKey = "key";
      if (Error e = db_.Create(GadgetSchema(), g)) return e;
    }
    return {};
  }));
  const auto took = std::chrono::steady_clock::now() - start;
  // Exactly the bulk rows: the transaction above had emptied the table.
  EXPECT_EQ(AsInt64(One("SELECT count(*) FROM gadgets")), 20000);
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(DbTest, OpenFailuresAndForeignFilesAreErrors) {
  // SQLite creates a missing file but not the folders that lead to it.
  auto missing_dir = DbHandle::Open(File("no/such/dir/x.db"), Naming::kPlural);
  ASSERT_TRUE(missing_dir.err);
  EXPECT_EQ(missing_dir.err.text(), "unable to open database file");

  // Refused links: SQLite's own open does not follow them, whatever they lead to.
  const std::string real = File("real.db");
  // The handle is a temporary and closes at once; the call is there to leave a file that "link.db"
  // can point to.
  ASSERT_OK(DbHandle::Open(real, Naming::kPlural).err);
  std::filesystem::create_symlink(real, File("link.db"));
  std::filesystem::create_symlink(File("nowhere.db"), File("dangling.db"));
  for (const char* link : {"link.db", "dangling.db"}) {
    auto refused = DbHandle::Open(File(link), Naming::kPlural, DbHandle::Links::kRefuse);
    ASSERT_TRUE(refused.err) << link;
    EXPECT_EQ(refused.err.text(), "unable to open database file") << link;
  }
  // Following the dangling link would have created its target, so the missing file shows that the
  // refusal came before anything was made.
  EXPECT_FALSE(std::filesystem::exists(File("nowhere.db")));
  // The same link opens under the default policy, so it was the policy and not the link that made
  // the open fail above.
  ASSERT_OK(DbHandle::Open(File("link.db"), Naming::kPlural).err);

  const std::string text_file = File("notes.txt");
  std::ofstream(text_file) << std::string(4096, 'x') << "\nnot a database at all\n";
  auto foreign = DbHandle::Open(text_file, Naming::kPlural);
  // Opening succeeds because SQLite looks at the file's header only when a statement first needs
  // it.
  ASSERT_OK(foreign.err);
  testing::internal::CaptureStdout();
  Error migrate = foreign.value.AutoMigrate(GadgetSchema());
  auto found = foreign.value.Find(GadgetSchema());
  // The deferred BEGIN need not read the file, so the failure may come from the body's Find
  // instead; the test asks only for an error.
  Error tx = foreign.value.Transaction([](DbHandle& t) { return t.Find(GadgetSchema()).err; });
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(migrate);
  EXPECT_EQ(migrate.text(), "file is not a database");
  ASSERT_TRUE(found.err);
  EXPECT_EQ(found.err.text(), "file is not a database");
  ASSERT_TRUE(tx);
  EXPECT_NE(out.find("\nfile is not a database\n"), std::string::npos) << out;

  DbHandle closed;
  EXPECT_EQ(closed.Exec("SELECT 1").text(), "database is not open");
  EXPECT_EQ(closed.Find(GadgetSchema()).err.text(), "database is not open");
  // The body would return success, so this error shows that Batch checks for a connection before
  // it calls the body.
  EXPECT_EQ(closed.Batch([] { return Error(); }).text(), "database is not open");
}

}  // namespace
}  // namespace platform::db
