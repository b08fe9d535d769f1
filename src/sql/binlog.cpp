#include "sql/binlog.hpp"

#include <sys/socket.h>

#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <mysql.h>

#include <mariadb_rpl.h>

namespace storefront::sql {
namespace {

void setConnectOptions(MYSQL* m, const DSN& dsn, unsigned readTimeout) {
  mysql_options(m, MYSQL_SET_CHARSET_NAME, dsn.charset.c_str());
  unsigned int localInfile = 0;
  mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &localInfile);
  unsigned int protocol = dsn.socket.empty() ? MYSQL_PROTOCOL_TCP : MYSQL_PROTOCOL_SOCKET;
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  unsigned connectTimeout = dsn.timeoutSeconds.value_or(5);
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
  mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
  if (dsn.writeTimeoutSeconds) mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &*dsn.writeTimeoutSeconds);
  if (dsn.tls) {
    my_bool enforce = 1;
    my_bool verify = dsn.tlsVerify ? 1 : 0;
    mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &enforce);
    mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  }
}

struct MysqlCloser {
  void operator()(MYSQL* m) const { mysql_close(m); }
};
using MysqlPtr = std::unique_ptr<MYSQL, MysqlCloser>;

Result<MysqlPtr> connect(const DSN& dsn, unsigned readTimeout) {
  MysqlPtr m(mysql_init(nullptr));
  if (!m) return Fail("binlog: out of memory");
  setConnectOptions(m.get(), dsn, readTimeout);
  const char* host = dsn.socket.empty() ? dsn.host.c_str() : nullptr;
  const char* sock = dsn.socket.empty() ? nullptr : dsn.socket.c_str();
  if (!mysql_real_connect(m.get(), host, dsn.user.c_str(), dsn.password.c_str(), nullptr, dsn.port,
                          sock, 0)) {
    return Fail(Errorf("binlog: connect {}: {}", dsn.Redacted(), mysql_error(m.get())));
  }
  return m;
}

Result<BinlogPosition> masterStatus(MYSQL* m) {
  if (mysql_query(m, "SHOW MASTER STATUS") != 0)
    return Fail(Errorf("binlog: read the current position: {}", mysql_error(m)));
  MYSQL_RES* res = mysql_store_result(m);
  if (!res) return Fail(Errorf("binlog: read the current position: {}", mysql_error(m)));
  MYSQL_ROW row = mysql_fetch_row(res);
  Result<BinlogPosition> out = Fail("binlog: the server's binary log is off");
  if (row && row[0] && row[1]) out = BinlogPosition{row[0], std::stoull(row[1])};
  mysql_free_result(res);
  return out;
}

std::string text(const MARIADB_STRING& s) { return s.str ? std::string(s.str, s.length) : ""; }

// The server's answer to a replica asking for a position its log no longer holds.
constexpr unsigned kErrMasterFatalReadingBinlog = 1236;

Error readError(MYSQL* m, std::string_view where) {
  const unsigned code = mysql_errno(m);
  Error e = Errorf("binlog: {}: {}", where, code ? mysql_error(m) : "connection closed");
  if (code == kErrMasterFatalReadingBinlog) return WrapText(e.Message(), ErrBinlogPositionLost());
  return e;
}

// Statements the server commits by themselves (implicit commits).
bool isSelfCommitting(std::string_view stmt) {
  while (!stmt.empty() && (stmt.front() == ' ' || stmt.front() == '\n' || stmt.front() == '\t'))
    stmt.remove_prefix(1);
  for (const std::string_view verb : {"CREATE", "ALTER", "DROP", "TRUNCATE", "RENAME", "GRANT",
                                      "REVOKE", "FLUSH", "OPTIMIZE", "ANALYZE", "REPAIR"}) {
    if (stmt.size() < verb.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < verb.size() && same; ++i) same = (stmt[i] & ~0x20) == verb[i];
    if (same) return true;
  }
  return false;
}

// A row image decoder over the table map's column types and metadata, as the server
// writes them (sql/log_event.cc, Field::pack of each type). The client library's own
// extractor loses rows of tables with several fixed-size columns, so rows are read here.
class RowDecoder {
 public:
  explicit RowDecoder(const st_mariadb_rpl_table_map_event& map) {
    const auto* types = reinterpret_cast<const unsigned char*>(map.column_types.str);
    const auto* meta = reinterpret_cast<const unsigned char*>(map.metadata.str);
    std::size_t at = 0;
    for (std::uint32_t c = 0; c < map.column_count; ++c) {
      Column col{types[c], 0};
      const unsigned n = metaBytes(col.type);
      if (at + n > map.metadata.length) {
        ok_ = false;
        return;
      }
      col.meta = n == 1 ? meta[at] : n == 2 ? (meta[at] | (meta[at + 1] << 8)) : 0;
      at += n;
      cols_.push_back(col);
    }
  }

