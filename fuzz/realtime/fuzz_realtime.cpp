// Realtime gateway messages into a filter job. Each line of the input is one
// message a gateway on loopback sends once the client has said
// "connection_init"; then it closes the connection. The job subscribes as the
// editor's does (its subscription is "1" on a fresh connection), so "data"
// messages reach the job's event handling.

#include "FuzzCheck.hpp"

#include "Pictora/ImageProcess/GraphQL/GraphQLNetwork.hpp"
#include "Pictora/ImageProcess/ZodadeZEV.hpp"
#include "core/UserDefaults.hpp"
#include "devserver/Server.hpp"
#include "dispatch/RunLoop.hpp"

#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr const char* kRealtimePath = "/graphql/realtime";

// Plays one script per connection, then closes it.
class Gateway {
public:
    Gateway() {
        server_.websocket(kRealtimePath, [this](std::shared_ptr<devserver::WebSocketSession> s) { accept(s); },
                          {"graphql-ws"});
    }

    std::string url() const { return server_.wsUrl(kRealtimePath); }

    void play(std::vector<std::string> script) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
        ended_ = false;
    }
    bool ended() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }

private:
    void accept(const std::shared_ptr<devserver::WebSocketSession>& session) {
        std::weak_ptr<devserver::WebSocketSession> weak = session;
        session->onMessage([this, weak](const std::string& text) {
            auto session = weak.lock();
            if (!session || text.find("connection_init") == std::string::npos)
                return;
            std::vector<std::string> script;
            {
                std::lock_guard lock(mutex_);
                script.swap(script_);
            }
            for (auto& message : script)
                session->send(std::move(message));
            session->close(1000);
        });
        session->onClose([this](std::uint16_t, const std::string&) {
            std::lock_guard lock(mutex_);
            ended_ = true;
        });
    }

    devserver::Server server_;
    mutable std::mutex mutex_;
    std::vector<std::string> script_;
    bool ended_ = false;
};

// The job's shell without the application; a catalogue of its own, so none is downloaded.
std::shared_ptr<Pictora::FilterJobShell> makeShell() {
    core::UserDefaults::setStandard(core::UserDefaults(fuzz::scratchFolder() / "defaults.json"));
    auto shell = std::make_shared<Pictora::DefaultFilterJobShell>();
    shell->setRemoteCatalogue(Pictora::Editor{});
    return shell;
}

std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        auto end = text.find('\n');
        out.emplace_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Gateway gateway;
    static const auto shell = makeShell();
    gateway.play(lines(fuzz::text(data, size)));

    Pictora::ImageProcessConfig config;
    config.realtimeURL = gateway.url();
    config.gatewayHost = "gateway.test";
    config.apiKey = "fuzz-key";
    auto network = Pictora::GraphQLNetwork::make({"", config.realtimeURL, config.gatewayHost, config.apiKey});
    {
        Pictora::ZodadeZEV job(config, network, shell);
        job.subscribe("fuzz-channel");
        bool ended = dispatch::runUntil(
            [&] {
                return gateway.ended() &&
                       network->connectionState() == Pictora::GraphQLNetwork::ConnectionState::disconnected;
            },
            10s);
        FUZZ_CHECK(ended, "the gateway's messages were handled and its close seen");
    }
    network->close();
    return 0;
}
