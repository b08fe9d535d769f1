#include "core/request_context.hpp"

#include <algorithm>
#include <utility>

namespace storefront {

struct CancelRegistration::State {
  bool cancelled = false;
  std::uint64_t nextID = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  RequestContext::StaleUse stale;
};

const Error& ErrCanceled() {
  static const Error e("context canceled");
  return e;
}

const Error& ErrDeadlineExceeded() {
  static const Error e("context deadline exceeded");
  return e;
}

CancelRegistration::CancelRegistration(CancelRegistration&& o) noexcept
    : state_(std::move(o.state_)), id_(std::exchange(o.id_, 0)) {}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& o) noexcept {
  if (this != &o) {
    // Takes over the current registration so that its destructor unregisters it at the end of this
    // block.
    CancelRegistration old(std::move(*this));
    state_ = std::move(o.state_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

CancelRegistration::~CancelRegistration() {
  if (!state_ || id_ == 0) return;
  auto& cbs = state_->callbacks;
  std::erase_if(cbs, [this](const auto& p) { return p.first == id_; });
}

RequestContext RequestContext::Background() { return RequestContext(nullptr); }

bool RequestContext::Cancelled() const { return state_ && state_->cancelled; }

bool RequestContext::Done() const { return Err().has_value(); }

std::optional<Error> RequestContext::Err() const {
  // Cancellation is reported even when the deadline has passed too.
  if (Cancelled()) return ErrCanceled();
  if (deadline_ && Clock::now() >= *deadline_) return ErrDeadlineExceeded();
  return std::nullopt;
}

RequestContext RequestContext::WithDeadline(Clock::time_point at) const {
  RequestContext c = *this;
  if (!c.deadline_ || at < *c.deadline_) c.deadline_ = at;
  return c;
}

CancelRegistration RequestContext::OnCancel(std::function<void()> fn) const {
  if (!state_) return {};
  if (state_->cancelled) {
    fn();
    return {};
  }
  // Ids start at 1 because 0 marks a registration that holds nothing.
  const std::uint64_t id = state_->nextID++;
  state_->callbacks.emplace_back(id, std::move(fn));
  return CancelRegistration(state_, id);
}

void RequestContext::NoteStale(Clock::duration age) const {
  if (!state_) return;
  ++state_->stale.rows;
  state_->stale.oldest = std::max(state_->stale.oldest, age);
}

RequestContext::StaleUse RequestContext::Stale() const {
  return state_ ? state_->stale : StaleUse{};
}

CancelSource::CancelSource() : state_(std::make_shared<CancelRegistration::State>()) {}

RequestContext CancelSource::Context() const { return RequestContext(state_); }

void CancelSource::Cancel() {
  if (state_->cancelled) return;
  // Set before the callbacks run, so an OnCancel call made inside one runs its function at once
  // instead of joining the list.
  state_->cancelled = true;
  // Callbacks may unregister themselves; run a snapshot.
  auto cbs = std::move(state_->callbacks);
  state_->callbacks.clear();
  for (auto& [id, fn] : cbs) fn();
}

}  // namespace storefront
