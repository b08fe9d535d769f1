/*
 * Stores metrics as striped atomic cells and renders them as text. A thread updates only the cells
 * of its own stripe, without a lock; Value() and Read() add the stripes up when a scrape asks. The
 * registry keeps one Entry per family, pairing each series with its label text by index, and
 * Expose walks the entries in the order they were added. The mutex covers the list of entries and
 * their data, not the cells, so updates go on during a scrape.
 */
#include "metrics/registry.hpp"

#include <bit>
#include <variant>

#include <fmt/format.h>

namespace storefront::metrics {

namespace detail {
// Threads get stripes in turn on their first update and keep them: with 16 stripes the 17th thread
// shares stripe 0 with the first. Sharing costs speed only, since the cells are updated
// atomically.
size_t Stripe() {
  static std::atomic<size_t> next{0};
  thread_local const size_t mine = next.fetch_add(1, std::memory_order_relaxed) % kStripes;
  return mine;
}
}  // namespace detail

namespace {

using detail::kStripes;
using detail::Line;

// make_unique value-initialises the array, so the cells start at zero.
std::unique_ptr<Line[]> Lines(size_t n) { return std::make_unique<Line[]>(n); }

// Counters and gauges use just the first word of each line; the rest keeps stripes on separate
// cache lines. The stripes are read one after another, so updates made meanwhile may or may not be
// included.
std::uint64_t SumFirst(const Line* cells) {
  std::uint64_t total = 0;
  for (size_t i = 0; i < kStripes; ++i) total += cells[i].w[0].load(std::memory_order_relaxed);
  return total;
}

// Label values escape the backslash, the double quote and the line feed; help texts
// the backslash and the line feed.
void AppendEscaped(std::string& out, std::string_view s, bool quote) {
  // A single pass over the input, so the backslashes added here are not escaped again.
  for (char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out.push_back(c);
    }
  }
}

// The infinities and NaN are spelled out because fmt would write "inf" and "nan", not the
// spellings of the exposition format. NaN is the one value that differs from itself.
void AppendNumber(std::string& out, double v) {
  if (v == std::numeric_limits<double>::infinity()) {
    out += "+Inf";
  } else if (v == -std::numeric_limits<double>::infinity()) {
    out += "-Inf";
  } else if (v != v) {
    out += "NaN";
  } else {
    fmt::format_to(std::back_inserter(out), "{}", v);
  }
}

}  // namespace

Counter::Counter() : cells_(Lines(kStripes)) {}
std::uint64_t Counter::Value() const { return SumFirst(cells_.get()); }

Gauge::Gauge() : cells_(Lines(kStripes)) {}
// For example, Add(1) on one stripe and Sub(1) on another leave 1 and 2^64 - 1, which wrap to 0
// when summed. A single stripe may thus be negative while the gauge is not.
std::int64_t Gauge::Value() const {
  // Deltas wrap as unsigned numbers; their sum read as signed is the value.
  return static_cast<std::int64_t>(SumFirst(cells_.get()));
}

// A stripe needs a cell per bound, one for +Inf and one for the sum, rounded up to whole lines of
// 8: 14 bounds need 16 cells, (14 + 2 + 7) / 8 = 2 lines. The bounds are copied, so the caller's
// need not outlive the call. The initialisers depend on each other in the order the members are
// declared.
Histogram::Histogram(std::span<const double> bounds)
    : bounds_(bounds.begin(), bounds.end()),
      perStripe_((bounds_.size() + 2 + 7) / 8),
      cells_(Lines(kStripes * perStripe_)) {}

void Histogram::Observe(double v) {
  // Finds the first bound not below v, so a value equal to a bound falls in that bound's bucket,
  // as "le" demands. With bounds 1, 2.5 and 5, 2.5 gives index 1 and 7 gives index 3, the +Inf
  // cell.
  size_t b = 0;
  while (b < bounds_.size() && v > bounds_[b]) ++b;
  Line* stripe = &cells_[detail::Stripe() * perStripe_];
  stripe[b / 8].w[b % 8].fetch_add(1, std::memory_order_relaxed);
  // The sum as a double in its cell: only this stripe's threads add to it.
  const size_t s = bounds_.size() + 1;
  std::atomic<std::uint64_t>& sum = stripe[s / 8].w[s % 8];
  std::uint64_t old = sum.load(std::memory_order_relaxed);
  // The cell holds the bits of a double, which an integer fetch_add would garble. When another
  // thread gets in first, the failed exchange reloads old and the addition is redone on the new
  // value. The zeroed cell starts as 0.0.
  while (!sum.compare_exchange_weak(old,
                                    std::bit_cast<std::uint64_t>(std::bit_cast<double>(old) + v),
                                    std::memory_order_relaxed)) {
  }
}

