#pragma once
// What the two photo-import screens share: the picked photos are loaded one
// after another, each face-checked on the on-device detector, and those with
// exactly one face go into a person of the job being prepared with the size
// they will be uploaded at. Main thread: loads and face checks run off it and
// hand their answers back before anything is written or published.

#include "QuorVestiroCore/Base/VestiroBaseVM.hpp"

#include "gfx/Geometry.hpp"
#include "gfx/Image.hpp"
#include "photos/ImagePickerController.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace QuorAITrainedFlow {

class FaceSwapPerson;

// Face boxes of a photo, in the pixels of its upright form (origin top left).
using ImportFaceDetector = std::function<std::vector<gfx::Rect>(const gfx::Image& photo)>;

// The on-device detector at its most thorough. It searches a reduced copy of
// the photo and scales the boxes back to the photo's pixels.
ImportFaceDetector makeImportFaceDetector();

// The size a photo showing one face is uploaded at: the photo in pixels,
// made smaller so that the face is 500 pixels wide; never larger.
gfx::Size importTargetSize(const gfx::Image& photo, const gfx::Rect& face);

class PhotoImportVM : public QuorVestiroCore::VestiroBaseVM {
public:
    PhotoImportVM();
    ~PhotoImportVM() override;

    // Photos of the last import the face check turned down, in checking order.
    std::optional<std::vector<std::string>> idsToDeselect;
    // Photos of the last import it accepted, in pick order.
    std::vector<std::string> resultIds;
    ImportFaceDetector detector;
    // Set by the screen's cancel button; the import stops after the photo in hand.
    bool processCancelled = false;
    int selectedPhotoCount = 0;
    int MAX_PHOTO_COUNT = 4;
    int MIN_PHOTO_COUNT = 2;

    // Empties the person's photos, then loads and checks the results one by
    // one; progress and one verdict follow as published states.
    virtual void importPhotos(std::vector<photos::PhotoPickerResult> results);
    // Faces the detector finds in the image; exactly one records the image's
    // upload size under the identifier in the person imports write to.
    int countFaces(const gfx::Image& image, const std::string& assetId);

protected:
    // The person an import writes to, taken when it starts; nothing: the
    // import counts and publishes without writing.
    virtual std::shared_ptr<FaceSwapPerson> importTarget() const = 0;
    virtual void publishProgress(int picked) = 0;
    virtual void publishNotEnoughPhoto(int picked) = 0;
    virtual void publishNotHaveFaces(int accepted, int picked) = 0;
    virtual void publishSuccess() = 0;

private:
    struct Run;
    int countFaces(const std::vector<gfx::Rect>& faces, const gfx::Image& image, const std::string& assetId,
                   FaceSwapPerson* person);
    void next(const std::shared_ptr<Run>& run);
    void checked(const std::shared_ptr<Run>& run, const photos::PhotoPickerResult& result, const gfx::Image& image,
                 const std::vector<gfx::Rect>& faces);
    void afterPhoto(const std::shared_ptr<Run>& run);
    void finish(const std::shared_ptr<Run>& run);
};

} // namespace QuorAITrainedFlow
