// devserver --port N [--tls] [--data DIR]: serves the local stand-in for the
// remote services on 127.0.0.1 until SIGINT or SIGTERM.

#include "devserver/Server.hpp"
#include "devserver/services/AnalyticsServices.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <pthread.h>
#include <string>
#include <string_view>

namespace {

int usage() {
    std::cerr << "usage: devserver [--port N] [--tls] [--data DIR]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    devserver::ServerOptions options;
    options.port = 8080;
    std::string dataDir;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            long port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || port < 0 || port > 65535) return usage();
            options.port = static_cast<std::uint16_t>(port);
        } else if (arg == "--tls") {
            options.tls = true;
        } else if (arg == "--data" && i + 1 < argc) {
            dataDir = argv[++i];
        } else {
            return usage();
        }
    }

    // Block the stop signals before the server threads start, so they all
    // inherit the mask and only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        devserver::Server server(options);
        server.route("GET", "/health", [](const devserver::Request&) {
            return devserver::Response::json(200, "{\"status\":\"ok\"}");
        });
        server.registerService(std::make_shared<devserver::AnalyticsServices>());
        if (!dataDir.empty()) server.serveDirectory("/", dataDir);

        std::cout << server.url() << std::endl;
        if (server.tls()) std::cerr << "devserver: certificate " << server.certificatePath().string() << "\n";

        int signal = 0;
        sigwait(&stopSignals, &signal);
        std::cerr << "devserver: stopping\n";
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
