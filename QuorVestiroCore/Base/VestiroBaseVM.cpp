/*
 * Provides what view models share: saving pictures and videos to the photo library, writing a PNG
 * to the documents folder, spotting a VPN and measuring elapsed time. The three public saves
 * funnel into one private routine that hops to the main queue, asks the library for the change and
 * returns to the main queue with the identifier. The last change request is the state the mutex
 * guards, since it can be written and read on different threads. The VPN and time checks each
 * split into a reader of the live system and a static test that takes its input as arguments.
 */
#include "QuorVestiroCore/Base/VestiroBaseVM.hpp"

#include "core/AtomicFile.hpp"
#include "core/Date.hpp"
#include "core/FileLocations.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "gfx/Codec.hpp"
#include "net/Reachability.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace QuorVestiroCore {

VestiroBaseVM::VestiroBaseVM() : state(std::shared_ptr<const ViewState>{}) {}

VestiroBaseVM::~VestiroBaseVM() = default;

// Returns a copy taken under the lock, so the caller can keep it while another save replaces the
// stored one.
std::optional<photos::ChangeRequests::Request> VestiroBaseVM::changeRequest() const {
    std::lock_guard lock(mutex_);
    return changeRequest_;
}

void VestiroBaseVM::saveImageToPhotos(const gfx::Image& image, Completion completion) {
    save(SaveKind::image, image, {}, std::move(completion));
}

void VestiroBaseVM::saveImageFileToPhotos(const core::URL& url, Completion completion) {
    save(SaveKind::imageFile, {}, url.path(), std::move(completion));
}

void VestiroBaseVM::saveVideoToPhotos(const core::URL& url, Completion completion) {
    save(SaveKind::video, {}, url.path(), std::move(completion));
}

void VestiroBaseVM::save(SaveKind kind, gfx::Image image, std::filesystem::path file, Completion completion) {
    // The request outlives neither the view model nor its answer: the change
    // block and the completion keep the view model until the library is done.
    auto self = weak_from_this().lock();
    // Everything is captured by value because the caller's image and URL may be gone by the time
    // the block runs.
    dispatch::DispatchQueue::main().async([self, kind, image = std::move(image), file = std::move(file),
                                           completion = std::move(completion)]() mutable {
        // Shared by the change block, which fills it in, and the completion, which reads it after
        // the library has finished.
        auto identifier = std::make_shared<std::optional<std::string>>();
        photos::PhotoLibrary::shared().performChanges(
            [self, kind, image, file, identifier](photos::ChangeRequests& changes) {
                photos::ObjectPlaceholder placeholder;
                switch (kind) {
                case SaveKind::image: placeholder = changes.creationRequestForAsset(image); break;
                case SaveKind::imageFile: placeholder = changes.creationRequestForAssetFromImage(file); break;
                case SaveKind::video: placeholder = changes.creationRequestForAssetFromVideo(file); break;
                }
                // An empty identifier means no asset was created, so the value stays unset and the
                // completion gets nothing even if the library reports success.
                if (!placeholder.localIdentifier.empty())
                    *identifier = placeholder.localIdentifier;
                // Saves from an image file leave changeRequest() as it was. For the other two
                // kinds the request just created is the last in the list.
                if (self && kind != SaveKind::imageFile && !changes.requests().empty()) {
                    std::lock_guard lock(self->mutex_);
                    self->changeRequest_ = changes.requests().back();
                }
            },
            [self, identifier, completion = std::move(completion)](bool success, std::optional<photos::PhotosError>) {
                // The identifier is assigned before the outcome is known, so on failure it has to
                // be discarded here.
                std::optional<std::string> result = success ? *identifier : std::nullopt;
                dispatch::DispatchQueue::main().async([self, completion, result] {
                    if (completion)
                        completion(result);
                });
            });
    });
}

std::optional<core::URL> VestiroBaseVM::writePNGToDocuments(const gfx::Image& image) {
    auto data = gfx::encodePNG(image);
    // The folder is made before the encoding result is looked at, so a folder that cannot be
    // created ends the call with any earlier file untouched.
    const auto directory = core::documentsDirectory();
    if (auto created = core::createDirectoryIfNeeded(directory); !created) {
        std::fprintf(stderr, "%s\n", created.error().message().c_str());
        return std::nullopt;
    }
    const auto target = directory / kSavedPNGName;
    // Without pixels to write there is no file to hand out, nor an old one.
    if (!data) {
        // The error code overload keeps remove from throwing; a file that was never there is no
        // problem.
        std::error_code ignored;
        std::filesystem::remove(target, ignored);
        return std::nullopt;
    }
    // Whole or not at all: a kill or a full disk mid-write keeps the picture saved before.
    if (auto written = core::writeFileAtomically(target, *data); !written) {
        std::fprintf(stderr, "The file \"%s\" could not be written: %s\n", target.c_str(),
                     written.error().message().c_str());
        return std::nullopt;
    }
    return core::URL::fileURL(target);
}

// Matches the start of the name, case-sensitively: "utun3" matches "utun" and "ppp0" matches
// "ppp", while "en0" matches none. A missing or empty list gives false.
bool VestiroBaseVM::namesVPNInterface(const std::optional<std::vector<std::string>>& interfaceNames) {
    static constexpr std::array<std::string_view, 5> prefixes = {"tap", "tun", "ppp", "ipsec", "utun"};
    if (!interfaceNames)
        return false;
    for (const auto& name : *interfaceNames)
        for (auto prefix : prefixes)
            if (name.starts_with(prefix))
                return true;
    return false;
}

// With no provider, or one that cannot list its interfaces, the answer is false, the same as for
// no VPN.
bool VestiroBaseVM::isVPNActive() const {
    auto provider = net::interfaceProvider();
    if (!provider)
        return false;
    auto interfaces = provider->interfaces();
    if (!interfaces)
        return false;
    std::vector<std::string> names;
    // Interfaces that exist but are down are left out, so a configured tunnel that is not
    // connected does not count.
    for (const auto& interface : *interfaces)
        if (interface.isUp)
            names.push_back(interface.name);
    return namesVPNInterface(names);
}

// No earlier moment counts as long enough ago. Otherwise the seconds become whole minutes, cut off
// rather than rounded: from 1000 to 8199 is 7199 seconds, 119 whole minutes, false; to 8200 is
// 7200 seconds, 120 minutes, true. A future moment gives a negative difference and so false.
bool VestiroBaseVM::minutesSince(std::optional<double> seconds, double nowSeconds) {
    if (!seconds)
        return true;
    const double difference = nowSeconds - *seconds;
    // A NaN or infinite moment cannot be measured and is answered with false, unlike a missing
    // one.
    if (!std::isfinite(difference))
        return false;
    return std::trunc(difference / 60.0) >= 120.0;
}

bool VestiroBaseVM::minutesSince(std::optional<double> seconds) const {
    return minutesSince(seconds, core::Date::now().timeIntervalSince1970());
}

} // namespace QuorVestiroCore
