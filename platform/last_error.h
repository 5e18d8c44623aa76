// The calling thread's last-error code, as the system's code reads it after a failed
// platform call, and the Windows codes the ports report.
#pragma once

#include <cerrno>
#include <cstdint>

namespace platform {

enum : uint32_t {
  kErrorSuccess = 0,
  kErrorFileNotFound = 2,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorInvalidParameter = 87,
  kErrorInvalidName = 123,
  kErrorAlreadyExists = 183,
  kErrorWaitTimeout = 258,
  kErrorNotOwner = 288,
  kErrorOperationAborted = 995,
  kErrorIoPending = 997,
  kErrorConnectionAborted = 10053,
  kErrorConnectionReset = 10054,
  kErrorNotConnected = 10057,
  kErrorTimedOut = 10060,
};

uint32_t lastError();

// Sets the last error and returns it, so that a failing call ends in one line:
//   return setLastError(kErrorInvalidParameter);
uint32_t setLastError(uint32_t code);

// Maps an errno value to the nearest Windows code.
uint32_t errorFromErrno(int err);

// Sets the last error from a failed system call's errno (or from the code a pthread call
// returned) and returns it.
inline uint32_t setLastErrorFromErrno(int err = errno) { return setLastError(errorFromErrno(err)); }

}  // namespace platform
