#include "tabrix/net/bdbsocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "tabrix/log.h"

namespace {
constexpr char kLogStem[] = "bdbsocket";
// A failed accept (no file descriptors, no memory) would fail again at once: wait a little,
// and pass only one failure a second on to the workers, whose line reports it.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(20);
constexpr auto kAcceptReportInterval = std::chrono::seconds(1);
}  // namespace

TcpServer::TcpServer() = default;

TcpServer::~TcpServer() {
  if (listenSocket_ >= 0) close(listenSocket_);
}

int TcpServer::listen(const char* address, int32_t port) {
  listenSocket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (listenSocket_ < 0) LOG_ERROR << "socket creation failed error " << errno;

  int reuse = 1;  // a restarted server must not wait for old connections to time out
  setsockopt(listenSocket_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = inet_addr(address);
  if (bind(listenSocket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    LOG_ERROR << "bind failed sock " << listenSocket_ << " error " << errno;
    if (listenSocket_ >= 0) close(listenSocket_);
    listenSocket_ = -1;
    return -1;
  }
  if (::listen(listenSocket_, SOMAXCONN) != 0) {
    LOG_ERROR << "listen failed sock " << listenSocket_ << " error " << errno;
    close(listenSocket_);
    listenSocket_ = -1;
    return -1;
  }
  port_ = port;
  start();
  return 0;
}

void TcpServer::run() {
  auto lastReport = std::chrono::steady_clock::now() - kAcceptReportInterval;
  for (;;) {
    int socket = accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket >= 0) {
      onAccept(socket);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    auto now = std::chrono::steady_clock::now();
    if (now - lastReport >= kAcceptReportInterval) {
      lastReport = now;
      onAccept(-1);
    }
    std::this_thread::sleep_for(kAcceptRetryDelay);
  }
}

void TcpServer::onAccept(int32_t) {}
