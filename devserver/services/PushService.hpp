#pragma once
// The device push channel: a device holds a WebSocket open on "/push", says
// {"type": "register", "deviceToken": <its earlier token, optional>} and gets
// {"type": "registered", "deviceToken": "<64 hex digits>"} (a new token when
// it had none or one this server never issued). Messages then arrive as
// {"type": "message", "id": "...", "payload": {...}}.
//
// POST "/push/send" with {"deviceToken": "...", "payload": {...}} pushes one
// message: 200 {"delivered": true} when the device is connected, 202
// {"queued": true} when it is known but away (it gets the message when it
// comes back), 404 for a token the server never issued.

#include "devserver/Server.hpp"

#include <memory>
#include <string>
#include <vector>

namespace devserver {

class PushService : public Service {
public:
    static constexpr const char* kChannelPath = "/push";
    static constexpr const char* kSendPath = "/push/send";
    // Messages kept for a device that is away; older ones are dropped.
    static constexpr std::size_t kMaxQueued = 64;

    PushService();

    std::string name() const override { return "push"; }
    void install(Router& router) override;

    // Tokens of the devices connected now.
    std::vector<std::string> connectedDevices() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace devserver
