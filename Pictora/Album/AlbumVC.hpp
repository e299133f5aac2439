#pragma once

#include "Pictora/Album/AlbumVM.hpp"
#include "Pictora/Editor/EditorCameFrom.hpp"
#include "Pictora/Shell/Base/BaseButton.hpp"
#include "Pictora/Shell/Base/BaseVC.hpp"
#include "Pictora/Views/DeeplinkSnackView.hpp"
#include "photos/ImagePickerController.hpp"
#include "photos/PhotoLibrary.hpp"
#include "ui/Permissions.hpp"
#include "rx/Cancellable.hpp"
#include "ui/CollectionView.hpp"
#include "ui/controls/ActivityIndicatorView.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/StackView.hpp"
#include "ui/controls/VisualEffectView.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace media {
class LottieAnimationView;
}

namespace Pictora {

// The photo picker screen: the Recommended (photos with a usable face),
// Selfies and Favorites tabs over the photo library, the camera and the system
// picker; a picked photo goes, capped at 1600 pixels and upright, to the
// editor or the face tune screen, pushed on top of this screen.
class AlbumVC : public BaseVC<AlbumVM>,
                public ui::CollectionViewDataSource,
                public ui::CollectionViewDelegate,
                public photos::ImagePickerControllerDelegate {
public:
    AlbumVC();
    ~AlbumVC() override;

    // How the next screens are made: the editor screen and the face tune
    // screen register their makers (the editor's goes through the screen
    // coordinator). Without a maker nothing is pushed.
    using EditorMaker =
        std::function<std::shared_ptr<ui::ViewController>(const gfx::Image&, EditorCameFrom cameFrom, bool isCamera)>;
    using ReshapeMaker = std::function<std::shared_ptr<ui::ViewController>(const gfx::Image&)>;
    static void setEditorMaker(EditorMaker maker);
    static void setReshapeMaker(ReshapeMaker maker);
    static EditorMaker editorMaker();

    // Outlets.
    std::shared_ptr<ui::CollectionView> photosCollectionView;
    std::shared_ptr<ui::CollectionView> faceCollectionView;
    std::shared_ptr<ui::CollectionView> skeletCollectionView;
    std::shared_ptr<BaseButton> cameraBtn;
    std::shared_ptr<BaseButton> albumBtn;
    std::shared_ptr<ui::View> buttonsView;
    std::shared_ptr<ui::View> permissionContainerView;
    std::shared_ptr<ui::VisualEffectView> permissionAlertView;
    std::shared_ptr<BaseButton> allowBtn;
    std::shared_ptr<ui::Label> permissionMessageText;
    std::shared_ptr<ui::View> gradientView;
    std::shared_ptr<ui::View> actionContainer;
    std::shared_ptr<ui::View> settingsView;
    std::shared_ptr<ui::View> albumListView;
    std::shared_ptr<ui::StackView> stackView;
    double buttonsHeight = 145;
    std::shared_ptr<ui::ScrollView> albumScrollView;
    std::shared_ptr<ui::ImageView> settingsImgView;
    std::shared_ptr<ui::View> folderView;
    std::shared_ptr<ui::View> noPhotosView;
    std::shared_ptr<ui::Label> noPhotosLbl;
    std::shared_ptr<ui::Button> changeSettingsBtn;
    double permContinueBtnWidth = 0;
    std::shared_ptr<DeeplinkSnackView> deeplinkSnackView;

    // State.
    bool openSettingsForAllowAccess = false;
    bool albumRefreshed = false;
    bool photosDragging = false;
    bool processOpened = false;
    const double topButtonFirstHeight = 145;
    bool detectionFirstNoPhotosChecked = false;
    bool isDeeplinkSnackViewShown = false;
    std::vector<rx::AnyCancellable> disposeBag;
    std::shared_ptr<ui::ActivityIndicatorView> indicator;
    std::shared_ptr<ui::ActivityIndicatorView> limitedIndicator;
    std::shared_ptr<media::LottieAnimationView> animationView;
    std::shared_ptr<BaseButton> recommendedBtn;
    bool forReshape = false;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void traitCollectionDidChange(const ui::TraitCollection& previous) override;

    // Tabs and grids.
    void selectTab(int tab);
    void reloadCurrentGrid();
    void setEmptyText();

    // Access (photo library and camera).
    void checkPhotoAuthorization(photos::AuthorizationStatus status, bool request,
                                 std::function<void(bool)> completion);
    void photoAuthorizationAnswered(photos::AuthorizationStatus status, std::function<void(bool)> completion);
    void afterAuthorization(bool granted, std::function<void()> then);
    // Checks library access (asking for it with `request`); once granted, starts observing the library.
    void authorizeLibrary(bool request);
    void startObservingLibrary();
    void showPermissionView(bool show);
    void showSettingsMode();
    void showAccessLevel(photos::AuthorizationStatus status);
    void allowTapped();
    void changeSettingsTapped();
    void openSettings();
    void cameraTapped();
    void cameraAuthorizationAnswered();
    virtual void openCamera();
    void showCameraDeniedAlert();
    void albumTapped();
    virtual void openPhotoPicker();

    // Detection progress and library changes.
    void handleDetectionState(AlbumVM::DetectionState state);
    void drawFoundPhotos(std::size_t found, std::size_t drawn);
    void showLimitedPhotos();
    void requestMoreRecommended();
    void photoLibraryDidChange(const photos::Change& change);
    void saveFaceCache();

    // Pick and hand-over: the picked photo is made ready for the editor on photoWork.
    dispatch::DispatchQueue photoWork{"album.photo"};
    void openEditor(const std::optional<gfx::Image>& image, bool isCamera, EditorCameFrom cameFrom);
    void pushEditor(const gfx::Image& upright, bool isCamera, EditorCameFrom cameFrom);
    void backTapped();
    void showDeeplinkSnackIfNeeded();
    void okButtonInDeeplinkSnackViewTapped();

    // Collection views.
    int numberOfItems(ui::CollectionView&, int section) override;
    std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView&, const ui::IndexPath& indexPath) override;
    void didSelectItem(ui::CollectionView&, const ui::IndexPath& indexPath) override;
    void willDisplayCell(ui::CollectionView&, ui::CollectionViewCell&, const ui::IndexPath& indexPath) override;
    void scrollViewWillBeginDragging(ui::ScrollView&) override;
    void scrollViewDidScroll(ui::ScrollView&) override;

