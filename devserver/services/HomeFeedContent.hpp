#pragma once
// The home feed's media on the content host: pictures and a short clip under
// "/content/feed/", drawn by the server from their names, so the same name
// always gives the same bytes. Also the home feed document as a remote value.

#include "devserver/Server.hpp"

#include <memory>
#include <string>

namespace devserver {

class HomeFeedContent : public Service {
public:
    static constexpr const char* kPrefix = "/content/feed/";

    HomeFeedContent();
    std::string name() const override { return "home-feed"; }
    void install(Router& router) override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// `entries` (a JSON object of remote values, as text) with the application's
// bundled home feed document added under "ios_pictora_feed_items", its media
// on this server ("${server}/content/feed/"). Unchanged when the document
// cannot be read.
std::string withHomeFeedEntry(std::string entries);

}  // namespace devserver
