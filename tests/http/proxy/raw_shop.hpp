// A stand-in shop on raw TCP for framing tests: it records every byte each connection
// carries and reads requests with a strict HTTP/1.1 parser of its own (CRLF only, no
// folded lines, one Content-Length or one "Transfer-Encoding: chunked"). Each complete
// request is answered with "<method> <target> <body length>" and kept as it was read;
// anything it cannot read strictly is recorded as malformed and the connection closes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace storefront::testing {

// Listens on a loopback port and turns what arrives into ShopRequest records that a test can
// inspect while connections are still running. One thread accepts, and each connection gets its
// own thread, which collects bytes, runs the strict parser over them until it needs more, then
// records and answers what it found. The raw bytes and the count of unread ones are kept beside
// the parsed requests, under the same mutex. The test thread sees copies only, and waits by
// polling.
struct ShopRequest {
  int conn = 0;  // connection number, from 1
  int seq = 0;   // position on its connection, from 0
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string framing;    // "length", "chunked" or "" (no body)
  std::string malformed;  // why the strict reading failed; "" for a good request
  bool complete = false;  // false: the connection ended inside the request

  // Names are compared without regard to case. Values come back in arrival order, one per field
  // line, and an absent name gives an empty vector. Checking the sizes first keeps std::equal from
  // reading past the end of the shorter name.
  std::vector<std::string> Header(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() &&
          std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          }))
        out.push_back(v);
    }
    return out;
  }
};