    // The system picker.
    void pickerDidFinish(photos::ImagePickerController& picker, const photos::ImagePickerInfo& info) override;
    void pickerDidCancel(photos::ImagePickerController& picker) override;

    // Whether the change observer is registered (it is registered once).
    bool isObservingLibrary() const { return libraryObserver_ != 0; }

private:
    std::weak_ptr<AlbumVC> weakSelf();
    void buildHeader();
    void buildTabs();
    void buildGrids();
    void buildPermissionViews();
    std::shared_ptr<ui::CollectionViewLayout> makeGridLayout();
    std::shared_ptr<BaseButton> makeTabButton(const std::string& title);
    void tabTapped(int index, const std::string& name);
    void updateTabButtons();
    void resetScrollAndHeader();
    void layoutHeaderButtons(bool stacked);
    void applyColors();
    void drawGridFade();
    void addFolderAnimation();
    void firstPhotosDrawn();
    void startIndicator(const std::shared_ptr<ui::ActivityIndicatorView>& spinner);
    void stopRecommendedIndicator();
    void makeRecommendedIndicator();
    void makeLimitedIndicator();
    void restartRecommended(photos::FetchResult<photos::Asset> after);
    void lockTouchesForPick();
    std::uint64_t libraryObserver_ = 0;
    bool viewsBuilt_ = false;
};

} // namespace Pictora
