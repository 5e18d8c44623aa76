// The reply to a request: the status members that stand for a result code and the reply
// frame (a big-endian 32-bit length, then the JSON text). Called by the request handler on
// the request's own pool thread.
#pragma once

#include <QByteArray>
#include <QVariantMap>
#include <cstdint>

// Puts "__rc", "__rcstr" and, for failures, "__type" and "message" into the response map
// (replacing members of those names), and returns the reply frame of the whole map. A code
// other than 0, 1, 3 and 4 is an internal error and writes an ERROR line.
QByteArray composeReply(int32_t rc, QVariantMap* responseMap);
