#pragma once

#include "dispatch/DispatchQueue.hpp"
#include "net/URLError.hpp"
#include "net/URLRequest.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace net {

// A WebSocket client connection (ws:// or wss://) for text messages. The
// request gives the URL (query included), extra upgrade headers and the
// connect and handshake timeout. Every callback runs on the named queue.
// A connection ends with exactly one of onClose (a close handshake, from
// either side) or onError (it could not open, or was lost).
class WebSocketTask {
public:
    enum class State { suspended, connecting, open, closing, closed };

    struct Callbacks {
        // With the subprotocol the server agreed to ("" for none).
        std::function<void(const std::string& protocol)> onOpen;
        std::function<void(const std::string& text)> onMessage;
        std::function<void(std::uint16_t code, const std::string& reason)> onClose;
        std::function<void(const URLError& error)> onError;
    };

    struct Options {
        // Offered in Sec-WebSocket-Protocol, in order of preference.
        std::vector<std::string> protocols;
        // Seconds without any frame from the server after which the
        // connection counts as lost; a ping goes out halfway through so a
        // healthy server always answers in time. 0 turns this off.
        double idleTimeout = 0;
        // The longest message taken; a longer one ends the connection with
        // dataLengthExceedsMaximum.
        std::uint64_t maximumMessageBytes = 4u << 20;
        // Seconds a message has from its first byte to its last, plus what
        // its bytes earn at minimumBytesPerSecond: a peer that trickles one
        // keeps the idle check away but not this (timedOut). 0 turns it off.
        double messageTimeout = 10;
        double minimumBytesPerSecond = 16 * 1024;
        // PEM file trusted besides the system store for wss.
        std::optional<std::filesystem::path> additionalTrustedCertificates;
    };

    static std::shared_ptr<WebSocketTask> make(URLRequest request, Options options, Callbacks callbacks,
                                               dispatch::DispatchQueue queue);
    // Closes the connection without a handshake if it is still open.
    ~WebSocketTask();
    WebSocketTask(const WebSocketTask&) = delete;
    WebSocketTask& operator=(const WebSocketTask&) = delete;

    // Connects; does nothing after the first call.
    void resume();
    // Queued in order. The completion (optional) gets nothing on success.
    void send(std::string text, std::function<void(std::optional<URLError>)> completion = {});
    // The handler runs when the matching pong arrives, or with an error when
    // the connection ends first.
    void sendPing(std::function<void(std::optional<URLError>)> pongReceiveHandler);
    // Starts the close handshake; onClose follows when the server answers.
    void cancel(std::uint16_t closeCode = 1000, std::string reason = {});

    State state() const;
    // The agreed subprotocol once open.
    std::string protocol() const;
    // The close code and reason received from the server, once closed.
    std::optional<std::uint16_t> closeCode() const;
    std::string closeReason() const;

    struct Impl;
    explicit WebSocketTask(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace net