  // Every row image of the event: one after another, each over the present columns.
  bool Decode(const st_mariadb_rpl_rows_event& ev,
              std::vector<std::vector<std::optional<std::int64_t>>>& out) const {
    if (!ok_ || ev.column_count != cols_.size()) return false;
    const auto* p = static_cast<const unsigned char*>(ev.row_data);
    const unsigned char* end = p + ev.row_data_size;
    bool after = false;  // an update's images alternate: before, then after
    while (p < end) {
      const unsigned char* bitmap =
          after && ev.column_update_bitmap ? ev.column_update_bitmap : ev.column_bitmap;
      std::vector<std::optional<std::int64_t>> row(cols_.size());
      if (!decodeRow(p, end, bitmap, row)) return false;
      out.push_back(std::move(row));
      if (ev.type == UPDATE_ROWS) after = !after;
    }
    return true;
  }

 private:
  struct Column {
    unsigned type;
    unsigned meta;
  };

  static unsigned metaBytes(unsigned type) {
    switch (type) {
      case MYSQL_TYPE_FLOAT:
      case MYSQL_TYPE_DOUBLE:
      case MYSQL_TYPE_BLOB:
      case MYSQL_TYPE_GEOMETRY:
      case MYSQL_TYPE_JSON:
      case MYSQL_TYPE_TIMESTAMP2:
      case MYSQL_TYPE_DATETIME2:
      case MYSQL_TYPE_TIME2:
        return 1;
      case MYSQL_TYPE_VARCHAR:
      case MYSQL_TYPE_VAR_STRING:
      case MYSQL_TYPE_BIT:
      case MYSQL_TYPE_NEWDECIMAL:
      case MYSQL_TYPE_STRING:
      case MYSQL_TYPE_ENUM:
      case MYSQL_TYPE_SET:
        return 2;
      default:
        return 0;
    }
  }

  static std::uint64_t little(const unsigned char* p, unsigned n) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
  }

  static unsigned decimalBytes(unsigned digits) {
    static constexpr unsigned kDig2Bytes[10] = {0, 1, 1, 2, 2, 3, 3, 4, 4, 4};
    return (digits / 9) * 4 + kDig2Bytes[digits % 9];
  }

  // The stored size of one value at p; 0 with ok false when it cannot be told.
  static std::size_t sizeOf(const Column& c, const unsigned char* p, const unsigned char* end,
                            bool& ok) {
    const auto avail = static_cast<std::size_t>(end - p);
    auto prefixed = [&](unsigned lenBytes) -> std::size_t {
      if (avail < lenBytes) return ok = false, 0;
      return lenBytes + little(p, lenBytes);
    };
    switch (c.type) {
      case MYSQL_TYPE_TINY:
      case MYSQL_TYPE_YEAR:
        return 1;
      case MYSQL_TYPE_SHORT:
        return 2;
      case MYSQL_TYPE_INT24:
      case MYSQL_TYPE_DATE:
      case MYSQL_TYPE_TIME:
      case MYSQL_TYPE_NEWDATE:
        return 3;
      case MYSQL_TYPE_LONG:
      case MYSQL_TYPE_FLOAT:
      case MYSQL_TYPE_TIMESTAMP:
        return 4;
      case MYSQL_TYPE_LONGLONG:
      case MYSQL_TYPE_DOUBLE:
      case MYSQL_TYPE_DATETIME:
        return 8;
      case MYSQL_TYPE_NULL:
        return 0;
      case MYSQL_TYPE_TIMESTAMP2:
        return 4 + (c.meta + 1) / 2;
      case MYSQL_TYPE_DATETIME2:
        return 5 + (c.meta + 1) / 2;
      case MYSQL_TYPE_TIME2:
        return 3 + (c.meta + 1) / 2;
      case MYSQL_TYPE_NEWDECIMAL: {
        const unsigned precision = c.meta & 0xFF, scale = c.meta >> 8;
        return decimalBytes(precision - scale) + decimalBytes(scale);
      }
      case MYSQL_TYPE_VARCHAR:
      case MYSQL_TYPE_VAR_STRING:
        return prefixed(c.meta < 256 ? 1 : 2);
      case MYSQL_TYPE_BLOB:
      case MYSQL_TYPE_GEOMETRY:
      case MYSQL_TYPE_JSON:
        return prefixed(c.meta);
      case MYSQL_TYPE_BIT:
        return (c.meta >> 8) + ((c.meta & 0xFF) ? 1 : 0);
      case MYSQL_TYPE_STRING: {
        // Metadata as written: the real type first, then the length's low byte.
        const unsigned first = c.meta & 0xFF, second = c.meta >> 8;
        if (first == MYSQL_TYPE_ENUM || first == MYSQL_TYPE_SET) return second;
        const unsigned maxLen = (((first >> 4) & 0x300) ^ 0x300) + second;
        return prefixed(maxLen < 256 ? 1 : 2);
      }
      case MYSQL_TYPE_ENUM:
      case MYSQL_TYPE_SET:
        return c.meta >> 8;
      default:
        ok = false;
        return 0;
    }
  }

  bool decodeRow(const unsigned char*& p, const unsigned char* end, const unsigned char* present,
                 std::vector<std::optional<std::int64_t>>& row) const {
    std::size_t used = 0;
    for (std::size_t c = 0; c < cols_.size(); ++c)
      if (!present || (present[c / 8] >> (c % 8)) & 1) ++used;
    const std::size_t nullBytes = (used + 7) / 8;
    if (static_cast<std::size_t>(end - p) < nullBytes) return false;
    const unsigned char* nulls = p;
    p += nullBytes;
    std::size_t i = 0;  // among the present columns
    for (std::size_t c = 0; c < cols_.size(); ++c) {
      if (present && !((present[c / 8] >> (c % 8)) & 1)) continue;
      const bool isNull = (nulls[i / 8] >> (i % 8)) & 1;
      ++i;
      if (isNull) continue;
      bool ok = true;
      const std::size_t n = sizeOf(cols_[c], p, end, ok);
      if (!ok || n > static_cast<std::size_t>(end - p)) return false;
      switch (cols_[c].type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG:
          // Ids are unsigned: read as stored, never sign-extended.
          row[c] = static_cast<std::int64_t>(little(p, static_cast<unsigned>(n)));
          break;
        default:
          break;
      }
      p += n;
    }
    return true;
  }

  std::vector<Column> cols_;
  bool ok_ = true;
};

}  // namespace

