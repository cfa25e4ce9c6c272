#pragma once
// A minimal HTTP/1.1 server for the benchmarks: one thread, epoll, on 127.0.0.1 at a free port.
// Each request read whole (head and Content-Length body) gets the reply that `repondre` makes
// from its request line; connections stay open until the client closes them. So the figures are
// the client's and the kernel's, not a test server's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <unordered_map>

namespace zolt::bench {

class ServeurMinimal {
 public:
  // Called on the server's thread with the request line ("POST /path HTTP/1.1"); gives the whole
  // reply's bytes.
  using Repondre = std::function<std::string(const std::string& ligne)>;

  // A reply with status 200 and a JSON body.
  static std::string reponse_json(const std::string& corps) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(corps.size()) + "\r\n\r\n" + corps;
  }

  explicit ServeurMinimal(Repondre repondre) : repondre_(std::move(repondre)) {
    ecoute_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int un = 1;
    setsockopt(ecoute_, SOL_SOCKET, SO_REUSEADDR, &un, sizeof un);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(ecoute_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(ecoute_, 512) != 0) {
      std::perror("bind/listen");
      std::exit(2);
    }
    socklen_t l = sizeof a;
    getsockname(ecoute_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    arret_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ajouter(ecoute_);
    ajouter(arret_);
    fil_ = std::thread([this] { tourner(); });
  }
  ~ServeurMinimal() {
    uint64_t un = 1;
    if (write(arret_, &un, sizeof un) < 0) std::perror("eventfd");
    fil_.join();
    for (auto& [fd, tampon] : connexions_) close(fd);
    close(ecoute_);
    close(arret_);
    close(epoll_);
  }
  ServeurMinimal(const ServeurMinimal&) = delete;
  ServeurMinimal& operator=(const ServeurMinimal&) = delete;

  int port() const { return port_; }

 private:
  void ajouter(int fd) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
  }

  static std::size_t longueur(const std::string& tete) {
    std::string t = tete;
    for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto p = t.find("\r\ncontent-length:");
    return p == std::string::npos ? 0 : std::strtoul(t.c_str() + p + 17, nullptr, 10);
  }

  void tourner() {
    epoll_event evs[64];
    for (;;) {
      int n = epoll_wait(epoll_, evs, 64, -1);
      for (int i = 0; i < n; ++i) {
        int fd = evs[i].data.fd;
        if (fd == arret_) return;
        if (fd == ecoute_) {
          int c;
          while ((c = accept4(ecoute_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
            int un = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &un, sizeof un);
            connexions_[c];
            ajouter(c);
          }
          continue;
        }
        char buf[8192];
        ssize_t lu = read(fd, buf, sizeof buf);
        if (lu <= 0) {
          connexions_.erase(fd);
          close(fd);
          continue;
        }
        std::string& t = connexions_[fd];
        t.append(buf, static_cast<size_t>(lu));
        for (;;) {
          auto fin = t.find("\r\n\r\n");
          if (fin == std::string::npos) break;
          std::string tete = t.substr(0, fin);
          std::size_t total = fin + 4 + longueur(tete);
          if (t.size() < total) break;
          t.erase(0, total);
          std::string r = repondre_(tete.substr(0, tete.find("\r\n")));
          if (write(fd, r.data(), r.size()) < 0) break;
        }
      }
    }
  }

  Repondre repondre_;
  int ecoute_ = -1;
  int epoll_ = -1;
  int arret_ = -1;
  int port_ = 0;
  std::thread fil_;
  std::unordered_map<int, std::string> connexions_;  // server thread only
};

}  // namespace zolt::bench
