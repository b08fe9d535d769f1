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
  if (!mysql_real_connect(m.get(), host, dsn.user.c_str(), dsn.password.c_str(), nullptr,
                          dsn.port, sock, 0)) {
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

bool isInteger(enum_field_types t) {
  switch (t) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
      return true;
    default:
      return false;
  }
}

// The server's answer to a replica asking for a position its log no longer holds.
constexpr unsigned kErrMasterFatalReadingBinlog = 1236;

Error readError(MYSQL* m, std::string_view where) {
  const unsigned code = mysql_errno(m);
  Error e = Errorf("binlog: {}: {}", where, code ? mysql_error(m) : "connection closed");
  if (code == kErrMasterFatalReadingBinlog) return WrapText(e.Message(), ErrBinlogPositionLost());
  return e;
}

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
  // Events without checksums (the client would otherwise have to strip them), and the
  // server's heartbeat while it has nothing to send.
  const std::string setup = fmt::format(
      "SET @master_binlog_checksum = 'NONE', @master_heartbeat_period = {}",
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
        if (stmt == "BEGIN") continue;
        if (e->next_event_pos) committed_ = {s.file, e->next_event_pos};
        if (stmt == "COMMIT") {
          s.clearMaps();
          out.body = CommitEvent{};
        } else {
          out.body = StatementEvent{text(e->event.query.database), std::move(stmt)};
        }
        return out;
      }
      default:
        break;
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
    // Rows the library cannot decode (a compressed event) come out as none: the reader's
    // user then treats the whole table as changed.
    for (MARIADB_RPL_ROW* r = mariadb_rpl_extract_rows(s.rpl, map->second, e); r; r = r->next) {
      std::vector<std::optional<std::int64_t>> values(r->column_count);
      for (std::uint32_t c = 0; c < r->column_count; ++c) {
        const MARIADB_RPL_VALUE& v = r->columns[c];
        if (!v.is_null && isInteger(v.field_type)) values[c] = v.val.ll;
      }
      rows.rows.push_back(std::move(values));
    }
    out.body = std::move(rows);
    return out;
  }
}

}  // namespace storefront::sql
