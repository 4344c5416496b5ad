// Sits between an sd-bus client and Debian 12's xdg-dbus-proxy (0.1.4). sd-bus sends its whole
// authentication, BEGIN included, in one write, before the bus has answered; the proxy reads
// every byte after the client's BEGIN as a message, the bus's "DATA" and "OK" lines too, and
// drops the connection ("Invalid message header read"). The relay holds BEGIN back until the
// bus has answered each command before it, as libdbus and GDBus clients wait by themselves;
// after that it copies bytes both ways. It carries no file descriptors (the fake player sends
// none). The bus still sees the proxy, as it would without the relay.
//
//   bus_auth_relay LISTEN_SOCKET PROXY_SOCKET
//
// LISTEN_SOCKET appears once the relay accepts connections. It ends at SIGTERM, or when its
// parent ends.

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void requestStop(int) { stopRequested = 1; }

bool fillAddress(sockaddr_un& address, const std::string& path) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

int connectTo(const std::string& path) {
  sockaddr_un address{};
  if (!fillAddress(address, path)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

// One client connection and its connection to the proxy.
struct Link {
  int client = -1;
  int proxy = -1;
  std::string toProxy, toClient;
  bool authenticated = false;
  bool firstByteSeen = false;
  std::string clientLine;  // a command line not complete yet
  std::string held;        // BEGIN and whatever followed it
  int commands = 0;        // commands sent to the bus before BEGIN
  int answers = 0;         // lines the bus answered with
  bool broken = false;
};

bool endsLine(const std::string& text) {
  return text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
}

// Client bytes before BEGIN has gone: the credentials byte and each command line go through,
// BEGIN and whatever follows it wait.
void takeClientAuth(Link& link, const std::string& data) {
  for (const char c : data) {
    if (!link.firstByteSeen) {
      link.firstByteSeen = true;
      link.toProxy.push_back(c);
    } else if (!link.held.empty()) {
      link.held.push_back(c);
    } else {
      link.clientLine.push_back(c);
      if (!endsLine(link.clientLine)) continue;
      if (link.clientLine == "BEGIN\r\n") {
        link.held = link.clientLine;
      } else {
        link.toProxy += link.clientLine;
        ++link.commands;
      }
      link.clientLine.clear();
    }
  }
}

// Before BEGIN has gone the bus sends nothing but answers, one line to each command.
void takeProxyAuth(Link& link, const std::string& data) {
  for (const char c : data)
    if (c == '\n') ++link.answers;
  link.toClient += data;
}

void releaseBegin(Link& link) {
  if (link.authenticated || link.held.empty() || link.answers < link.commands) return;
  link.toProxy += link.held;
  link.held.clear();
  link.authenticated = true;
}

// Reads what fd has; false at its end or on an error.
bool readSome(int fd, std::string& into) {
  char buffer[65536];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) {
    into.assign(buffer, static_cast<std::size_t>(got));
    return true;
  }
  into.clear();
  return got < 0 && (errno == EAGAIN || errno == EINTR);
}

bool writeSome(int fd, std::string& pending) {
  if (pending.empty()) return true;
  const ssize_t put = write(fd, pending.data(), pending.size());
  if (put < 0) return errno == EAGAIN || errno == EINTR;
  pending.erase(0, static_cast<std::size_t>(put));
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bus_auth_relay LISTEN_SOCKET PROXY_SOCKET\n");
    return 2;
  }
  const std::string listenPath = argv[1], proxyPath = argv[2];
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) return 0;
  std::signal(SIGTERM, requestStop);
  std::signal(SIGINT, requestStop);
  std::signal(SIGPIPE, SIG_IGN);

  // Bound under a temporary name and renamed: the socket is there only once it listens.
  const std::string temporary = listenPath + ".new";
  sockaddr_un address{};
  if (!fillAddress(address, temporary)) return 2;
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  unlink(temporary.c_str());
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
      listen(listener, 16) < 0 || rename(temporary.c_str(), listenPath.c_str()) < 0) {
    std::perror("bus_auth_relay: listen");
    return 1;
  }

  std::list<Link> links;
  std::string data;
  while (!stopRequested) {
    std::vector<pollfd> fds = {{listener, POLLIN, 0}};
    for (const Link& link : links) {
      fds.push_back(
          {link.client, static_cast<short>(POLLIN | (link.toClient.empty() ? 0 : POLLOUT)), 0});
      fds.push_back(
          {link.proxy, static_cast<short>(POLLIN | (link.toProxy.empty() ? 0 : POLLOUT)), 0});
    }
    if (poll(fds.data(), fds.size(), 1000) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) {
      const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client >= 0) {
        const int proxy = connectTo(proxyPath);
        if (proxy < 0) {
          close(client);
        } else {
          links.push_back({});
          links.back().client = client;
          links.back().proxy = proxy;
        }
      }
    }
    std::size_t i = 1;
    for (Link& link : links) {
      if (i + 1 >= fds.size()) break;  // accepted in this round: polled next time
      const short clientEvents = fds[i++].revents, proxyEvents = fds[i++].revents;
      if (clientEvents & (POLLIN | POLLHUP | POLLERR)) {
        if (!readSome(link.client, data)) link.broken = true;
        if (link.authenticated)
          link.toProxy += data;
        else
          takeClientAuth(link, data);
      }
      if (proxyEvents & (POLLIN | POLLHUP | POLLERR)) {
        if (!readSome(link.proxy, data)) link.broken = true;
        if (link.authenticated)
          link.toClient += data;
        else
          takeProxyAuth(link, data);
      }
      releaseBegin(link);
      if (!writeSome(link.proxy, link.toProxy) || !writeSome(link.client, link.toClient))
        link.broken = true;
    }
    for (auto it = links.begin(); it != links.end();) {
      if (!it->broken) {
        ++it;
        continue;
      }
      close(it->client);
      close(it->proxy);
      it = links.erase(it);
    }
  }
  unlink(listenPath.c_str());
  return 0;
}