class RawShop {
 public:
  RawShop() {
    lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so the kernel picks a free one, and getsockname
    // reads back which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (lfd_ < 0 || ::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(lfd_, 64) != 0 || ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("raw shop: cannot listen");
    port_ = ntohs(a.sin_port);
    // Started last, when the socket is listening and the port is known.
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~RawShop() {
    // The order matters. The acceptor is joined first because it alone adds to threads_, and the
    // listening socket is closed only once nothing polls it any more. The loops wake from poll at
    // least every 20 ms, so they notice the flag soon.
    stop_ = true;
    acceptor_.join();
    for (auto& t : threads_) t.join();
    ::close(lfd_);
  }
  RawShop(const RawShop&) = delete;
  RawShop& operator=(const RawShop&) = delete;

  unsigned Port() const { return port_; }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Every request read so far (complete, malformed or cut short), in arrival order.
  std::vector<ShopRequest> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // The bytes connection `conn` has carried so far.
  std::string Bytes(int conn) const {
    std::lock_guard lock(mu_);
    const auto it = bytes_.find(conn);
    return it == bytes_.end() ? std::string() : it->second;
  }
  // Bytes connection `conn` carried after its last complete request.
  size_t Unread(int conn) const {
    std::lock_guard lock(mu_);
    const auto it = unread_.find(conn);
    return it == unread_.end() ? 0 : it->second;
  }
  // True from the accept until the connection's thread has finished. A number that was never
  // accepted also reads as not open, so WaitClosed returns true for it at once.
  bool Open(int conn) const {
    std::lock_guard lock(mu_);
    return open_.contains(conn);
  }
  // Waits until at least n requests are recorded.
  bool WaitRequests(size_t n, std::chrono::milliseconds within = std::chrono::seconds(5)) const {
    // Malformed and cut-short requests count towards n as well. On timeout the result is false,
    // not an exception.
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
      if (Requests().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  bool WaitClosed(int conn, std::chrono::milliseconds within = std::chrono::seconds(5)) const {
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
      if (!Open(conn)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  // One strict reading step over the unread bytes of a connection.
  enum class Step { kRequest, kMore, kBad };

  static bool TokenChar(unsigned char c) {
    return c > 0x20 && c < 0x7f &&
           std::string_view("\"(),/:;<=>?@[\\]{}").find(c) == std::string_view::npos;
  }
  // At most 18 digits, so the value stays below 10^18 and neither std::stoull nor the later
  // addition to a position can overflow. Signs, blanks and an empty string are refused.
  static bool Digits(std::string_view s) {
    return !s.empty() && s.size() <= 18 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  static std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }

  // Reads one request from buf[pos...]; on kRequest pos moves past it.
  static Step Read(const std::string& buf, size_t& pos, ShopRequest& r) {
    // Parsing starts at the head again on each call. With kMore, pos stays where it was, and the
    // caller tries again with a longer buffer and a fresh ShopRequest.
    const size_t end = buf.find("\r\n\r\n", pos);
    const std::string_view all(buf);
    // A bare CR or LF anywhere in the head is refused as soon as it is seen.
    const std::string_view head =
        all.substr(pos, end == std::string::npos ? std::string::npos : end + 2 - pos);
    for (size_t i = 0; i < head.size(); ++i) {
      const bool bareLF = head[i] == '\n' && (i == 0 || head[i - 1] != '\r');
      // A CR that is the last byte so far is not refused yet, since its LF may come with the next
      // read.
      const bool bareCR = head[i] == '\r' && i + 1 < head.size() && head[i + 1] != '\n';
      if (bareLF || bareCR) return r.malformed = "bare CR or LF in the head", Step::kBad;
    }
    if (end == std::string::npos) return Step::kMore;
    std::vector<std::string_view> lines;
    // The head was cut to include its last CRLF, so find succeeds for each line and the loop ends
    // exactly when the view is empty. There is at least one line, even if it is blank.
    for (std::string_view h = head; !h.empty();) {
      const size_t nl = h.find("\r\n");
      lines.push_back(h.substr(0, nl));
      h.remove_prefix(nl + 2);
    }
    // Request line: method SP target SP version.
    const std::string_view rl = lines[0];
    // If there is no first space, s1 + 1 wraps to 0 and the second search is harmless; the check
    // below then refuses the line.
    const size_t s1 = rl.find(' '), s2 = rl.find(' ', s1 + 1);
    if (s1 == std::string_view::npos || s2 == std::string_view::npos ||
        rl.find(' ', s2 + 1) != std::string_view::npos)
      return r.malformed = "request line", Step::kBad;
    r.method = rl.substr(0, s1);
    r.target = rl.substr(s1 + 1, s2 - s1 - 1);
    r.version = rl.substr(s2 + 1);
    if (r.method.empty() || !std::all_of(r.method.begin(), r.method.end(), [](char c) {
          return TokenChar(static_cast<unsigned char>(c));
        }))
      return r.malformed = "method", Step::kBad;
    if (r.target.empty() || r.version != "HTTP/1.1")
      return r.malformed = "target or version", Step::kBad;
    for (const unsigned char c : r.target) {
      if (c <= 0x20 || c == 0x7f) return r.malformed = "target", Step::kBad;
    }
    int te = 0, cl = 0;
    std::string teValue, clValue;
    for (size_t i = 1; i < lines.size(); ++i) {
      const std::string_view l = lines[i];
      if (l.empty() || l.front() == ' ' || l.front() == '\t')
        return r.malformed = "folded or empty field line", Step::kBad;
      const size_t colon = l.find(':');
      if (colon == 0 || colon == std::string_view::npos)
        return r.malformed = "field line", Step::kBad;
      const std::string_view name = l.substr(0, colon);
      // A blank is not a token character, so "Host : a" is refused here.
      for (const unsigned char c : name) {
        if (!TokenChar(c)) return r.malformed = "field name", Step::kBad;
      }
      std::string_view value = l.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      for (const unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return r.malformed = "field value", Step::kBad;
      }
      const std::string lname = Lower(name);
      // Repeats are counted and not merged. Two Content-Length fields are refused further down
      // even when their values agree, and so is either field next to the other.
      if (lname == "transfer-encoding") ++te, teValue = value;
      if (lname == "content-length") ++cl, clValue = value;
      r.headers.emplace_back(std::string(name), std::string(value));
    }
    size_t p = end + 4;
    if (te > 0) {
      if (te != 1 || cl != 0 || Lower(teValue) != "chunked")
        return r.malformed = "framing", Step::kBad;
      r.framing = "chunked";
      std::string body;
      for (;;) {
        const size_t nl = buf.find("\r\n", p);
        if (nl == std::string::npos) return Step::kMore;
        std::string_view size = all.substr(p, nl - p);
        // Drops a chunk extension: "5;x=1" is read as size 5.
        size = size.substr(0, size.find(';'));
        std::uint64_t n = 0;
        // Fifteen hex digits are at most 60 bits, so n cannot overflow and p + n + 2 cannot wrap.
        // As an example of the loop below, "1a" becomes 1 * 16 + 10 = 26.
        if (size.empty() || size.size() > 15) return r.malformed = "chunk size", Step::kBad;
        for (const char c : size) {
          const int d = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
          if (d < 0) return r.malformed = "chunk size", Step::kBad;
          n = n * 16 + static_cast<std::uint64_t>(d);
        }
        p = nl + 2;
        if (n == 0) {
          // Trailer fields, then the final CRLF.
          for (;;) {
            // Trailer lines are skipped and not stored. A line end found right at p is the blank
            // line that closes the message.
            const size_t tl = buf.find("\r\n", p);
            if (tl == std::string::npos) return Step::kMore;
            const bool last = tl == p;
            p = tl + 2;
            if (last) break;
          }
          break;
        }
        // Waits for the data and its CRLF together, so the chunk end is checked only when both
        // bytes are there.
        if (buf.size() < p + n + 2) return Step::kMore;
        body.append(buf, p, n);
        if (all.substr(p + n, 2) != "\r\n") return r.malformed = "chunk end", Step::kBad;
        p += n + 2;
      }
      r.body = std::move(body);
    } else if (cl > 0) {
      if (cl != 1 || !Digits(clValue)) return r.malformed = "framing", Step::kBad;
      r.framing = "length";
      const size_t n = std::stoull(clValue);
      if (buf.size() < p + n) return Step::kMore;
      r.body = buf.substr(p, n);
      p += n;
    }
    // The only place where pos moves, so a request is consumed whole or not at all. With neither
    // framing field, p is still just behind the head and the body stays empty.
    pos = p;
    r.complete = true;
    return Step::kRequest;
  }

  void AcceptLoop() {
    int next = 0;
    while (!stop_) {
      pollfd pf{lfd_, POLLIN, 0};
      if (::poll(&pf, 1, 20) <= 0) continue;
      const int fd = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int id = ++next;
      {
        // Registered before the thread starts, so its closing erase cannot come before this
        // insert.
        std::lock_guard lock(mu_);
        open_.insert(id);
        bytes_[id];
      }
      threads_.emplace_back([this, fd, id] { Serve(fd, id); });
    }
  }

  void Record(ShopRequest r) {
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(r));
  }

  void Serve(int fd, int id) {
    std::string buf;
    size_t pos = 0;
    int seq = 0;
    bool closing = false;
    while (!stop_ && !closing) {
      pollfd pf{fd, POLLIN, 0};
      const int ready = ::poll(&pf, 1, 20);
      if (ready == 0) continue;
      char tmp[65536];
      const ssize_t n = ready < 0 ? -1 : ::recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) break;
      buf.append(tmp, static_cast<size_t>(n));
      {
        // Stored before parsing, so Bytes() also covers input that the parser refuses.
        std::lock_guard lock(mu_);
        bytes_[id].append(tmp, static_cast<size_t>(n));
      }
      // One read may bring several requests, or only part of one. The loop answers whatever is
      // complete and leaves the rest in buf.
      for (;;) {
        ShopRequest r;
        r.conn = id;
        r.seq = seq;
        const Step s = Read(buf, pos, r);
        {
          std::lock_guard lock(mu_);
          // After a malformed request pos has not moved, so its bytes count as unread.
          unread_[id] = buf.size() - pos;
        }
        if (s == Step::kMore) break;
        if (s == Step::kBad) {
          Record(std::move(r));
          const std::string_view bad =
              "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
          (void)::send(fd, bad.data(), bad.size(), MSG_NOSIGNAL);
          closing = true;
          break;
        }
        ++seq;
        // The answer text is built before r is moved into the record below.
        const std::string body = r.method + " " + r.target + " " + std::to_string(r.body.size());
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                             std::to_string(body.size()) +
                             "\r\nX-Shop-Conn: " + std::to_string(id) + "\r\n\r\n";
        // HEAD gets the Content-Length of the text but not the text itself.
        if (r.method != "HEAD") answer += body;
        // Recorded before the answer is sent, so a client that has its answer will find the
        // request in Requests().
        Record(std::move(r));
        (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
    }
    // A malformed request was recorded already and sets closing, which keeps it from being added
    // twice. For a cut-short one, the second call to Read fills in what can be known: nothing but
    // the connection and position if the head is incomplete, or the head fields with an empty body
    // if the body is.
    if (!closing && pos < buf.size()) {
      // The connection ended inside a request: keep what arrived of it.
      ShopRequest r;
      r.conn = id;
      r.seq = seq;
      size_t p = pos;
      (void)Read(buf, p, r);
      r.complete = false;
      Record(std::move(r));
    }
    ::close(fd);
    // Done last, so once WaitClosed succeeds for this connection, its final record is in place and
    // the socket is closed.
    std::lock_guard lock(mu_);
    open_.erase(id);
  }

  int lfd_ = -1;
  unsigned port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> threads_;  // touched by the acceptor, joined after it
  // Guards the four containers below; mutable so that the const readers can lock it. Entries in
  // bytes_ and unread_ outlive their connection, and only open_ shrinks.
  mutable std::mutex mu_;
  std::vector<ShopRequest> requests_;
  std::map<int, std::string> bytes_;
  std::map<int, size_t> unread_;
  std::set<int> open_;
};

}  // namespace storefront::testing
