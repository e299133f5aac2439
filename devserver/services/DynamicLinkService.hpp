#pragma once
// The dynamic-link service. Links live under "/links": a short link
// "/links/<code>" stands for a deep link stored with POST "/dynamic-links/shorten"
// ({"link": "<deep link>"} -> {"shortLink": "<address>/links/<code>"}), and a
// long link "/links?link=<deep link>" carries its deep link. POST
// "/dynamic-links/resolve" with {"requestedLink": "<short or long link>"}
// answers {"deepLink": "..."}, or 404 when the link is none of these.

#include "devserver/Server.hpp"

#include <memory>
#include <string>

namespace devserver {

class DynamicLinkService : public Service {
public:
    static constexpr const char* kLinksPrefix = "/links";
    static constexpr const char* kShortenPath = "/dynamic-links/shorten";
    static constexpr const char* kResolvePath = "/dynamic-links/resolve";

    DynamicLinkService();

    std::string name() const override { return "dynamicLinks"; }
    void install(Router& router) override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace devserver
