// TcpServer: the thread that listens on a loopback port and hands every accepted
// connection to onAccept. Created and listened on by the main thread; run() is the
// accept loop on its own thread and the only caller of onAccept.
#pragma once

#include <QThread>
#include <cstdint>

class TcpServer : public QThread {
 public:
  TcpServer();
  ~TcpServer() override;

  // Binds and listens on address:port (only the port's low 16 bits count), then starts
  // the accept thread. 0 on success, -1 on failure (logged).
  int listen(const char* address, int32_t port);

  // The port given to a successful listen, 0 before.
  int32_t port() const { return port_; }

 protected:
  void run() override;
  // Takes one accepted socket, or -1 after a failed accept.
  virtual void onAccept(int32_t socket);

 private:
  int32_t listenSocket_ = -1;
  int32_t port_ = 0;
};
