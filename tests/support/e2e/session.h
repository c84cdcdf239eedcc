#pragma once
// What every end-to-end test runs in: an X server of its own on a display
// number it picked itself, a private home, and fixture sites on loopback
// ports they picked themselves. Tests built on these run side by side.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace mirva::e2e {

// Xvfb on a free display (-displayfd): never a fixed number.
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  [[nodiscard]] bool running() const { return !display_.empty(); }
  // ":N", empty when it did not start.
  [[nodiscard]] const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

struct HomeOptions {
  // The system's default handler for web, mail and phone links, plain text
  // files and folders is a script that writes down what it was given (see
  // PrivateHome::opened_urls).
  bool url_recorder = true;
};

// A fresh home folder with its own XDG folders, set in this process's
// environment (and so its children's) while it lives; removed at the end
// unless MIRVA_E2E_KEEP is set.
class PrivateHome {
 public:
  explicit PrivateHome(const std::string& name = "mirva-e2e", HomeOptions options = {});
  ~PrivateHome();
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  [[nodiscard]] std::filesystem::path config() const { return root_ / "config"; }
  [[nodiscard]] std::filesystem::path data() const { return root_ / "data"; }
  [[nodiscard]] std::filesystem::path runtime() const { return root_ / "runtime"; }
  [[nodiscard]] std::filesystem::path downloads() const { return root_ / "downloads"; }
  // A path where nothing listens: the session bus address, so no program of
  // the test reaches the user's bus or starts one of its own.
  [[nodiscard]] std::string no_bus() const;
  // URLs (and files, as URIs or paths) handed to the system's default
  // handler so far, in order.
  [[nodiscard]] std::vector<std::string> opened_urls() const;

 private:
  std::filesystem::path root_;
};

// The fixture site (tests/support/site_server.py) on a loopback port. Port 0
// (the default): a free one, picked by the server. A fixed port is waited for
// while another program holds it. `tls`: https, with a self-signed
// certificate made for this server alone, which no client trusts.
class Server {
 public:
  explicit Server(const std::filesystem::path& root, int port = 0, bool tls = false);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string origin() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }
  // The request targets (path and query) the site got so far, in order.
  [[nodiscard]] std::vector<std::string> requests() const;
  [[nodiscard]] bool saw(const std::string& target) const;

 private:
  bool tls_ = false;
  pid_t pid_ = -1;
  int port_ = 0;
  int port_lock_ = -1;
  std::filesystem::path log_;
};

}  // namespace mirva::e2e
