#pragma once
// The server's widget data, read by the shell to pick a zone and to follow what it plays.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "http.hpp"
#include "runtime.hpp"

namespace zolt {

// GET of an address, the body decoded as JSON whatever the status; nothing
// when the request fails or the body is not JSON.
runtime::Task<std::optional<nlohmann::json>> json_de_l_adresse(std::shared_ptr<http::Client> client,
                                                               std::string url);

// GET <base>/api/v1/widget/data with the client's default limit. The status is not examined: any
// reply whose body is JSON is returned, an error object included. Nothing when the request fails
// or the body is not JSON; nothing is logged.
runtime::Task<std::optional<nlohmann::json>> fetch_widget_data(std::shared_ptr<http::Client> client,
                                                               std::string base);

}  // namespace zolt
