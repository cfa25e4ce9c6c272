/*
 * Copies the server address out under a read lock, released on return.
 */
#include "socle/etat.hpp"

namespace zolt {

runtime::Task<std::string> copier_server_url(AppState& etat) {
  auto lecture = etat.server_url.read();
  auto garde = co_await std::move(lecture);
  co_return *garde;
}

}  // namespace zolt
