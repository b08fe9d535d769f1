#include "cache/snapshots.hpp"

#include <algorithm>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace storefront::cache {

namespace asio = boost::asio;

struct Snapshots::Loop {
  asio::io_context io{1};
  CancelSource cancel;
  std::thread thread;
  // On the loop's thread only: the wait in progress, and a round asked for.
  CancelSource* wake = nullptr;
  bool asked = false;
};

Snapshots::Snapshots(Options opts)
    : opts_(std::move(opts)), clock_(opts_.clock ? *opts_.clock : clock::Real()) {}

Snapshots::~Snapshots() { Stop(); }

void Snapshots::Add(std::string name, Refresh refresh) {
  auto s = std::make_unique<Source>();
  s->name = std::move(name);
  s->refresh = std::move(refresh);
  s->loadedAt.store(clock_.Now().time_since_epoch().count(), std::memory_order_relaxed);
  sources_.push_back(std::move(s));
}

void Snapshots::Start() {
  MutexLock lock(loopMu_);
  if (loop_ || sources_.empty() || opts_.interval.count() <= 0) return;
  loop_ = std::make_unique<Loop>();
  asio::co_spawn(loop_->io, keepFresh(loop_->cancel.Context(), loop_.get()),
                 [](std::exception_ptr) {});
  loop_->thread = std::thread([l = loop_.get()] { l->io.run(); });
}

void Snapshots::Stop() {
  MutexLock lock(loopMu_);
  if (!loop_) return;
  // Cancelled and stopped on the loop's own thread, which owns its timers and the
  // statement in flight; what is left is destroyed with the loop below.
  asio::post(loop_->io, [l = loop_.get()] {
    l->cancel.Cancel();
    l->io.stop();
  });
  loop_->thread.join();
  loop_.reset();
}

void Snapshots::Trigger() {
  MutexLock lock(loopMu_);
  if (!loop_) return;
  asio::post(loop_->io, [l = loop_.get()] {
    l->asked = true;
    if (l->wake) l->wake->Cancel();
  });
}

Task<void> Snapshots::RefreshAll(const RequestContext& ctx) {
  for (auto& s : sources_) {
    if (ctx.Done()) co_return;
    // A reload may take at most one interval, so a hanging database cannot stall the
    // others' rounds for ever.
    const auto started = clock_.Now();
    auto r = co_await s->refresh(ctx.WithTimeout(opts_.interval));
    if (r) {
      s->loadedAt.store(started.time_since_epoch().count(), std::memory_order_relaxed);
    } else if (opts_.onFailure && !ctx.Cancelled()) {
      opts_.onFailure(s->name, r.error());
    }
  }
  reportRound();
}

void Snapshots::reportRound() const {
  if (!opts_.onRound || sources_.empty()) return;
  // A failed source keeps its earlier time, so it soon becomes the oldest.
  Clock::rep oldest = sources_.front()->loadedAt.load(std::memory_order_relaxed);
  for (const auto& s : sources_)
    oldest = std::min(oldest, s->loadedAt.load(std::memory_order_relaxed));
  opts_.onRound(Clock::time_point{Clock::duration{oldest}});
}

Task<void> Snapshots::keepFresh(RequestContext ctx, Loop* l) {
  reportRound();
  while (!ctx.Done()) {
    if (!l->asked) {
      // Each wait has its own cancel source: Stop cancels it through the loop's context,
      // Trigger cancels it alone to start a round now.
      CancelSource wake;
      auto stop = ctx.OnCancel([&wake] { wake.Cancel(); });
      l->wake = &wake;
      co_await clock_.SleepUntil(wake.Context(), clock_.Now() + opts_.interval);
      l->wake = nullptr;
    }
    l->asked = false;
    if (ctx.Done()) break;
    co_await RefreshAll(ctx);
  }
}

std::optional<Snapshots::Age> Snapshots::Oldest() const {
  std::optional<Age> out;
  const auto now = clock_.Now();
  for (const auto& s : sources_) {
    const Clock::time_point at{Clock::duration{s->loadedAt.load(std::memory_order_relaxed)}};
    if (!out || now - at > out->age) out = Age{s->name, now - at};
  }
  return out;
}

}  // namespace storefront::cache
