#pragma once
// The one shared state of the program, registered with the shell at start-up.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http.hpp"
#include "runtime.hpp"

namespace zolt {

struct AppState {
  AppState(std::shared_ptr<http::Client> c, std::string url)
      : client(std::move(c)), server_url(std::move(url)) {}

  std::shared_ptr<http::Client> client;
  runtime::RwLock<std::string> server_url;
  // The zone chosen in the page; never cleared once set.
  runtime::RwLock<std::optional<std::int64_t>> zone;
  // The page must open its server chooser; read and cleared in one exchange.
  std::atomic<bool> choix_demande{false};
};

// The server address, copied under its read lock, which is let go at once:
// never held across a request.
runtime::Task<std::string> copier_server_url(AppState& etat);

}  // namespace zolt
