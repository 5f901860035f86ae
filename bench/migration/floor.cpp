// The floor of a migration run, for the benchmark: the same bytes and rows moved with no
// conversion at all. Copies every file of the 2.0 log tree into a scratch folder, inserts one row
// per link and per task (and one settings row) into a fresh SQLite file in one transaction, and
// writes an engine configuration of the same size once.
//   migration_floor ROOT
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Copies the regular files below `from`, however deep, straight into `to`. `to` has to lie outside
// `from`, as main arranges, or the walk could meet its own output.
void CopyTree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    if (!entry.is_regular_file()) continue;
    // Only the last path component is kept, so from/a/b.log lands at to/b.log and no subfolder has
    // to be made under `to`.
    const std::string target = (to / entry.path().filename()).string();
    int in = open(entry.path().c_str(), O_RDONLY);
    int out = open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    char buffer[65536];
    // read gives 0 at the end of the file and a negative value on error, and both end the loop. A
    // block can be short, so write takes n bytes, not the buffer's size: a regular file of 70000
    // bytes normally goes as 65536 and then 4464.
    for (ssize_t n; (n = read(in, buffer, sizeof buffer)) > 0;) {
      if (write(out, buffer, static_cast<size_t>(n)) != n) break;
    }
    close(in);
    close(out);
  }
}

// Gives the first column of the first row. A statement that cannot be prepared, for instance
// because its table does not exist, leaves stmt null; SQLite's step then reports an error and
// finalize does nothing, so the count is 0.
int Count(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  int n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : 0;
  sqlite3_finalize(stmt);
  return n;
}

// Runs `sql`, whose one parameter is a name, `count` times with "<prefix>-0", "<prefix>-1", ...
void InsertNamed(sqlite3* db, const char* sql, const std::string& prefix, int count) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  for (int i = 0; i < count; ++i) {
    const std::string name = prefix + "-" + std::to_string(i);
    // The binding outlives this round's `name`, because a reset keeps bindings; SQLITE_TRANSIENT
    // makes SQLite take its own copy of the text.
    sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
}

void InsertRows(const fs::path& root, const fs::path& scratch) {
  sqlite3* v2 = nullptr;
  sqlite3_open((root / "config/velmoraDB").c_str(), &v2);
  const int links = Count(v2, "SELECT count(*) FROM link_table");
  // Both old task tables feed the one new table: 3 rows in one and 2 in the other give 5 inserts,
  // task-0 to task-4.
  const int tasks = Count(v2, "SELECT count(*) FROM sync_parameter") +
                    Count(v2, "SELECT count(*) FROM task_table");
  sqlite3_close(v2);

  sqlite3* db = nullptr;
  // A database left by an earlier run would still hold its tables and rows, and CREATE TABLE would
  // fail on it. Removing a file that is not there is no error.
  fs::remove(scratch / "floor.db");
  sqlite3_open((scratch / "floor.db").c_str(), &db);
  sqlite3_exec(db,
               "CREATE TABLE conns (id integer, uid integer, name text, type text, status "
               "integer, create_time datetime, available_space integer, root_dir text, username "
               "text, password text, access_key_id text, secret_access_key text, endpoint text, "
               "PRIMARY KEY (id));"
               "CREATE TABLE tasks (id integer, name text, uid integer, gid integer, conn_id "
               "integer, local_path text, remote_path text, mode integer, encrypt_password text, "
               "status integer, file_max_bytes integer, file_filter_patterns VARCHAR(255), "
               "file_filter_mode integer, file_rename_on_conflict numeric, polling_interval "
               "integer, upload_max_bytes_per_second integer, download_max_bytes_per_second "
               "integer, rename_in_case_of_file_conflict numeric, sync_remove_when_oneway "
               "numeric, err_code integer, err_msg text, PRIMARY KEY (id));"
               "CREATE TABLE settings (id integer, uid integer, concurrent_task_count integer, "
               "polling_interval integer, upload_max_bytes_per_second integer, "
               "download_max_bytes_per_second integer, PRIMARY KEY (id));",
               nullptr, nullptr, nullptr);
  // Without an open transaction SQLite would commit after each insert, and the repeated syncs
  // would outweigh the rows themselves.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  InsertNamed(db,
              "INSERT INTO conns (uid,name,type,status,create_time,available_space,"
              "root_dir,username,password,access_key_id,secret_access_key,endpoint) "
              "VALUES (0,?,'box',0,'2023-05-16 12:36:15+00:00',0,'','','','','','')",
              "link", links);
  // The id is left out, so SQLite numbers the rows itself, from 1 in an empty table; conn_id 1 is
  // therefore the first link inserted above.
  InsertNamed(db,
              "INSERT INTO tasks (name,uid,gid,conn_id,local_path,remote_path,mode,"
              "encrypt_password,status,file_max_bytes,file_filter_patterns,"
              "file_filter_mode,file_rename_on_conflict,polling_interval,"
              "upload_max_bytes_per_second,download_max_bytes_per_second,"
              "rename_in_case_of_file_conflict,sync_remove_when_oneway,err_code,err_msg) "
              "VALUES (?,0,0,1,'/Volume1/data','/backup',0,'',2,0,'',1,0,300000000000,0,"
              "0,0,0,0,'')",
              "task", tasks);
  // The COMMIT has to run before the close below, which would roll back a transaction still open.
  sqlite3_exec(db, "INSERT INTO settings VALUES (NULL,0,3,600000000000,2097152,0); COMMIT", nullptr,
               nullptr, nullptr);
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const fs::path root = argv[1];
  const fs::path scratch = root / "floor";
  if (fs::exists(root / "log/VelmoraTaskLog/Velmora")) {
    CopyTree(root / "log/VelmoraTaskLog/Velmora", scratch / "log");
  }
  // CopyTree creates this folder on its way to scratch/log, but it runs only when the log tree
  // exists. SQLite and ofstream create files, not folders.
  fs::create_directories(scratch);
  InsertRows(root, scratch);
  // The engine configuration written once: about as large as the sections of the links.
  std::ifstream etc(root / "etc/velmora.conf");
  std::stringstream content;
  content << etc.rdbuf();
  std::ofstream(scratch / "rclone.conf") << content.str();
  return 0;
}
