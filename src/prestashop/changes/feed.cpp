#include "prestashop/changes/feed.hpp"

#include <exception>
#include <optional>
#include <random>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "log/logger.hpp"
#include "metrics/families.hpp"
#include "prestashop/model/tags.hpp"

namespace storefront::prestashop::changes {
namespace asio = boost::asio;

namespace {

using Clock = std::chrono::steady_clock;

// The watched tables' columns in their order, for every table with the prefix.
constexpr std::string_view kColumnsQuery = R"(
SELECT TABLE_NAME AS t, COLUMN_NAME AS c
FROM information_schema.COLUMNS
WHERE TABLE_SCHEMA = ? AND LEFT(TABLE_NAME, ?) = ?
ORDER BY TABLE_NAME, ORDINAL_POSITION)";

// A product's categories, whose listings its change may reorder.
constexpr std::string_view kCategoriesOf =
    "SELECT id_category FROM %scategory_product WHERE id_product = ?";
// A combination's product.
constexpr std::string_view kProductOf =
    "SELECT id_product FROM %sproduct_attribute WHERE id_product_attribute = ?";

std::string prefixed(std::string_view text, std::string_view prefix) {
  std::string out(text);
  out.replace(out.find("%s"), 2, prefix);
  return out;
}

// Runs one statement to completion on `io` (the feed's own loop; its pool of the
// lookups database lives there).
Result<sql::Rows> queryOn(asio::io_context& io, const sql::DB& db, std::string text,
                          sql::Params params) {
  std::optional<Result<sql::Rows>> out;
  auto task = [](const sql::DB& d, std::string t, sql::Params p) -> Task<Result<sql::Rows>> {
    const RequestContext ctx = RequestContext::Background().WithTimeout(std::chrono::seconds(10));
    co_return co_await d.Query(ctx, t, std::move(p));
  };
  io.restart();
  asio::co_spawn(io, task(db, std::move(text), std::move(params)),
                 [&](std::exception_ptr e, Result<sql::Rows> r) {
                   if (e) {
                     out.emplace(Fail("change feed lookup failed"));
                   } else {
                     out.emplace(std::move(r));
                   }
                 });
  io.run();
  if (!out) return Fail("change feed lookup did not finish");
  return std::move(*out);
}

std::uint32_t defaultServerID() {
  // Every reader of a server's log needs an id of its own (a second reader with the same
  // id makes the server drop the first): a random one per process, clear of the small ids
  // operators give their servers.
  std::random_device rd;
  return 0x40000000u | (rd() & 0x00FFFFFFu);
}

}  // namespace

// The feed's own event loop for its lookups, shared with loadColumns at start-up.
namespace {
asio::io_context& lookupLoop() {
  thread_local asio::io_context io{1};
  return io;
}
}  // namespace

Feed::Feed(FeedOptions opts, std::shared_ptr<sql::DB> lookups, sql::DSN dsn)
    : opts_(std::move(opts)),
      lookups_(std::move(lookups)),
      dsn_(std::move(dsn)),
      mapper_(dsn_.database, opts_.prefix),
      categoryLookup_({prefixed(kCategoriesOf, opts_.prefix)}),
      combinationLookup_({prefixed(kProductOf, opts_.prefix)}) {}

Feed::~Feed() { Stop(); }

