/*
 * Keeps each thread's last-error code in a thread-local variable that starts at kErrorSuccess, and
 * translates errno values into the Windows codes declared in the header.
 */
#include "platform/last_error.h"

#include <cerrno>

namespace platform {

namespace {
thread_local uint32_t tlsLastError = kErrorSuccess;
}

uint32_t lastError() { return tlsLastError; }

uint32_t setLastError(uint32_t code) {
  tlsLastError = code;
  return code;
}

uint32_t errorFromErrno(int err) {
  switch (err) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case EACCES:
    case EPERM: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case ENAMETOOLONG: return kErrorInvalidName;
    case EEXIST: return kErrorAlreadyExists;
    case ECONNABORTED: return kErrorConnectionAborted;
    case ECONNRESET:
    case EPIPE: return kErrorConnectionReset;
    case ENOTCONN: return kErrorNotConnected;
    case ETIMEDOUT: return kErrorTimedOut;
    // Any errno not listed, such as EINVAL or EIO, falls back to kErrorInvalidParameter.
    default: return kErrorInvalidParameter;
  }
}

}  // namespace platform
