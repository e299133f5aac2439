// The local server's request handling: the input is what one client sends on
// one connection to a server set up as the devserver program is (the
// services, and a data folder). The server must answer or close in time,
// serve nothing from outside its data folder, and neither answer 500 nor end
// a realtime connection as failed: a request or message it cannot serve is
// the client's error, and the reply says so.

#include "FuzzCheck.hpp"

#include "devserver/Server.hpp"
#include "devserver/services/AnalyticsServices.hpp"
#include "devserver/services/ImageProcessService.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>

namespace {

using namespace std::chrono_literals;

// Kept beside the data folder: no reply may carry it.
constexpr std::string_view kSecret = "not-for-clients-5b0e2c";

class Site {
public:
    Site() : server_(options()) {
        auto data = fuzz::scratchFolder() / "data";
        std::filesystem::create_directories(data / "pictures");
        std::ofstream(data / "pictures" / "note.json") << "{\"note\":\"served\"}";
        std::ofstream(fuzz::scratchFolder() / "secret.txt") << kSecret;
        imageProcess_ = std::make_shared<devserver::ImageProcessService>(server_);
        server_.registerService(imageProcess_);
        server_.route("GET", "/health", [](const devserver::Request&) {
            return devserver::Response::json(200, "{\"status\":\"ok\"}");
        });
        server_.registerService(std::make_shared<devserver::AnalyticsServices>());
        server_.serveDirectory("/", data);
    }
    std::uint16_t port() const { return server_.port(); }

private:
    static devserver::ServerOptions options() {
        devserver::ServerOptions options;
        options.idleTimeout = 5s;
        return options;
    }
    devserver::Server server_;
    std::shared_ptr<devserver::ImageProcessService> imageProcess_;
};

// One client connection. Whatever the server does, it must answer or close
// within the time limit.
class Connection {
public:
    explicit Connection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        FUZZ_CHECK(fd_ >= 0, "socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FUZZ_CHECK(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "connect");
    }
    ~Connection() { ::close(fd_); }

    // The server may answer and close before it has read everything: sending stops then.
    void send(std::string_view bytes) {
        for (std::size_t sent = 0; sent < bytes.size();) {
            ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
    }
    void endSending() { ::shutdown(fd_, SHUT_WR); }

    // Reads until `enough` holds for what came, or the server closes.
    void receive(const std::function<bool(const std::string&)>& enough = nullptr) {
        while (!closed_ && !(enough && enough(reply)))
            FUZZ_CHECK(read(deadline_), "the server neither answered nor closed; it sent: " + reply.substr(0, 2000));
    }
    // Reads until the server has been quiet for a moment, or closes.
    void receiveWhileBusy() {
        while (!closed_ && read(std::min(deadline_, std::chrono::steady_clock::now() + 50ms)))
            ;
    }

    std::string reply;

private:
    // False when nothing came before the time.
    bool read(std::chrono::steady_clock::time_point until) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd waiting{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[16384];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0)
            closed_ = true;
        else
            reply.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int fd_;
    bool closed_ = false;
    // A hung server never answers. One that works ends every exchange within its
    // own limits (five idle seconds, two for a close handshake whose reply
    // garbled frames swallowed), but a sanitizer build on a loaded machine takes
    // many times that: the deadline is far past both.
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + 120s;
};

bool isWebSocketUpgrade(std::string_view head) {
    std::string lower(head);
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("\r\nupgrade: websocket") != std::string::npos;
}

// A "Content-Length: *" in the first request's head stands for the length of
// everything after the head, so bodies the fuzzer changes keep a length that fits.
std::string withBodyLength(std::string_view input) {
    std::string text(input);
    auto headEnd = text.find("\r\n\r\n");
    auto field = text.find("\r\nContent-Length: *\r\n");
    if (headEnd != std::string::npos && field != std::string::npos && field < headEnd)
        text.replace(field + 18, 1, std::to_string(text.size() - headEnd - 4));
    return text;
}

// Sends the input as a client would: after an upgrade request it waits for
// the answer before sending frames, and once the server has had its say, it
// ends with a close frame of its own.
std::string exchange(std::uint16_t port, std::string_view input) {
    Connection connection(port);
    auto headEnd = input.find("\r\n\r\n");
    if (headEnd == std::string_view::npos || !isWebSocketUpgrade(input.substr(0, headEnd))) {
        connection.send(input);
        connection.endSending();
        connection.receive();
        return std::move(connection.reply);
    }
    connection.send(input.substr(0, headEnd + 4));
    connection.receive([](const std::string& reply) { return reply.find("\r\n\r\n") != std::string::npos; });
    connection.send(input.substr(headEnd + 4));
    connection.receiveWhileBusy();
    // A close frame with code 1000, masked with a zero key.
    connection.send(std::string_view("\x88\x82\0\0\0\0\x03\xe8", 8));
    connection.endSending();
    connection.receive();
    return std::move(connection.reply);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Site site;
    auto reply = exchange(site.port(), withBodyLength(fuzz::text(data, size)));
    FUZZ_CHECK(reply.find(kSecret) == std::string::npos, "a file outside the data folder was served");
    FUZZ_CHECK(reply.find(" 500 Internal Server Error\r\n") == std::string::npos, reply.substr(0, 2000));
    FUZZ_CHECK(reply.find("handler failed") == std::string::npos, "a realtime message ended the connection");
    return 0;
}
