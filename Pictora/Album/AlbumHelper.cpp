#include "Pictora/Album/AlbumHelper.hpp"

#include "dispatch/DispatchQueue.hpp"
#include "photos/PhotoLibrary.hpp"

#include <cstdio>
#include <memory>

namespace Pictora {

void AlbumHelper::saveToPhotoLibrary(const gfx::Image& image,
                                     std::function<void(std::optional<std::string>)> completion) {
    auto report = [completion](std::optional<std::string> identifier) {
        if (completion)
            dispatch::DispatchQueue::main().async([completion, identifier] { completion(identifier); });
    };
    auto& library = photos::PhotoLibrary::shared();
    auto status = library.authorizationStatus(photos::AccessLevel::readWrite);
    if (status != photos::AuthorizationStatus::authorized && status != photos::AuthorizationStatus::limited) {
        report(std::nullopt);
        return;
    }
    auto placeholder = std::make_shared<std::string>();
    library.performChanges(
        [image, placeholder](photos::ChangeRequests& requests) {
            *placeholder = requests.creationRequestForAsset(image).localIdentifier;
        },
        [placeholder, report](bool success, std::optional<photos::PhotosError> error) {
            if (!success) {
                std::fprintf(stderr, "[Pictora] the photo was not added to the library: %s\n",
                             error ? error->message.c_str() : "unknown error");
                report(std::nullopt);
                return;
            }
            report(*placeholder);
        });
}

} // namespace Pictora
