// Migration of one table: create it when missing; otherwise add what is missing and
// bring differing column types in line. Nothing is ever dropped, and the session runs
// in strict mode so that a type change can never silently cut stored values.
#include <mysqld_error.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "core/text.hpp"
#include "sql/diagnostics.hpp"
#include "sql/internal.hpp"

namespace storefront::sql {

namespace {

// Brings one table in line with its TableSpec over a connection of its own. DB::Migrate checks
// that the handle is open, runs MigrateTable and reports a failure. MigrateTable reads the present
// columns and either creates the table in one statement or alters it in a fixed order: columns,
// primary key, indexes, since keys may name columns just added. Types are compared through
// NormalizeColumnType, and Apply accepts the errors that show a step was already done. The steps
// are not one transaction: after a failure the earlier changes stay, and the next run picks up
// from there.
std::string Identifier(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  return out + '`';
}

// Also serves the primary key, so the order of the names is the order of the key's columns.
std::string ColumnList(const std::vector<std::string>& columns) {
  std::string out;
  for (const std::string& c : columns) {
    if (!out.empty()) out += ", ";
    out += Identifier(c);
  }
  return out;
}

std::string ColumnDefinition(const ColumnSpec& c) {
  std::string out = Identifier(c.Name) + " " + c.Type;
  if (!c.Options.empty()) out += " " + c.Options;
  return out;
}

std::string IndexDefinition(const IndexSpec& i) {
  return fmt::format("{}INDEX {} ({})", i.Unique ? "UNIQUE " : "", Identifier(i.Name),
                     ColumnList(i.Columns));
}

// A column's one-line fate: alter statements that add or change what differs.
Task<Result<void>> Apply(detail::Connection& c, const RequestContext& ctx, const std::string& sql,
                         unsigned alreadyDone = 0) {
  Result<detail::Outcome> r = co_await c.RunText(ctx, sql);
  if (r) co_return Result<void>{};
  // Another process migrating at the same moment may have done it first.
  if (alreadyDone != 0 && c.LastErrorCode() == alreadyDone) co_return Result<void>{};
  co_return Fail(r.error());
}

// The connection is opened here and not borrowed from a pool: the changed sql_mode ends with it
// and cannot reach other statements.
Task<Result<void>> MigrateTable(const DSN& dsn, RequestContext ctx, const TableSpec& table) {
  if (table.Name.empty() || table.Columns.empty()) co_return Fail("sql: empty table definition");
  // (Built apart: g++ 12 cannot hold a braced list across a suspension.)
  Params byName;
  byName.emplace_back(table.Name);
  Result<std::unique_ptr<detail::Connection>> opened = co_await detail::Connection::Open(dsn, ctx);
  if (!opened) co_return Fail(opened.error());
  detail::Connection& c = **opened;

  // Adds to the session's modes instead of replacing them. With none set, CONCAT gives
  // ",STRICT_ALL_TABLES" and TRIM takes the leading comma off.
  Result<detail::Outcome> mode =
      co_await c.RunText(ctx,
                         "SET SESSION sql_mode = TRIM(BOTH ',' FROM CONCAT(@@SESSION.sql_mode, "
                         "',STRICT_ALL_TABLES'))");
  if (!mode) co_return Fail(mode.error());
  Result<detail::Outcome> current = co_await c.RunText(ctx, "SELECT DATABASE() AS db");
  if (!current) co_return Fail(current.error());
  // Without a database the query below would match no rows, and the table would look missing.
  if (current->rows.empty() || current->rows.front().IsNull("db")) {
    co_return Fail("sql: no database selected (the DSN names none)");
  }

  Result<detail::Outcome> existing = co_await c.Run(
      ctx,
      "SELECT COLUMN_NAME AS name, COLUMN_TYPE AS type, COLUMN_KEY AS colkey "
      "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? "
      "ORDER BY ORDINAL_POSITION",
      byName);
  if (!existing) co_return Fail(existing.error());

  // Kept in the order of the spec, which becomes the column order of a composite key.
  std::vector<std::string> primary;
  for (const ColumnSpec& col : table.Columns) {
    if (col.PrimaryKey) primary.push_back(col.Name);
  }

  // No columns means no table. Should another process create it before this statement, IF NOT
  // EXISTS makes the statement succeed and leaves that table as it is.
  if (existing->rows.empty()) {
    std::string sql = "CREATE TABLE IF NOT EXISTS " + Identifier(table.Name) + " (";
    for (size_t i = 0; i < table.Columns.size(); ++i) {
      if (i > 0) sql += ", ";
      sql += ColumnDefinition(table.Columns[i]);
    }
    if (!primary.empty()) sql += ", PRIMARY KEY (" + ColumnList(primary) + ")";
    for (const IndexSpec& index : table.Indexes) sql += ", " + IndexDefinition(index);
    sql += ")";
    co_return co_await Apply(c, ctx, sql);
  }

  // MySQL compares column names without regard to case, so both sides are looked up in lower case.
  std::map<std::string, std::string> types;  // lower-case name -> column type
  bool hasPrimary = false;
  for (const Row& r : existing->rows) {
    types[ToLowerASCII(r.Text("name"))] = r.Text("type");
    // Any existing primary key counts; its columns are not compared with the spec.
    if (r.Text("colkey") == "PRI") hasPrimary = true;
  }

  const std::string alter = "ALTER TABLE " + Identifier(table.Name);
  for (const ColumnSpec& col : table.Columns) {
    const auto it = types.find(ToLowerASCII(col.Name));
    if (it == types.end()) {
      std::string sql = alter + " ADD COLUMN " + ColumnDefinition(col);
      // A missing one-column primary key comes with its column (an auto-increment
      // column must be a key from the start).
      if (col.PrimaryKey && !hasPrimary && primary.size() == 1) {
        sql += " PRIMARY KEY";
        // Keeps the step after the loop from adding the key a second time. A key of several
        // columns waits for that step, when all of them exist.
        hasPrimary = true;
      }
      if (Result<void> r = co_await Apply(c, ctx, sql, ER_DUP_FIELDNAME); !r) co_return r;
      continue;
    }
    // Only the type decides; a difference in Options alone changes nothing. MODIFY COLUMN replaces
    // the whole definition, so the options are sent along or they would be lost.
    if (NormalizeColumnType(it->second) != NormalizeColumnType(col.Type)) {
      const std::string sql = alter + " MODIFY COLUMN " + ColumnDefinition(col);
      if (Result<void> r = co_await Apply(c, ctx, sql); !r) co_return r;
    }
  }
  if (!primary.empty() && !hasPrimary) {
    const std::string sql = alter + " ADD PRIMARY KEY (" + ColumnList(primary) + ")";
    if (Result<void> r = co_await Apply(c, ctx, sql, ER_MULTIPLE_PRI_KEY); !r) co_return r;
  }

  // STATISTICS holds one row for each column of an index, hence DISTINCT.
  Result<detail::Outcome> indexes =
      co_await c.Run(ctx,
                     "SELECT DISTINCT INDEX_NAME AS name FROM information_schema.STATISTICS "
                     "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?",
                     byName);
  if (!indexes) co_return Fail(indexes.error());
  std::set<std::string> present;
  for (const Row& r : indexes->rows) present.insert(ToLowerASCII(r.Text("name")));
  for (const IndexSpec& index : table.Indexes) {
    // Matched by name alone: an index of the same name with other columns or another uniqueness
    // stays as it is.
    if (present.contains(ToLowerASCII(index.Name))) continue;
    const std::string sql = alter + " ADD " + IndexDefinition(index);
    if (Result<void> r = co_await Apply(c, ctx, sql, ER_DUP_KEYNAME); !r) co_return r;
  }
  co_return Result<void>{};
}

}  // namespace

std::string NormalizeColumnType(std::string_view type) {
  // Lower case outside quotes (enum and set values keep theirs), single blanks.
  std::string s;
  char quote = 0;
  for (char ch : type) {
    // A doubled quote inside a value, as in 'it''s', closes and reopens at once, so the text
    // around it keeps its case.
    if (quote) {
      s += ch;
      if (ch == quote) quote = 0;
      continue;
    }
    if (ch == '\'' || ch == '"') quote = ch;
    if (std::isspace(static_cast<unsigned char>(ch))) {
      // Leading blanks are dropped and runs of them shrink to one.
      if (!s.empty() && s.back() != ' ') s += ' ';
      continue;
    }
    s += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  // Names of two words are replaced first, because the name scan below stops at the blank:
  // "character varying(20)" becomes "varchar(20)".
  for (const auto& [from, to] :
       {std::pair{"double precision", "double"}, std::pair{"character varying", "varchar"}}) {
    if (s.starts_with(from)) s = to + s.substr(std::string_view(from).size());
  }

  // Splits into name, arguments and the rest: "bigint(20) unsigned" gives "bigint", "(20)" and "
  // unsigned".
  size_t n = 0;
  while (n < s.size() && std::isalpha(static_cast<unsigned char>(s[n]))) ++n;
  std::string name = s.substr(0, n);
  std::string args;
  std::string rest = s.substr(n);
  if (rest.starts_with(" (")) rest.erase(0, 1);
  if (rest.starts_with('(')) {
    const size_t close = rest.find(')');
    args = rest.substr(0, close == std::string::npos ? rest.size() : close + 1);
    rest = close == std::string::npos ? "" : rest.substr(close + 1);
    args.erase(std::remove(args.begin(), args.end(), ' '), args.end());
  }

  // MySQL stores these as tinyint(1); without this step such a column would be modified on every
  // run.
  if (name == "bool" || name == "boolean") {
    name = "tinyint";
    args.clear();
  } else if (name == "integer") {
    name = "int";
  } else if (name == "dec" || name == "numeric" || name == "fixed") {
    name = "decimal";
  } else if (name == "real") {
    name = "double";
  } else if (name == "character") {
    name = "char";
  }
  // Integer display widths mean nothing to storage (and newer servers omit them).
  if (name == "tinyint" || name == "smallint" || name == "mediumint" || name == "int" ||
      name == "bigint") {
    args.clear();
  } else if (name == "decimal") {
    // The server reports precision and scale in full, so the defaults are filled in: "decimal"
    // becomes "decimal(10,0)" and "decimal(8)" becomes "decimal(8,0)".
    if (args.empty())
      args = "(10,0)";
    else if (args.find(',') == std::string::npos)
      args.insert(args.size() - 1, ",0");
  } else if (name == "char" && args.empty()) {
    // A plain "char" holds one character and is reported as "char(1)".
    args = "(1)";
  }

  std::string out = name + args;
  size_t pos = 0;
  while (pos < rest.size()) {
    while (pos < rest.size() && rest[pos] == ' ') ++pos;
    const size_t end = std::min(rest.find(' ', pos), rest.size());
    const std::string word = rest.substr(pos, end - pos);
    // "signed" is the default and is left out; other words, such as "unsigned", stay in their
    // order and count as a difference.
    if (!word.empty() && word != "signed") out += " " + word;
    pos = end;
  }
  return out;
}

Task<Result<void>> DB::Migrate(const RequestContext& ctx, const TableSpec& table) const {
  // A routed handle's schema is the primary's (a replica follows it).
  if (impl_->router) co_return co_await impl_->router->primary->Migrate(ctx, table);
  const std::shared_ptr<Pool::Impl> pool = impl_->pool;
  if (pool->closed.load(std::memory_order_acquire)) co_return Fail(ErrClosed());
  Result<void> r = co_await MigrateTable(pool->dsn, ctx, table);
  if (!r) {
    Diagnose(fmt::format("sql: migrate table {} failed: {}", table.Name, r.error().Message()));
    co_return Fail(Wrap(fmt::format("migrate {}", table.Name), r.error()));
  }
  co_return Result<void>{};
}

}  // namespace storefront::sql
