#pragma once
// The status-bar items kept as managed state, reached by type through the
// application handle.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "menus.hpp"
#include "runtime.hpp"

namespace zolt {

// The server line and the start/stop item, with what they last showed.
struct MenuServeur {
  std::shared_ptr<coquille::ElementMenu> etat;
  std::shared_ptr<coquille::ElementMenu> action;
  // (status text, action text, action enabled), under a lock held while the
  // items are updated.
  runtime::Mutex<std::optional<std::tuple<std::string, std::string, bool>>> dernier;
  std::atomic<bool> occupe{false};
};

struct CaseOuvertureSession {
  std::shared_ptr<coquille::ElementMenu> element;
};

struct CaseDemarrageServeur {
  std::shared_ptr<coquille::ElementMenu> element;
};

}  // namespace zolt
