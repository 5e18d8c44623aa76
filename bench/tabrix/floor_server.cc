// floorserver: the fastest answer a server on this machine can give over loopback, to set
// beside tabrixd. It speaks the frame protocol and answers every frame at once with a
// reply of the size tabrixd gives (a GetItem's item of 256 bytes, or an empty page), one
// blocking thread per connection: no storage, no parsing, no hand-offs. What loadgen
// measures against it is the round trip of the client and the kernel alone.
//
//   floorserver [--port P]
//
// Prints "listening on PORT" once ready (bench/run --floor reads it); on SIGTERM or SIGINT
// prints "frames N" and exits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr uint32_t kMaxNameBytes = 64;
constexpr uint32_t kMaxBodyBytes = 16 << 20;

std::atomic<uint64_t> frames{0};

bool readExact(int fd, char* out, size_t count) {
  while (count > 0) {
    ssize_t got = recv(fd, out, count, 0);
    if (got <= 0) return false;
    out += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

bool readLength(int fd, uint32_t* length) {
  uint32_t bigEndian;
  if (!readExact(fd, reinterpret_cast<char*>(&bigEndian), sizeof bigEndian)) return false;
  *length = ntohl(bigEndian);
  return true;
}

std::string framed(const std::string& json) {
  uint32_t length = htonl(static_cast<uint32_t>(json.size()));
  return std::string(reinterpret_cast<const char*>(&length), sizeof length) + json;
}

// Replies by operation name: what loadgen and bench/run accept from tabrixd.
struct Replies {
  std::string item = framed(R"({"Item":{"at":{"S":"1"},"id":{"S":"k"},"v":{"S":")" + std::string(256, 'v') +
                            R"("}},"__rc":200,"__rcstr":"OK"})");
  std::string page = framed(R"({"Count":0,"Items":[],"ScannedCount":0,"__rc":200,"__rcstr":"OK"})");
  std::string done = framed(R"({"__rc":200,"__rcstr":"OK"})");

  const std::string& of(const std::string& name) const {
    if (name.find("GetItem") != std::string::npos) return item;
    if (name.find("Query") != std::string::npos || name.find("Scan") != std::string::npos) return page;
    return done;
  }
};

void serve(int fd, const Replies* replies) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::string name, body;
  for (;;) {
    uint32_t nameLength = 0, bodyLength = 0;
    if (!readLength(fd, &nameLength) || nameLength > kMaxNameBytes) break;
    name.resize(nameLength);
    if (!readExact(fd, name.data(), nameLength) || !readLength(fd, &bodyLength) || bodyLength > kMaxBodyBytes) break;
    body.resize(bodyLength);
    if (!readExact(fd, body.data(), bodyLength)) break;
    frames.fetch_add(1, std::memory_order_relaxed);
    const std::string& reply = replies->of(name);
    if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) break;
  }
  close(fd);
}

void onSignal(int) {
  char line[64];
  int length = snprintf(line, sizeof line, "frames %llu\n", static_cast<unsigned long long>(frames.load()));
  if (write(STDOUT_FILENO, line, static_cast<size_t>(length)) < 0) _exit(1);
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  if (argc == 3 && strcmp(argv[1], "--port") == 0) {
    port = atoi(argv[2]);
  } else if (argc != 1) {
    fprintf(stderr, "usage: floorserver [--port P]\n");
    return 2;
  }
  signal(SIGTERM, onSignal);
  signal(SIGINT, onSignal);
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1024) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    perror("floorserver");
    return 1;
  }
  printf("listening on %d\n", ntohs(address.sin_port));
  fflush(stdout);
  static const Replies replies;
  for (;;) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd >= 0) std::thread(serve, fd, &replies).detach();
  }
}
