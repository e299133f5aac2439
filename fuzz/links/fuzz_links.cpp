// Incoming links through the link router, each followed by a successful
// deeplink whose event reaches the default analytics sink (the console).

#include "FuzzCheck.hpp"

#include "Pictora/Shell/AnalyticsSink.hpp"
#include "Pictora/Shell/DeeplinkRouter.hpp"
#include "core/UserDefaults.hpp"
#include "dispatch/RunLoop.hpp"

namespace {

using namespace std::chrono_literals;

class CountingConsoleSink : public Pictora::ConsoleAnalyticsSink {
public:
    void logEvent(const std::string& name, const Pictora::Parameters& parameters, bool flattenArrays) override {
        ConsoleAnalyticsSink::logEvent(name, parameters, flattenArrays);
        ++events;
    }
    int events = 0;
};

std::shared_ptr<CountingConsoleSink> setUp() {
    core::UserDefaults::setStandard(core::UserDefaults(fuzz::scratchFolder() / "defaults.json"));
    auto sink = std::make_shared<CountingConsoleSink>();
    Pictora::AnalyticsSink::setShared(sink);
    return sink;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto sink = setUp();
    static const Pictora::DeeplinkRouter catalogue({"com.pictora.editor", "", "https://catalogue.test"});
    const std::string link(fuzz::text(data, size));

    // No catalogue host: links name filters but download nothing.
    Pictora::DeeplinkRouter router({"com.pictora.editor", "https://pictora.example", ""});
    router.handle(link, false);
    if (router.sharedImage)
        FUZZ_CHECK(static_cast<long long>(router.sharedImage->pixelWidth()) * router.sharedImage->pixelHeight() <=
                       fuzz::kPhotoPixelLimit,
                   "no shared image larger than a photo is decoded");

    // A filter id reaches the catalogue as exactly one query value.
    for (const char* name : {"maleFilterId", "femaleFilterId"}) {
        auto id = Pictora::queryItemValue(link, name);
        if (!id)
            continue;
        if (auto url = catalogue.filterURL(*id))
            FUZZ_CHECK(Pictora::queryItemValue(url->absoluteString(), "filterIds") == id, url->absoluteString());
    }

    const int before = sink->events;
    router.deeplinkSucceeded();
    FUZZ_CHECK(dispatch::runUntil([&] { return sink->events > before; }, 10s), "the deeplink event is logged");
    return 0;
}
