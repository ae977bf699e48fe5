#pragma once
// The one exception family of Korvi: every failure carries its English message.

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
