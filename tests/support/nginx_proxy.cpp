/*
 * Starts nginx on a free loopback port, with a configuration generated for the given upstreams,
 * and waits until it accepts connections. The constructor picks a port, writes the configuration
 * into the temporary directory, launches the process and polls the port. base_ stays empty until a
 * connection succeeds, so it is both the loop condition and the sign of success. The pid file,
 * error log and temp paths lie in that directory, so instances do not share them.
 */
#include "support/nginx_proxy.hpp"
#include "support/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace testing_support {

namespace {

// A port free on 127.0.0.1 a moment ago.
int free_port() {
  int port = 0;
  // The port is released again before nginx binds it, so another process can take it in between;
  // the constructor's retries cover that.
  int fd = listen_on_loopback(1, port);
  if (fd >= 0) close(fd);
  return port;
}

bool answers(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A completed TCP connection is enough: no HTTP request is sent, so no upstream is contacted.
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

std::string configuration(const std::filesystem::path& dir, int port,
                          const std::vector<std::string>& upstreams) {
  std::string servers;
  for (const std::string& upstream : upstreams)
    servers += "    server " + upstream + " max_fails=1 fail_timeout=1s;\n";
  std::string d = dir.string();
  // "daemon off" keeps nginx as the very child that was forked, so that killing and reaping this
  // child ends it.
  return (geteuid() == 0 ? "user root;\n" : std::string()) + "daemon off;\nmaster_process off;\n" +
         "worker_processes 1;\npid " + d + "/nginx.pid;\nerror_log " + d + "/error.log;\n" +
         "events { worker_connections 2048; }\n"
         "http {\n  access_log off;\n"
         "  client_body_temp_path " +
         d + "/body;\n  proxy_temp_path " + d +
         "/proxy;\n"
         "  fastcgi_temp_path " +
         d + "/fastcgi;\n  uwsgi_temp_path " + d +
         "/uwsgi;\n"
         "  scgi_temp_path " +
         d +
         "/scgi;\n"
         "  upstream consoles {\n" +
         servers +
         "  }\n"
         "  server {\n    listen 127.0.0.1:" +
         std::to_string(port) +
         ";\n"
         "    client_max_body_size 1m;\n"
         "    location / {\n"
         "      proxy_pass http://consoles;\n"
         "      proxy_set_header Host $host;\n"
         "      proxy_set_header X-Real-IP $remote_addr;\n"
         "      proxy_connect_timeout 2s;\n"
         "      proxy_next_upstream error timeout;\n"
         "    }\n  }\n}\n";
}

}  // namespace

std::string NginxProxy::program() {
  const char* given = std::getenv("NGINX_BIN");
  return given != nullptr ? given : "/usr/sbin/nginx";
}

NginxProxy::NginxProxy(const std::vector<std::string>& upstreams) {
  // A port another process took meanwhile makes nginx end at once: another one is tried.
  for (int attempt = 0; attempt < 5 && base_.empty(); ++attempt) {
    int port = free_port();
    std::filesystem::path conf = dir_.path() / "nginx.conf";
    std::ofstream(conf) << configuration(dir_.path(), port, upstreams);
    process_.emplace(
        std::vector<std::string>{program(), "-c", conf.string(), "-p", dir_.path().string()},
        dir_.path(), std::nullopt, dir_.path() / "nginx.out");
    for (int i = 0; i < 300 && base_.empty(); ++i) {
      if (answers(port)) {
        base_ = "http://127.0.0.1:" + std::to_string(port);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // The log is read each tenth round only (i = 9, 19, ...), about once a second; a taken port
      // ends the attempt without waiting out its 30 s.
      if (i % 10 == 9 && error_log().find("Address already in use") != std::string::npos) break;
    }
    // Kills and reaps the failed nginx before the next attempt rewrites nginx.conf.
    if (base_.empty()) process_.reset();
  }
}

std::string NginxProxy::error_log() const {
  // Before nginx has created the log nothing is read, and the result is empty.
  std::ifstream in(dir_.path() / "error.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace testing_support
