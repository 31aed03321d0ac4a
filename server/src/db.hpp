#pragma once
// A thin layer over SQLite: prepared statements cached per connection, parameters always bound.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace corvalin {

struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Db;

// One use of a cached statement; resets it when it goes out of scope.
class Query {
 public:
  Query(Db& db, sqlite3_stmt* stmt);
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  ~Query();

  Query& bind(int index, std::string_view text);
  Query& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Query& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  // Binds without a copy: `text` must stay alive until this query has run (a frame held by the
  // job that stores it).
  Query& bind_unowned(int index, std::string_view text);
  Query& bind(int index, std::int64_t value);
  Query& bind(int index, std::nullptr_t);
  Query& bind(int index, const std::optional<std::string>& text);
  // Steps once: true while there is a row.
  bool step();
  // Runs to completion; returns the number of rows changed.
  int run();

  std::int64_t integer(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;
  bool is_null(int column) const;

 private:
  Db& db_;
  sqlite3_stmt* stmt_;
};

class Db {
 public:
  explicit Db(const std::string& path);
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  Query query(const char* sql);
  void exec(const char* sql);
  std::int64_t last_insert_id() const;
  [[noreturn]] void fail(const char* what) const;

 private:
  sqlite3* handle_ = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

}  // namespace corvalin