const Error& ErrBinlogPositionLost() {
  static const Error e("binlog: position no longer in the server's log");
  return e;
}

struct BinlogReader::State {
  MysqlPtr mysql;
  MARIADB_RPL* rpl = nullptr;
  std::string file;  // the log file events come from
  std::atomic<int> fd{-1};
  // The latest table map per table id: row events refer to it.
  std::unordered_map<std::uint64_t, MARIADB_RPL_EVENT*> maps;

  void clearMaps() {
    for (auto& [id, e] : maps) mariadb_free_rpl_event(e);
    maps.clear();
  }
  ~State() {
    clearMaps();
    if (rpl) mariadb_rpl_close(rpl);
  }
};

BinlogReader::BinlogReader(std::unique_ptr<State> state) : s_(std::move(state)) {}
BinlogReader::~BinlogReader() = default;

Result<BinlogPosition> CurrentBinlogPosition(const DSN& dsn) {
  auto m = connect(dsn, 10);
  if (!m) return Fail(m.error());
  return masterStatus(m->get());
}

Result<std::unique_ptr<BinlogReader>> BinlogReader::Open(const DSN& dsn, const BinlogOptions& opts,
                                                         std::optional<BinlogPosition> from) {
  // Three heartbeats missed: the connection is gone even when no error says so.
  const auto heartbeatSeconds =
      std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(opts.heartbeat).count());
  auto m = connect(dsn, static_cast<unsigned>(3 * heartbeatSeconds));
  if (!m) return Fail(m.error());
  auto state = std::make_unique<State>();
  state->mysql = std::move(*m);
  MYSQL* my = state->mysql.get();
  if (!from) {
    auto at = masterStatus(my);
    if (!at) return Fail(at.error());
    from = std::move(*at);
  }
  // Events with the server's own checksums (the client library checks and strips them),
  // and the server's heartbeat while it has nothing to send.
  // MariaDB's own events as they are (GTID events start transactions), rather than
  // stand-ins for an older replica.
  const std::string setup = fmt::format(
      "SET @master_binlog_checksum = @@global.binlog_checksum, @mariadb_slave_capability = 4, "
      "@master_heartbeat_period = {}",
      std::chrono::duration_cast<std::chrono::nanoseconds>(opts.heartbeat).count());
  if (mysql_query(my, setup.c_str()) != 0)
    return Fail(Errorf("binlog: set up the session: {}", mysql_error(my)));

  state->rpl = mariadb_rpl_init(my);
  if (!state->rpl) return Fail("binlog: the client library has no replication support");
  mariadb_rpl_optionsv(state->rpl, MARIADB_RPL_SERVER_ID, opts.serverID);
  mariadb_rpl_optionsv(state->rpl, MARIADB_RPL_FILENAME, from->file.c_str(), from->file.size());
  mariadb_rpl_optionsv(state->rpl, MARIADB_RPL_START, static_cast<unsigned long>(from->offset));
  if (mariadb_rpl_open(state->rpl) != 0)
    return Fail(readError(my, fmt::format("start reading at {}:{}", from->file, from->offset)));
  state->file = from->file;
  state->fd.store(static_cast<int>(mysql_get_socket(my)));
  std::unique_ptr<BinlogReader> reader(new BinlogReader(std::move(state)));
  reader->committed_ = *from;
  return reader;
}