Result<std::unique_ptr<Feed>> Feed::Open(FeedOptions opts, std::shared_ptr<sql::DB> lookups,
                                         Error* why) {
  auto dsn = sql::ParseDSN(opts.dsn);
  if (!dsn) return Fail(Wrap("change feed", dsn.error()));
  if (opts.serverID == 0) opts.serverID = defaultServerID();
  std::unique_ptr<Feed> feed(new Feed(std::move(opts), std::move(lookups), std::move(*dsn)));
  if (auto cols = feed->loadColumns(); !cols) return Fail(Wrap("change feed", cols.error()));
  sql::BinlogOptions bo{.serverID = feed->opts_.serverID, .heartbeat = feed->opts_.heartbeat};
  auto reader = feed->opts_.binlog ? sql::BinlogReader::Open(feed->dsn_, bo, std::nullopt)
                                   : Fail("change feed: polling asked for");
  if (!reader && feed->opts_.poll.count() > 0 && feed->lookups_) {
    if (why) *why = reader.error();
    feed->polling_ = true;
    if (auto first = feed->pollOnce(); !first) return Fail(Wrap("change feed", first.error()));
    feed->polledAt_.store(feed->nextPolledAt_);
    return feed;
  }
  if (!reader) return Fail(Wrap("change feed", reader.error()));
  {
    const MutexLock lock(feed->mu_);
    feed->position_ = (*reader)->Position();
    feed->target_ = feed->position_;
  }
  feed->first_ = std::move(*reader);
  return feed;
}

Result<void> Feed::loadColumns() {
  if (!lookups_) return Result<void>{};
  sql::Params params{dsn_.database, static_cast<std::int64_t>(opts_.prefix.size()), opts_.prefix};
  auto rows = queryOn(lookupLoop(), *lookups_, std::string(kColumnsQuery), std::move(params));
  if (!rows) return Fail(Wrap("read the shop's columns", rows.error()));
  std::string current;
  std::vector<std::string> cols;
  auto flush = [&] {
    if (!current.empty()) mapper_.SetColumns(current.substr(opts_.prefix.size()), std::move(cols));
    cols.clear();
  };
  for (const auto& r : *rows) {
    std::string table = r.Text("t");
    if (table != current) {
      flush();
      current = std::move(table);
    }
    cols.push_back(r.Text("c"));
  }
  flush();
  return Result<void>{};
}

void Feed::Start() {
  if (thread_.joinable() || (!first_ && !polling_)) return;
  setLive(true);
  caughtUp();
  thread_ = std::thread([this] { polling_ ? poll() : run(); });
}

void Feed::Stop() {
  if (!thread_.joinable()) return;
  stopping_.store(true);
  {
    // Under the lock the thread takes to let go of its reader: it cannot be freed meanwhile.
    const MutexLock lock(mu_);
    wake_.NotifyAll();
    if (reading_) reading_->Interrupt();
  }
  thread_.join();
  setLive(false);
}

FeedStatus Feed::Read() const {
  FeedStatus st;
  st.polling = polling_;
  st.live = live_.load();
  st.connectionID = connectionID_.load();
  st.polledAt = polledAt_.load();
  const MutexLock lock(mu_);
  st.position = position_;
  st.lastError = lastError_;
  // Heartbeats come after a period of silence: up to two periods since the last one is
  // still caught up.
  const auto behind = Clock::now() - caughtUpAt_ - 2 * opts_.heartbeat;
  st.lagSeconds = behind.count() > 0 ? std::chrono::duration<double>(behind).count() : 0;
  return st;
}

void Feed::setLive(bool live) {
  if (live_.exchange(live) == live) return;
  for (const Target& t : targets_) t.setMaxAge(live ? opts_.liveMaxAge : t.ownMaxAge);
}

void Feed::caughtUp() {
  const auto now = Clock::now();
  {
    const MutexLock lock(mu_);
    caughtUpAt_ = now;
  }
  metrics::ChangeFeedState(live_.load() && !polling_, now, opts_.heartbeat);
}

bool Feed::pause(std::chrono::milliseconds d) {
  const auto until = Clock::now() + d;
  MutexLock lock(mu_);
  while (!stopping_.load()) {
    if (!wake_.WaitUntil(mu_, until)) break;
  }
  return stopping_.load();
}

