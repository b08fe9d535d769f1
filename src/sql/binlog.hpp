// Following a MariaDB/MySQL server's binary log as a replica does (Connector/C's
// replication API): row events of committed transactions, with the integer columns of
// every row image decoded, and the server's heartbeats while nothing happens. Blocking:
// one reader belongs to one thread of its own, never to an event loop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "sql/db.hpp"

namespace storefront::sql {

// Where a reader stands in the server's log: the file and the offset of the next event.
struct BinlogPosition {
  std::string file;
  std::uint64_t offset = 0;
  bool operator==(const BinlogPosition&) const = default;
  // Earlier in the log: the files of one server's log sort by name (base.000001, ...).
  bool operator<(const BinlogPosition& o) const {
    return file != o.file ? file < o.file : offset < o.offset;
  }
};

// Rows written, updated (before and after images, in that order) or deleted in one
// table. Each row holds, per column in the table's order, the column's integer value, or
// nothing for NULL and for columns that are not integers.
struct RowsEvent {
  enum class Kind { Write, Update, Delete };
  std::string database, table;
  Kind kind = Kind::Write;
  std::vector<std::vector<std::optional<std::int64_t>>> rows;
};

// A statement logged as text (DDL, or a change in statement format): its default
// database and text.
struct StatementEvent {
  std::string database, statement;
  bool ddl = false;  // a statement that commits by itself (CREATE, ALTER, DROP, ...)
};

// Row events this reader cannot read at all (compressed events of a server with
// log_bin_compress): nothing says which rows changed.
struct UnreadableRows {};

// The end of a transaction (its rows are final) or of a statement outside one.
struct CommitEvent {};

// The server had nothing to send for the heartbeat period: the reader is caught up.
struct Heartbeat {};

struct BinlogEvent {
  std::variant<RowsEvent, StatementEvent, CommitEvent, Heartbeat, UnreadableRows> body;
  // When the server logged it (whole seconds; zero for heartbeats).
  std::uint32_t timestamp = 0;
};

struct BinlogOptions {
  // This reader's server id among the server's replicas: unique per reader.
  std::uint32_t serverID = 0;
  // The server sends a heartbeat after this much silence; the reader considers the
  // connection lost after three missed ones.
  std::chrono::milliseconds heartbeat{1000};
};

// One connection registered as a replica from a given position.
class BinlogReader {
 public:
  ~BinlogReader();
  BinlogReader(const BinlogReader&) = delete;
  BinlogReader& operator=(const BinlogReader&) = delete;

  // Connects with `dsn`'s credentials and starts reading at `from`, or at the server's
  // current end (SHOW MASTER STATUS) without one. Fails when the log is off, the user
  // lacks REPLICATION SLAVE (or BINLOG MONITOR for the position), or `from` is gone.
  static Result<std::unique_ptr<BinlogReader>> Open(const DSN& dsn, const BinlogOptions& opts,
                                                    std::optional<BinlogPosition> from);

  // The next event; blocks until one comes, a heartbeat, or a failure of the connection
  // (then the reader is done: open another from Position()).
  Result<BinlogEvent> Next();
  // The position after the last event returned whole (a transaction's commit).
  const BinlogPosition& Position() const { return committed_; }
  // From another thread: ends a blocked Next() with an error.
  void Interrupt();
  // The server's id of this connection (its KILL ends the reader).
  std::uint64_t ConnectionID() const;

  struct State;

 private:
  explicit BinlogReader(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
  BinlogPosition committed_;
};

// "binlog: position no longer in the server's log": the file asked for was purged (or
// the server's log was reset); recognised with Is() through wrapping.
const Error& ErrBinlogPositionLost();

// The server's current end of the log (SHOW MASTER STATUS), over a plain connection; an
// error when the log is off or the user may not read it.
Result<BinlogPosition> CurrentBinlogPosition(const DSN& dsn);

}  // namespace storefront::sql