std::uint64_t BinlogReader::ConnectionID() const { return mysql_thread_id(s_->mysql.get()); }

void BinlogReader::Interrupt() {
  if (const int fd = s_->fd.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

Result<BinlogEvent> BinlogReader::Next() {
  State& s = *s_;
  for (;;) {
    MARIADB_RPL_EVENT* e = mariadb_rpl_fetch(s.rpl, nullptr);
    if (!e) {
      return Fail(readError(s.mysql.get(),
                            fmt::format("read at {}:{}", committed_.file, committed_.offset)));
    }
    // Freed on leaving, unless kept as a table map.
    std::unique_ptr<MARIADB_RPL_EVENT, void (*)(MARIADB_RPL_EVENT*)> owned(
        e, [](MARIADB_RPL_EVENT* ev) { mariadb_free_rpl_event(ev); });
    BinlogEvent out;
    out.timestamp = e->timestamp;
    switch (e->event_type) {
      case ROTATE_EVENT:
        s.file = text(e->event.rotate.filename);
        if (e->timestamp != 0 || committed_.file != s.file) {
          // A real rotation: the next events start the new file.
          committed_ = {s.file, e->event.rotate.position};
        }
        continue;
      case HEARTBEAT_LOG_EVENT:
        out.body = Heartbeat{};
        return out;
      case TABLE_MAP_EVENT: {
        auto& slot = s.maps[e->event.table_map.table_id];
        if (slot) mariadb_free_rpl_event(slot);
        slot = owned.release();
        continue;
      }
      case XID_EVENT:
        s.clearMaps();
        committed_ = {s.file, e->next_event_pos};
        out.body = CommitEvent{};
        return out;
      case QUERY_EVENT: {
        std::string stmt = text(e->event.query.statement);
        // A transaction's start, and the stand-ins a server sends for events a replica
        // did not say it reads ("# Dummy event ...").
        if (stmt == "BEGIN" || stmt.starts_with("#")) continue;
        if (e->next_event_pos) committed_ = {s.file, e->next_event_pos};
        if (stmt == "COMMIT") {
          s.clearMaps();
          out.body = CommitEvent{};
        } else {
          const bool ddl = isSelfCommitting(stmt);
          out.body = StatementEvent{text(e->event.query.database), std::move(stmt), ddl};
        }
        return out;
      }
      default:
        break;
    }
    if (e->event_type >= WRITE_ROWS_COMPRESSED_EVENT_V1 &&
        e->event_type <= DELETE_ROWS_COMPRESSED_EVENT) {
      out.body = UnreadableRows{};
      return out;
    }
    if (!IS_ROW_EVENT(e)) continue;
    RowsEvent rows;
    switch (e->event.rows.type) {
      case WRITE_ROWS:
        rows.kind = RowsEvent::Kind::Write;
        break;
      case UPDATE_ROWS:
        rows.kind = RowsEvent::Kind::Update;
        break;
      case DELETE_ROWS:
        rows.kind = RowsEvent::Kind::Delete;
        break;
    }
    const auto map = s.maps.find(e->event.rows.table_id);
    if (map == s.maps.end()) {
      // A row event without its table: nothing says which rows changed.
      return Fail(Errorf("binlog: rows of an unknown table at {}:{}", s.file, e->next_event_pos));
    }
    rows.database = text(map->second->event.table_map.database);
    rows.table = text(map->second->event.table_map.table);
    // Rows that cannot be decoded (a type unknown here) come out as none: the reader's
    // user then treats the whole table as changed.
    if (!RowDecoder(map->second->event.table_map).Decode(e->event.rows, rows.rows))
      rows.rows.clear();
    out.body = std::move(rows);
    return out;
  }
}

}  // namespace storefront::sql
