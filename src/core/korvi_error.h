#pragma once
// The one exception family of Korvi: every failure carries its English message.

#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

class EKorviError : public std::runtime_error {
 public:
  explicit EKorviError(const std::string &message) : std::runtime_error(message) {}
};

// A text that does not parse as a number ("'x' is not a valid integer value").
class EConvertError : public EKorviError {
 public:
  using EKorviError::EKorviError;
};

// Floating-point faults do not trap in C++; where the system must report them, it
// checks and throws these with the platform's own wording.
class EMathError : public EKorviError {
 public:
  using EKorviError::EKorviError;
};

inline constexpr const char *KInvalidOpMessage = "Invalid floating point operation";
inline constexpr const char *KZeroDivideMessage = "Floating point division by zero";

[[noreturn]] inline void RaiseInvalidOp() { throw EMathError(KInvalidOpMessage); }
[[noreturn]] inline void RaiseZeroDivide() { throw EMathError(KZeroDivideMessage); }

// A memory shortage told in plain English ("Not enough memory for a 11200 x 8400
// canvas"); still a std::bad_alloc to whoever catches that.
class ENotEnoughMemory : public std::bad_alloc {
 public:
  explicit ENotEnoughMemory(const std::string &message)
      : FMessage(std::make_shared<const std::string>(message)) {}
  const char *what() const noexcept override { return FMessage->c_str(); }

 private:
  std::shared_ptr<const std::string> FMessage;  // shared: copying an exception cannot fail
};

inline constexpr const char *KNotEnoughMemoryMessage =
    "Not enough memory to process these frames with these settings";

// What the user reads for an error: its own message, except for a memory shortage that
// names nothing (the library says only "std::bad_alloc").
inline std::string ErrorText(const std::exception &e) {
  if (dynamic_cast<const std::bad_alloc *>(&e) && !dynamic_cast<const ENotEnoughMemory *>(&e))
    return KNotEnoughMemoryMessage;
  return e.what();
}
