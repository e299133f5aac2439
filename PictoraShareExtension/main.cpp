// PictoraShareExtension FILE...: what a file manager's "open with" or a
// desktop share action starts with pictures. Shows the first readable one
// on a card; Edit hands it to Pictora through its URL scheme.

#include "PictoraShareExtension/ShareViewController.hpp"
#include "core/Bundle.hpp"
#include "core/Json.hpp"
#include "core/URL.hpp"
#include "ui/Application.hpp"
#include "ui/DesktopOpen.hpp"
#include "ui/ExtensionContext.hpp"
#include "ui/Screen.hpp"
#include "ui/Window.hpp"
#include "ui/WindowHost.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

// The application's scheme is its bundle identifier, from the settings both
// programs read: PICTORA_CONFIG, else the copy among the extension's resources.
std::optional<std::string> hostScheme() {
    std::filesystem::path file;
    if (const char* named = std::getenv("PICTORA_CONFIG"); named && *named)
        file = named;
    else if (auto bundled = core::Bundle::main().path("settings", "json"))
        file = *bundled;
    else
        return std::nullopt;
    std::ifstream in(file);
    auto json = core::parseJson(std::string(std::istreambuf_iterator<char>(in), {}));
    if (!json || !json->is_object() || !json->contains("bundleIdentifier") || !(*json)["bundleIdentifier"].is_string())
        return std::nullopt;
    auto scheme = (*json)["bundleIdentifier"].get<std::string>();
    if (scheme.empty() || scheme.find_first_of(":/ ") != std::string::npos)
        return std::nullopt;
    return scheme;
}

std::filesystem::path attachmentPath(std::string_view argument) {
    if (argument.starts_with("file:"))
        if (auto url = core::URL::parse(argument); url && url->isFileURL())
            return url->path();
    return std::filesystem::path(argument);
}

} // namespace

int main(int argc, char** argv) {
    auto scheme = hostScheme();
    if (!scheme) {
        std::fprintf(stderr, "PictoraShareExtension: the settings name no bundle identifier\n");
        return 1;
    }
    std::vector<std::shared_ptr<ui::ItemProvider>> attachments;
    for (int i = 1; i < argc; ++i)
        attachments.push_back(ui::ItemProvider::forFile(attachmentPath(argv[i])));
    ui::ExtensionItem item;
    item.attachments = std::move(attachments);
    auto context = std::make_shared<ui::ExtensionContext>(std::vector<ui::ExtensionItem>{std::move(item)});

    auto window = ui::Window::make(ui::Screen::main().bounds());
    auto controller = std::make_shared<PictoraShareExtension::ShareViewController>(*scheme);
    // The application is opened through the desktop, like any other link. The
    // extension ends once it is handed over, so it waits for the desktop's
    // answer a moment, and says why when none took the link.
    ui::Application::shared().registerScheme(
        *scheme, [](const core::URL& url) { return ui::openWithDesktop(url, std::chrono::seconds(2)); });
    ui::setOpenFailureReporter([weak = std::weak_ptr(controller)](const std::string&, const std::string& reason) {
        std::fprintf(stderr, "PictoraShareExtension: Pictora could not be opened: %s\n", reason.c_str());
        if (auto shown = weak.lock())
            shown->handOverFailed(reason);
    });
    controller->extensionContext = context;
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
    auto host = ui::WindowHost::open(window, {.title = "Pictora"});
    if (!host) {
        std::fprintf(stderr, "PictoraShareExtension: no window: %s\n", host.error().c_str());
        return 1;
    }
    // The extension ends with its request.
    context->setOnCompletion([raw = host->get()] { raw->stop(); });
    (*host)->run();
    return 0;
}
