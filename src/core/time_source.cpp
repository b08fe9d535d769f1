#include "core/time_source.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace storefront::clock {

namespace asio = boost::asio;

namespace {

class RealSource final : public Source {
 public:
  Steady::time_point Now() const override { return Steady::now(); }
  Wall::time_point WallNow() const override { return Wall::now(); }
  Task<void> SleepUntil(const RequestContext& ctx, Steady::time_point at) const override {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_at(at);
    auto stop = ctx.OnCancel([&timer] { timer.cancel(); });
    co_await timer.async_wait(kAsTuple);
  }
};

}  // namespace

const Source& Real() {
  static const RealSource real;
  return real;
}

// One suspended SleepUntil: woken by cancelling its timer on its own executor.
struct Manual::Sleeper {
  Steady::time_point at;
  asio::any_io_executor executor;
  std::shared_ptr<asio::steady_timer> timer;
  void Wake() const {
    asio::post(executor, [t = timer] { t->cancel(); });
  }
};

Manual::Manual() : now_(Steady::now()), wallNow_(Wall::now()) {}

Manual::~Manual() = default;

Source::Steady::time_point Manual::Now() const {
  MutexLock lock(mu_);
  return now_;
}

Source::Wall::time_point Manual::WallNow() const {
  MutexLock lock(mu_);
  return wallNow_;
}

Task<void> Manual::SleepUntil(const RequestContext& ctx, Steady::time_point at) const {
  const auto executor = co_await asio::this_coro::executor;
  auto sleeper = std::make_shared<Sleeper>(Sleeper{
      at, executor, std::make_shared<asio::steady_timer>(executor, Steady::time_point::max())});
  {
    MutexLock lock(mu_);
    if (now_ >= at || ctx.Cancelled()) co_return;
    sleepers_.push_back(sleeper);
  }
  // Taken off the list however the wait ends (woken, cancelled, or its loop destroyed).
  struct Leave {
    const Manual* clock;
    const Sleeper* s;
    ~Leave() {
      MutexLock lock(clock->mu_);
      std::erase_if(clock->sleepers_, [this](const auto& p) { return p.get() == s; });
    }
  } leave{this, sleeper.get()};
  auto stop = ctx.OnCancel([s = sleeper] { s->Wake(); });
  co_await sleeper->timer->async_wait(kAsTuple);
}

void Manual::Advance(Steady::duration by) {
  MutexLock lock(mu_);
  now_ += by;
  wallNow_ += std::chrono::duration_cast<Wall::duration>(by);
  for (const auto& s : sleepers_) {
    if (s->at <= now_) s->Wake();
  }
}

std::size_t Manual::Sleepers() const {
  MutexLock lock(mu_);
  return sleepers_.size();
}

}  // namespace storefront::clock