void Feed::Apply(Batch batch) {
  // A combination names its product only through its own row.
  for (const std::int64_t pa : batch.combinations) {
    if (!lookups_) {
      batch.all = true;
      break;
    }
    auto rows = queryOn(lookupLoop(), *lookups_, combinationLookup_[0], sql::Params{pa});
    if (!rows) {
      batch.all = true;
      break;
    }
    for (const auto& r : *rows) batch.tags.insert(tags::Product(r.Int64("id_product")));
  }
  // A product whose listing place may have moved: every listing it is in.
  for (const std::int64_t p : batch.listed) {
    if (batch.all) break;
    if (!lookups_) {
      batch.all = true;
      break;
    }
    auto rows = queryOn(lookupLoop(), *lookups_, categoryLookup_[0], sql::Params{p});
    if (!rows) {
      batch.all = true;
      break;
    }
    for (const auto& r : *rows) batch.tags.insert(tags::Category(r.Int64("id_category")));
  }
  if (batch.all) {
    for (const Target& t : targets_) t.dropAll();
  } else if (!batch.tags.empty()) {
    const std::vector<cache::Tag> list(batch.tags.begin(), batch.tags.end());
    std::uint64_t dropped = 0;
    for (const Target& t : targets_) dropped += t.drop(list);
    if (dropped) metrics::ChangeFeedDropped(dropped);
  }
  if (!batch.tables.empty())
    for (const auto& s : subscribers_) s(batch.tables);
}

// The update time of every table with the prefix, and the server's clock, in one read.
constexpr std::string_view kUpdateTimes = R"(
SELECT TABLE_NAME AS t, COALESCE(UNIX_TIMESTAMP(UPDATE_TIME), 0) AS u, UNIX_TIMESTAMP() AS now
FROM information_schema.TABLES
WHERE TABLE_SCHEMA = ? AND LEFT(TABLE_NAME, ?) = ?)";

Result<std::set<std::string>> Feed::pollOnce() {
  sql::Params params{dsn_.database, static_cast<std::int64_t>(opts_.prefix.size()), opts_.prefix};
  auto rows = queryOn(lookupLoop(), *lookups_, std::string(kUpdateTimes), std::move(params));
  if (!rows) return Fail(Wrap("poll the shop's tables", rows.error()));
  std::set<std::string> changed;
  const std::int64_t before = polledAt_.load();
  std::int64_t now = before;
  for (const auto& r : *rows) {
    now = r.Int64("now");
    // Times are whole seconds: a change in the second of the previous poll may have come
    // after it, so that second counts again.
    if (before >= 0 && r.Int64("u") >= before)
      changed.insert(r.Text("t").substr(opts_.prefix.size()));
  }
  // Published by the caller once what changed is dropped.
  nextPolledAt_ = now;
  return changed;
}

void Feed::poll() {
  bool failed = false;
  while (!pause(opts_.poll)) {
    auto changed = pollOnce();
    if (!changed) {
      if (!failed) {
        log::Default().Error("change feed poll failed; rows keep their age bound until it succeeds",
                             {{"error", changed.error()}});
        const MutexLock lock(mu_);
        lastError_ = changed.error().Message();
      }
      failed = true;
      setLive(false);
      continue;
    }
    Batch batch;
    batch.tables = std::move(*changed);
    // Which rows changed is not known: a table the kept rows are read from drops them all.
    for (const auto& t : batch.tables) batch.all = batch.all || Mapper::Reads(t);
    if (failed) batch.all = true;  // what changed while polls failed is not known either
    failed = false;
    if (!batch.Empty()) Apply(std::move(batch));
    polledAt_.store(nextPolledAt_);
    setLive(true);
    caughtUp();
  }
}

void Feed::run() {
  std::unique_ptr<sql::BinlogReader> reader = std::move(first_);
  while (!stopping_.load()) {
    if (!reader) {
      reader = reconnect();
      if (!reader) continue;
    }
    follow(std::move(reader));
    reader.reset();
  }
}