Histogram::Snapshot Histogram::Read() const {
  Snapshot out;
  // n is both the number of buckets, +Inf included, and the index of the sum's cell, which follows
  // them; Observe must use the same layout.
  const size_t n = bounds_.size() + 1;
  out.cumulative.assign(n, 0);
  for (size_t st = 0; st < kStripes; ++st) {
    const Line* stripe = &cells_[st * perStripe_];
    for (size_t b = 0; b < n; ++b)
      out.cumulative[b] += stripe[b / 8].w[b % 8].load(std::memory_order_relaxed);
    out.sum += std::bit_cast<double>(stripe[n / 8].w[n % 8].load(std::memory_order_relaxed));
  }
  // The cells count each observation in one bucket only; the running total makes them cumulative,
  // so 2, 0, 3 becomes 2, 2, 5 and the last is the count.
  for (size_t b = 1; b < n; ++b) out.cumulative[b] += out.cumulative[b - 1];
  return out;
}

std::vector<LabelValues> Combinations(const std::vector<std::vector<std::string>>& values) {
  // Starts with one empty prefix, so no labels at all still give one series, while a label without
  // values gives none. {a, b} and {x, y} give ax, ay, bx, by: the pair (i, j) is at i * 2 + j.
  std::vector<LabelValues> out{{}};
  for (const auto& choices : values) {
    std::vector<LabelValues> next;
    next.reserve(out.size() * choices.size());
    for (const LabelValues& prefix : out) {
      for (const std::string& v : choices) {
        next.push_back(prefix);
        next.back().push_back(v);
      }
    }
    out = std::move(next);
  }
  return out;
}

// data holds monostate from the moment Add lists the entry until the calling method fills it in; a
// scrape in between writes the HELP and TYPE lines without samples. type is a view, so it must
// refer to text that outlives the entry, as the string literals passed here do.
struct Registry::Entry {
  std::string name, help;
  std::string_view type;
  // Per series: `a="x",b="y"` (without braces, so a histogram can add "le").
  std::vector<std::string> labelTexts;
  std::variant<std::monostate, Family<Counter>, Family<Gauge>, Family<Histogram>,
               std::function<double()>>
      data;
};

// Defined here, where Entry is complete, because destroying the unique_ptrs in entries_ needs the
// whole type.
Registry::Registry() = default;
Registry::~Registry() = default;

// Builds the label texts before taking the lock, one per series and in the same order, for example
// kind="product",code="2xx". The returned reference survives later additions, which move only the
// pointers in entries_.
Registry::Entry& Registry::Add(std::string name, std::string help, std::string_view type,
                               std::vector<std::string> labels, std::vector<LabelValues> series) {
  auto e = std::make_unique<Entry>();
  e->name = std::move(name);
  e->help = std::move(help);
  e->type = type;
  for (const LabelValues& values : series) {
    std::string text;
    for (size_t i = 0; i < labels.size() && i < values.size(); ++i) {
      if (i > 0) text.push_back(',');
      text += labels[i];
      text += "=\"";
      AppendEscaped(text, values[i], true);
      text.push_back('"');
    }
    e->labelTexts.push_back(std::move(text));
  }
  std::lock_guard lock(mu_);
  entries_.push_back(std::move(e));
  return *entries_.back();
}

// The metrics are created before series is moved into Add, which would leave its size unspecified.
// Add takes mu_ itself and the mutex is not recursive, so the lock is taken here only after it
// returns. The reference returned points into the entry's variant, so data must not be assigned
// again.
Family<Counter>& Registry::AddCounter(std::string name, std::string help,
                                      std::vector<std::string> labels,
                                      std::vector<LabelValues> series) {
  Family<Counter> f;
  for (size_t i = 0; i < series.size(); ++i) f.series_.push_back(std::make_unique<Counter>());
  Entry& e = Add(std::move(name), std::move(help), "counter", std::move(labels), std::move(series));
  std::lock_guard lock(mu_);
  return e.data.emplace<Family<Counter>>(std::move(f));
}

