#pragma once
// Wiping plaintext that is not key material but still secret: JSON texts of
// entries, inflated buffers, password copies. Wipes the whole allocation, not
// only the used part.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tuq {

void wipe_bytes(void* data, std::size_t size);
void wipe(std::string& s);
void wipe(std::vector<std::uint8_t>& v);

// A std::string that is wiped when it goes away.
class WipingString {
 public:
  WipingString() = default;
  explicit WipingString(std::string s) : s_(std::move(s)) {}
  WipingString(const WipingString&) = delete;
  WipingString& operator=(const WipingString&) = delete;
  WipingString(WipingString&& o) noexcept : s_(std::move(o.s_)) { o.s_.clear(); }
  WipingString& operator=(WipingString&& o) noexcept {
    if (this != &o) {
      wipe(s_);
      s_ = std::move(o.s_);
      o.s_.clear();
    }
    return *this;
  }
  ~WipingString() { wipe(s_); }

  std::string& str() { return s_; }
  const std::string& str() const { return s_; }

 private:
  std::string s_;
};

// A byte vector that is wiped when it goes away.
class WipingBytes {
 public:
  WipingBytes() = default;
  explicit WipingBytes(std::vector<std::uint8_t> v) : v_(std::move(v)) {}
  WipingBytes(const WipingBytes&) = delete;
  WipingBytes& operator=(const WipingBytes&) = delete;
  WipingBytes(WipingBytes&& o) noexcept : v_(std::move(o.v_)) { o.v_.clear(); }
  WipingBytes& operator=(WipingBytes&& o) noexcept {
    if (this != &o) {
      wipe(v_);
      v_ = std::move(o.v_);
      o.v_.clear();
    }
    return *this;
  }
  ~WipingBytes() { wipe(v_); }

  std::vector<std::uint8_t>& bytes() { return v_; }
  const std::vector<std::uint8_t>& bytes() const { return v_; }

 private:
  std::vector<std::uint8_t> v_;
};

}  // namespace tuq
