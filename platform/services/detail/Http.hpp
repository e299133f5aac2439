#pragma once

#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace services::detail {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    double timeout = 60;
};

struct HttpResponse {
    int status = 0;
    std::string body;
};

// Sends the request off the calling thread; `completion` runs on a thread of
// the services with the response or a transport error's description.
void send(const HttpRequest& request,
          std::function<void(std::expected<HttpResponse, std::string> result)> completion);

} // namespace services::detail
