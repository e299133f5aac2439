/*
 * Declares the photo strip screen and the cell it draws photos with. The screen is data source and
 * delegate for its strips and also the delegate of the system pickers, so scrolling, taps and
 * picked photos all come back to one object. Lists and paging state live in the view model, while
 * the flags here cover access, a running pick and device size. The cell looks after its own
 * picture request.
 */
#pragma once

#include "Pictora/Album/FeedAlbumViewModel.hpp"
#include "Pictora/Editor/EditorCameFrom.hpp"
#include "Pictora/Shell/Base/BaseButton.hpp"
#include "Pictora/Shell/Base/BaseCollectionCell.hpp"
#include "Pictora/Shell/Base/BaseVC.hpp"
#include "photos/ImageManager.hpp"
#include "photos/ImagePickerController.hpp"
#include "photos/PhotoLibrary.hpp"
#include "ui/CollectionView.hpp"
#include "ui/Permissions.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace Pictora {

// A photo of the legacy strip; a reused cell cancels its pending picture.
class PhotoLibCollectionCell : public BaseCollectionCell {
public:
    using BaseCollectionCell::BaseCollectionCell;
    ~PhotoLibCollectionCell() override;
    std::shared_ptr<ui::ImageView> photoImageView;
    // Public because the screen reads it on a tap and passes it on with the pick. Empty after
    // reuse, until configure is called again.
    std::optional<photos::ImageRequestID> imageRequestID;

    void setupViews() override;
    // The cell needs its final frame beforehand, since the picture is requested at that size.
    virtual void configure(const photos::Asset& asset);
    void prepareForReuse() override;

private:
    // Raised by configure and prepareForReuse. A picture is accepted only if it carries the
    // current value.
    std::uint64_t generation_ = 0;
};

// The legacy home screen's strip of face photos: asks for access in place,
// fills batch by batch, and hands a pick, the camera's photo or the system
// picker's to the editor with the origin "feed".
class FeedAlbumVC : public BaseVC<FeedAlbumViewModel>,
                    public ui::CollectionViewDataSource,
                    public ui::CollectionViewDelegate,
                    public photos::ImagePickerControllerDelegate {
public:
    FeedAlbumVC();
    ~FeedAlbumVC() override;

    std::shared_ptr<ui::CollectionView> photoLibCollectionView;
    std::shared_ptr<ui::View> permissionContainerView;
    std::shared_ptr<ui::View> permissionAlertView;
    std::shared_ptr<BaseButton> allowBtn;
    std::shared_ptr<ui::Label> permissionMessageText;
    std::shared_ptr<ui::CollectionView> skeletCollectionView;
    // Decides what the permission button does: open the settings when true, raise the access
    // prompt when false.
    bool openSettingsForAllowAccess = false;
    // Set on granted access and not reset by this class, so later appearances skip the check.
    bool albumRefreshed = false;
    // True from a picker's first result until this screen has disappeared.
    bool processOpened = false;
    bool isSmall;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void stateChanged(const ViewState& state) override;

    // With an undecided status and no request, the completion is not called. An empty completion
    // is allowed.
    void checkPhotoAuthorization(photos::AuthorizationStatus status, bool request, std::function<void(bool)> completion);
    void afterAuthorization(bool granted, std::function<void()> then);
    // Checks library access (asking for it with `request`); once granted, fetches every photo.
    void authorizeLibrary(bool request);
    void showPermissionView(bool show);
    void allowTapped();
    void fetchAllPhotos();
    void cameraTapped();
    void cameraAuthorizationAnswered();
    virtual void openCamera();
    void showCameraDeniedAlert();
    void albumTapped();
    virtual void openPhotoPicker();
    void photoLibraryDidChange(const photos::Change& change);

    // Serves both strips and tells them apart by address, so the two strips must exist before it
    // is called.
    int numberOfItems(ui::CollectionView&, int section) override;
    std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView&, const ui::IndexPath& indexPath) override;
    void didSelectItem(ui::CollectionView&, const ui::IndexPath& indexPath) override;
    void willDisplayCell(ui::CollectionView&, ui::CollectionViewCell&, const ui::IndexPath& indexPath) override;
    void pickerDidFinish(photos::ImagePickerController& picker, const photos::ImagePickerInfo& info) override;
    void pickerDidCancel(photos::ImagePickerController& picker) override;

    bool isObservingLibrary() const { return libraryObserver_ != 0; }

private:
    std::weak_ptr<FeedAlbumVC> weakSelf();
    std::shared_ptr<ui::CollectionViewLayout> makeStripLayout();
    void applyStyle();
    void applyColors();
    // Both counts are those seen when the work was queued. The call does nothing if the lists no
    // longer fit them.
    void drawFoundPhotos(std::size_t found, std::size_t drawn);
    void showLimitedPhotos();
    void requestNextBatch();
    // The picked photo is made ready for the editor on photoWork, then pushed.
    dispatch::DispatchQueue photoWork{"feed.album.photo"};
    void handOver(const std::optional<gfx::Image>& image, bool isCamera, EditorCameFrom cameFrom);
    void pushEditor(const gfx::Image& upright, bool isCamera, EditorCameFrom cameFrom);
    void observeLibrary();
    // The observer's id, with zero standing for none. The destructor uses it to unregister.
    std::uint64_t libraryObserver_ = 0;
};

} // namespace Pictora
