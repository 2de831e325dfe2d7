// Errors as values: every operation that can fail returns Result<T>.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace brume {

// A sentinel is an error identity that callers test for (not found, cancelled, ...).
// Identity is the object's address, so two sentinels with the same text differ.
struct Sentinel {
  const char* text;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, const Sentinel* sentinel = nullptr)
      : message_(std::move(message)), sentinel_(sentinel) {}
  // The sentinel's own text as the message.
  Error(const Sentinel& sentinel) : message_(sentinel.text), sentinel_(&sentinel) {}  // NOLINT

  const std::string& Message() const { return message_; }
  const char* what() const { return message_.c_str(); }
  const Sentinel* GetSentinel() const { return sentinel_; }

  // True when this error is, or wraps, the sentinel.
  bool Is(const Sentinel& sentinel) const { return sentinel_ == &sentinel; }

  // "context: message", keeping the sentinel testable through the wrap.
  Error Wrap(std::string_view context) const { return Error(fmt::format("{}: {}", context, message_), sentinel_); }

  // A new message that keeps this error's sentinel.
  Error WithMessage(std::string message) const { return Error(std::move(message), sentinel_); }

 private:
  std::string message_;
  const Sentinel* sentinel_ = nullptr;
};

// [[nodiscard]] so that a dropped failure is a compile error; where ignoring is right the
// caller says so with a (void) cast and a reason.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;  // NOLINT(modernize-use-equals-default): reported on std::expected's own constructor
  Result() = default;
  Result(const Base& other) : Base(other) {}        // NOLINT
  Result(Base&& other) : Base(std::move(other)) {}  // NOLINT
};

inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> Fail(const Sentinel& sentinel) { return std::unexpected<Error>(Error(sentinel)); }
inline std::unexpected<Error> Fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }
inline std::unexpected<Error> Fail(const char* message) { return std::unexpected<Error>(Error(message)); }

template <class... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(format, std::forward<Args>(args)...)));
}

// Wraps a failed result's error with a context prefix.
inline std::unexpected<Error> Wrap(const Error& error, std::string_view context) {
  return std::unexpected<Error>(error.Wrap(context));
}

// Sentinels shared by every package.
inline const Sentinel kCancelled{"context canceled"};
inline const Sentinel kDeadlineExceeded{"context deadline exceeded"};

}  // namespace brume

// Propagation helpers (GNU statement expressions; GCC and clang).
// BRUME_TRY(expr): the value of a Result, or returns its error from the enclosing function.
#define BRUME_TRY(expr)                                                                 \
  ({                                                                                    \
    auto&& brume_try_result_ = (expr);                                                  \
    if (!brume_try_result_) return ::brume::Fail(std::move(brume_try_result_).error()); \
    std::move(brume_try_result_).value();                                               \
  })

// BRUME_TRY_CTX(expr, "context"): the same, wrapping the error with a context prefix.
#define BRUME_TRY_CTX(expr, context)                                                  \
  ({                                                                                  \
    auto&& brume_try_result_ = (expr);                                                \
    if (!brume_try_result_) return ::brume::Wrap(brume_try_result_.error(), context); \
    std::move(brume_try_result_).value();                                             \
  })

// BRUME_CHECK(expr) / BRUME_CHECK_CTX(expr, "context"): for Result<void>.
#define BRUME_CHECK(expr)                                                                   \
  do {                                                                                      \
    auto&& brume_check_result_ = (expr);                                                    \
    if (!brume_check_result_) return ::brume::Fail(std::move(brume_check_result_).error()); \
  } while (0)

#define BRUME_CHECK_CTX(expr, context)                                                    \
  do {                                                                                    \
    auto&& brume_check_result_ = (expr);                                                  \
    if (!brume_check_result_) return ::brume::Wrap(brume_check_result_.error(), context); \
  } while (0)
