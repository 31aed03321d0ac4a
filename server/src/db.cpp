/*
 * Wraps SQLite. A Db owns one connection plus a cache of prepared statements keyed by the address
 * of their SQL literal. query() returns a Query that borrows a cached statement to bind, step and
 * read columns, and resetting it on destruction readies the statement for the next use. Every
 * failure is thrown as a DbError carrying the connection's last error message.
 */
#include "db.hpp"

#include <sqlite3.h>

#include <mutex>

namespace corvalin {

Query::Query(Db& db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

Query::~Query() {
  // Resetting and clearing the bindings here leaves the shared statement clean for the next Query
  // made from the same literal, so two live Queries from one literal would share one statement.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Query& Query::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the argument may die right after this call.
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    db_.fail("bind");
  return *this;
}

Query& Query::bind_unowned(int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK)
    db_.fail("bind");
  return *this;
}

Query& Query::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) db_.fail("bind");
  return *this;
}

Query& Query::bind(int index, std::nullptr_t) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) db_.fail("bind");
  return *this;
}

Query& Query::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind(index, nullptr);
}

bool Query::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any result other than a row or done throws through fail, which never returns.
  db_.fail("step");
}

int Query::run() {
  while (step()) {
  }
  // This reports the rows changed by the connection's most recently completed INSERT, UPDATE or
  // DELETE.
  return sqlite3_changes(sqlite3_db_handle(stmt_));
}

std::int64_t Query::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Query::text(int column) const {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // A NULL column reads as empty text; use is_null or optional_text to tell the two apart.
  if (!p) return {};
  // The byte count is read after the text call, so it is the length of the UTF-8 form, and any
  // embedded NUL bytes are kept.
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Query::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

bool Query::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

namespace {

// SQLite counts every allocation under a process-wide mutex unless told not to, and the writer
// thread allocates for every row it builds. Has to happen before the library initialises, that is
// before the first connection opens.
void configure_library() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace

Db::Db(const std::string& path) {
  configure_library();
  // NOMUTEX drops SQLite's own locking on this connection, so only one thread may use it at a
  // time.
  if (sqlite3_open_v2(path.c_str(), &handle_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string msg = handle_ ? sqlite3_errmsg(handle_) : "out of memory";
    // A handle can exist even when opening fails, so it is closed here.
    sqlite3_close(handle_);
    throw DbError("cannot open " + path + ": " + msg);
  }
  // A locked database is retried for up to 5000 ms before a step fails as busy.
  sqlite3_busy_timeout(handle_, 5000);
}

Db::~Db() {
  // The statements are finalised before closing, because the connection cannot close while any
  // remain.
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close(handle_);
}

// Statements are keyed by the address of their literal text: every call site passes a literal.
Query Db::query(const char* sql) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    sqlite3_stmt* stmt = nullptr;
    // The PERSISTENT flag tells SQLite the statement is long-lived, which matches the cache that
    // holds it until the Db is destroyed.
    if (sqlite3_prepare_v3(handle_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) fail("prepare");
    it = statements_.emplace(sql, stmt).first;
  }
  return Query(*this, it->second);
}

void Db::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(handle_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw DbError(std::string("sqlite exec: ") + msg);
  }
}

std::int64_t Db::last_insert_id() const { return sqlite3_last_insert_rowid(handle_); }

// Reads the connection's current error message, so it must be called straight after the failing
// SQLite call.
void Db::fail(const char* what) const { throw DbError(std::string("sqlite ") + what + ": " + sqlite3_errmsg(handle_)); }

}  // namespace corvalin
