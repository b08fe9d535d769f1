// A growable byte buffer with inlined appends: the writer's hot path appends many
// short pieces of markup, where std::string's out-of-line growth checks show.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace storefront::html {

class Buffer {
 public:
  explicit Buffer(std::size_t capacity)
      : data_(std::make_unique_for_overwrite<char[]>(capacity)), cap_(capacity) {}

  void Append(const char* p, std::size_t n) {
    if (n > cap_ - size_) grow(n);
    std::memcpy(data_.get() + size_, p, n);
    size_ += n;
  }
  void Append(std::string_view s) { Append(s.data(), s.size()); }
  void Push(char c) {
    if (size_ == cap_) grow(1);
    data_[size_++] = c;
  }

  std::string_view View() const { return {data_.get(), size_}; }
  std::size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  void Clear() { size_ = 0; }
  // Drops the first n bytes, keeping the rest at the front.
  void DropFront(std::size_t n) {
    std::memmove(data_.get(), data_.get() + n, size_ - n);
    size_ -= n;
  }

 private:
  // Rare: kept out of line so that the appends stay small enough to inline.
  [[gnu::noinline, gnu::cold]] void grow(std::size_t need) {
    std::size_t cap = cap_ * 2;
    while (cap - size_ < need) cap *= 2;
    auto bigger = std::make_unique_for_overwrite<char[]>(cap);
    std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    cap_ = cap;
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t cap_;
};

}  // namespace storefront::html