void Feed::follow(std::unique_ptr<sql::BinlogReader> reader) {
  {
    const MutexLock lock(mu_);
    reading_ = reader.get();
  }
  connectionID_.store(reader->ConnectionID());
  if (stopping_.load()) reader->Interrupt();
  // Where the server's log ended when this connection started: once there, what was
  // missed is applied.
  sql::BinlogPosition target;
  {
    const MutexLock lock(mu_);
    target = target_;
  }
  Batch batch;
  while (!stopping_.load()) {
    auto ev = reader->Next();
    if (!ev) {
      {
        const MutexLock lock(mu_);
        lastError_ = ev.error().Message();
      }
      if (!stopping_.load()) {
        log::Default().Error("change feed disconnected; rows keep their age bound until it resumes",
                             {{"error", ev.error()}});
      }
      lost_ = Is(ev.error(), sql::ErrBinlogPositionLost());
      setLive(false);
      caughtUp();
      break;
    }
    if (auto* rows = std::get_if<sql::RowsEvent>(&ev->body)) {
      mapper_.Map(*rows, batch);
      continue;
    }
    if (std::holds_alternative<sql::UnreadableRows>(ev->body)) {
      batch.all = true;
      continue;
    }
    if (auto* st = std::get_if<sql::StatementEvent>(&ev->body)) {
      if (mapper_.MapStatement(*st, batch)) (void)loadColumns();
      // Within a transaction (a statement logged as text): its commit ends the batch.
      if (!batch.Empty() && !st->ddl) continue;
    }
    if (std::holds_alternative<sql::Heartbeat>(ev->body)) {
      setLive(true);
      caughtUp();
      continue;
    }
    // A commit (or a statement outside a transaction): the batch is final.
    if (!batch.Empty()) Apply(std::exchange(batch, Batch{}));
    {
      const MutexLock lock(mu_);
      position_ = reader->Position();
    }
    if (!(reader->Position() < target)) {
      setLive(true);
      caughtUp();
    }
  }
  {
    const MutexLock lock(mu_);
    reading_ = nullptr;
  }
  connectionID_.store(0);
}

std::unique_ptr<sql::BinlogReader> Feed::reconnect() {
  if (pause(opts_.retry)) return nullptr;
  sql::BinlogPosition from;
  {
    const MutexLock lock(mu_);
    from = position_;
  }
  const sql::BinlogOptions bo{.serverID = opts_.serverID, .heartbeat = opts_.heartbeat};
  // The log's end now: the feed is caught up once it gets there.
  auto end = sql::CurrentBinlogPosition(dsn_);
  if (!end) {
    const MutexLock lock(mu_);
    lastError_ = end.error().Message();
    return nullptr;
  }
  {
    const MutexLock lock(mu_);
    target_ = *end;
  }
  if (!lost_) {
    auto reader = sql::BinlogReader::Open(dsn_, bo, from);
    if (reader) {
      log::Default().Info("change feed resumed", {{"file", from.file}, {"position", from.offset}});
      return std::move(*reader);
    }
    lost_ = Is(reader.error(), sql::ErrBinlogPositionLost());
    if (!lost_) {
      const MutexLock lock(mu_);
      lastError_ = reader.error().Message();
      return nullptr;
    }
  }
  // The changes since are gone from the log: nothing kept can be trusted.
  auto fresh = sql::BinlogReader::Open(dsn_, bo, std::nullopt);
  if (!fresh) {
    const MutexLock lock(mu_);
    lastError_ = fresh.error().Message();
    return nullptr;
  }
  lost_ = false;
  for (const Target& t : targets_) t.dropAll();
  (void)loadColumns();
  log::Default().Error("change feed lost its position; dropped every kept row and page",
                       {{"file", from.file}, {"position", from.offset}});
  {
    const MutexLock lock(mu_);
    position_ = (*fresh)->Position();
  }
  return std::move(*fresh);
}

}  // namespace storefront::prestashop::changes