Family<Gauge>& Registry::AddGauge(std::string name, std::string help,
                                  std::vector<std::string> labels,
                                  std::vector<LabelValues> series) {
  Family<Gauge> f;
  for (size_t i = 0; i < series.size(); ++i) f.series_.push_back(std::make_unique<Gauge>());
  Entry& e = Add(std::move(name), std::move(help), "gauge", std::move(labels), std::move(series));
  std::lock_guard lock(mu_);
  return e.data.emplace<Family<Gauge>>(std::move(f));
}

Family<Histogram>& Registry::AddHistogram(std::string name, std::string help,
                                          std::vector<double> bounds,
                                          std::vector<std::string> labels,
                                          std::vector<LabelValues> series) {
  Family<Histogram> f;
  for (size_t i = 0; i < series.size(); ++i)
    f.series_.push_back(std::make_unique<Histogram>(bounds));
  Entry& e =
      Add(std::move(name), std::move(help), "histogram", std::move(labels), std::move(series));
  std::lock_guard lock(mu_);
  return e.data.emplace<Family<Histogram>>(std::move(f));
}

// The one empty label set matches a single sample without labels. read is called by Expose with
// mu_ held, so it must not call back into the same registry.
void Registry::AddCounterFunc(std::string name, std::string help, std::function<double()> read) {
  Entry& e = Add(std::move(name), std::move(help), "counter", {}, {{}});
  std::lock_guard lock(mu_);
  e.data = std::move(read);
}

void Registry::AddGaugeFunc(std::string name, std::string help, std::function<double()> read) {
  Entry& e = Add(std::move(name), std::move(help), "gauge", {}, {{}});
  std::lock_guard lock(mu_);
  e.data = std::move(read);
}

namespace {

// Writes one line, such as x_bucket{kind="static",le="0.005"} 3; the braces are left out when
// there is neither a label nor an extra.
void AppendSample(std::string& out, std::string_view name, std::string_view suffix,
                  std::string_view labels, std::string_view extra, double value) {
  out += name;
  out += suffix;
  if (!labels.empty() || !extra.empty()) {
    out.push_back('{');
    out += labels;
    if (!labels.empty() && !extra.empty()) out.push_back(',');
    out += extra;
    out.push_back('}');
  }
  out.push_back(' ');
  AppendNumber(out, value);
  out.push_back('\n');
}

}  // namespace

std::string Registry::Expose() const {
  std::string out;
  // Held for the whole rendering, so adding a family waits for a scrape to finish.
  std::lock_guard lock(mu_);
  for (const auto& e : entries_) {
    out += "# HELP ";
    out += e->name;
    out.push_back(' ');
    AppendEscaped(out, e->help, false);
    out += "\n# TYPE ";
    out += e->name;
    out.push_back(' ');
    out += e->type;
    out.push_back('\n');
    std::visit(
        [&](const auto& d) {
          using T = std::decay_t<decltype(d)>;
          if constexpr (std::is_same_v<T, std::function<double()>>) {
            AppendSample(out, e->name, "", "", "", d ? d() : 0);
          } else if constexpr (std::is_same_v<T, Family<Histogram>>) {
            std::string le;
            for (size_t i = 0; i < d.Size(); ++i) {
              const Histogram& h = d.At(i);
              // One snapshot feeds the buckets, the sum and the count, so _count equals the +Inf
              // bucket even while observations go on.
              const Histogram::Snapshot snap = h.Read();
              const std::string_view labels = e->labelTexts[i];
              for (size_t b = 0; b < snap.cumulative.size(); ++b) {
                le = "le=\"";
                // cumulative has one element more than Bounds(), and that last one is the +Inf
                // bucket.
                AppendNumber(le, b < h.Bounds().size() ? h.Bounds()[b]
                                                       : std::numeric_limits<double>::infinity());
                le.push_back('"');
                AppendSample(out, e->name, "_bucket", labels, le,
                             static_cast<double>(snap.cumulative[b]));
              }
              AppendSample(out, e->name, "_sum", labels, "", snap.sum);
              AppendSample(out, e->name, "_count", labels, "",
                           static_cast<double>(snap.cumulative.back()));
            }
          } else if constexpr (!std::is_same_v<T, std::monostate>) {
            for (size_t i = 0; i < d.Size(); ++i) {
              AppendSample(out, e->name, "", e->labelTexts[i], "",
                           static_cast<double>(d.At(i).Value()));
            }
          }
        },
        e->data);
  }
  return out;
}

}  // namespace storefront::metrics
