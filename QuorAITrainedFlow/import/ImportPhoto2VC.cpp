/*
 * Runs the import screen where each person of the job has a card for photos and a skin tone. The
 * people live in FaceSwapKeeper and the open card's index in the view model, and cards are redrawn
 * from these two, so code here changes the data first and reloads afterwards. A tap on a card
 * opens or closes it, a photo tap leads through openGallery to the picker, and picked results go
 * to beginImport. Outcomes come back through importFailed or importCompleted, which recompute the
 * person's status, the continue button and the card.
 */
#include "QuorAITrainedFlow/import/ImportPhoto2VC.hpp"
#include "QuorAITrainedFlow/results/ModuleArt.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/import/ImportArt.hpp"
#include "QuorAITrainedFlow/import/ImportText.hpp"
#include "QuorAITrainedFlow/import/ImportViews.hpp"
#include "QuorAITrainedFlow/import/MultiSelectionCell.hpp"

#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"

#include "dispatch/DispatchQueue.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Screen.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

namespace QuorAITrainedFlow {

using namespace QuorVestiroCore;
using Kind = ImportPhoto2ViewState::Kind;

namespace {

// sizeForItem gives the open card the first height and the others the second, so a card must be
// reloaded when it opens or closes.
constexpr double kExpandedHeight = 208;
constexpr double kCollapsedHeight = 56;
constexpr double kHeaderHeight = 72;

template <class T> void setHidden(const std::weak_ptr<T>& view, bool hidden) {
    if (auto v = view.lock())
        v->setHidden(hidden);
}

} // namespace

// Callbacks and queued blocks capture this weak pointer, so a pending image load or delayed tap
// does not keep a closed screen alive.
std::weak_ptr<ImportPhoto2VC> ImportPhoto2VC::weakSelf() {
    return std::static_pointer_cast<ImportPhoto2VC>(sharedController());
}

void ImportPhoto2VC::loadView() {
    auto root = ui::View::make();
    auto back = makeImportBackButton();
    auto title = ui::View::make<ui::Label>();
    title->setAccessibilityIdentifier("lblTitle");
    title->setFont(gfx::Font::system(17, gfx::FontWeight::semibold));
    title->setTextAlignment(gfx::TextAlignment::center);
    title->setText(coreLocalized("multi.import.page.title"));
    auto lines = makeImportStepLines(3);

    auto flow = std::make_shared<ui::CollectionViewFlowLayout>();
    // The side insets of 16 add up to the 32 that sizeForItem takes off the screen width; change
    // them together.
    flow->minimumLineSpacing = 12;
    flow->sectionInset = {8, 16, 16, 16};
    auto cards = ui::View::make<ui::CollectionView>(gfx::Rect{}, flow);
    cards->setAccessibilityIdentifier("collectionView");
    cards->setBackgroundColor(std::nullopt);
    // Cell and header must be registered under these identifiers before configureCell and
    // viewForSupplementaryElement dequeue them.
    cards->registerCell<MultiSelectionCell>(MultiSelectionCell::kReuseIdentifier);
    cards->registerSupplementaryView(ui::elementKindSectionHeader, MultiSelectionHeader::kReuseIdentifier,
                                     [] { return ui::View::make<MultiSelectionHeader>(); });

    auto bottom = ui::View::make<ui::Label>();
    bottom->setAccessibilityIdentifier("lblBottomText");
    bottom->setFont(gfx::Font::system(13));
    bottom->setTextAlignment(gfx::TextAlignment::center);
    bottom->setNumberOfLines(2);
    auto next = makeImportContinueButton();
    next->setTitle(coreLocalized("Continue"));
    auto panel = makeImportProgressPanel();

    // Order of adding is order of stacking: the cards lie at the bottom and the progress cover,
    // added last, lies over everything including the buttons.
    root->addSubview(cards);
    root->addSubview(back);
    root->addSubview(title);
    for (const auto& line : lines)
        root->addSubview(line);
    root->addSubview(bottom);
    root->addSubview(next);
    root->addSubview(panel.cover);

    hookImportButtons(*back, *next, *panel.cancel, weakSelf());

    takeOutlets(back, title, bottom, next, panel);
    // The outlets are weak, so the view tree is what keeps these views alive; every use has to
    // lock and check.
    viewStepLine1 = lines[0];
    viewStepLine2 = lines[1];
    viewStepLine3 = lines[2];
    collectionView = cards;
    setView(root);
}

void ImportPhoto2VC::viewDidLoad() {
    VestiroBaseVC::viewDidLoad();
    setupUI();
    const auto weak = weakSelf();
    // The screen serves as both data source and delegate of the cards, so the casts rely on it
    // implementing both interfaces.
    if (auto cards = collectionView.lock()) {
        cards->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(weak.lock()));
        cards->setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(weak.lock()));
    }
    auto& vm = *viewModel();
    vm.setupPeople();
    // This path is satisfied with one photo per person. The cards and the header read the minimum
    // each time they are configured, so the value set here reaches them on their next reload.
    if (VestiroEventsKeeper::shared().path.get() == VestiroPathType::aiMix)
        vm.MIN_PHOTO_COUNT = 1;
}

void ImportPhoto2VC::setupUI() {
    view()->setBackgroundColor(importColor("VestiroPageBg"));
    if (auto back = btnBack.lock())
        showBackArrow(*back);
    if (auto title = lblTitle.lock())
        title->setTextColor(importColor("VestiroAppTitle1", gfx::Color::black()));
    // All three bars take the main colour, as this is the last of three steps.
    for (const auto& line : {viewStepLine1.lock(), viewStepLine2.lock(), viewStepLine3.lock()})
        if (line)
            line->setBackgroundColor(importColor("VestiroMainColor"));
    styleImportProgressPanel(viewProgressSubContainer.lock().get(), imgApplyIcon.lock().get(),
                             lblProgressTitle.lock().get(), btnCancelProgress.lock().get());
    if (auto bottom = lblBottomText.lock()) {
        bottom->setTextColor(importColor("VestiroAppText1", gfx::Color::white(0.4)));
        bottom->setText("\U0001F512 " + coreLocalized("multi.photos.bottom.text"));
    }
    if (auto next = btnContinue.lock()) {
        next->setBackgroundColor(importColor("VestiroDisabledBgColor"));
        next->setTitleColor(importColor("VestiroDisabledTextColor"));
        // Nobody is ready yet: the advance rule enables it.
        next->setEnabled(false);
        next->setUserInteractionEnabled(false);
    }
}

void ImportPhoto2VC::viewDidLayoutSubviews() {
    VestiroBaseVC::viewDidLayoutSubviews();
    const auto b = view()->bounds();
    const auto safe = view()->safeAreaInsets();
    const double W = b.width(), H = b.height(), top = safe.top;
    if (auto back = btnBack.lock())
        back->setFrame({8, top + 4, 44, 44});
    if (auto title = lblTitle.lock())
        title->setFrame({60, top + 4, W - 120, 44});
    layoutImportStepLines({viewStepLine1.lock(), viewStepLine2.lock(), viewStepLine3.lock()}, {16, top + 56, W - 32, 4});
    // The layout is worked out from the bottom upwards. With a height of 844 and safe insets of 47
    // and 34, the button starts at 844 - 34 - 16 - 52 = 742, the note at 742 - 8 - 36 = 698, and
    // the cards fill 115 to 690.
    const double buttonY = H - safe.bottom - 16 - 52;
    if (auto next = btnContinue.lock())
        next->setFrame({16, buttonY, W - 32, 52});
    const double bottomY = buttonY - 8 - 36;
    if (auto bottom = lblBottomText.lock())
        bottom->setFrame({24, bottomY, W - 48, 36});
    if (auto cards = collectionView.lock())
        cards->setFrame({0, top + 68, W, std::max(0.0, bottomY - 8 - (top + 68))});
    if (auto cover = viewProgress.lock())
        layoutImportProgressPanel(*cover, b);
}

// ---------------------------------------------------------------- actions

void ImportPhoto2VC::btnContinueTapped() { continueToUpload(); }

void ImportPhoto2VC::continueToUpload() {
    auto& events = VestiroEventsKeeper::shared();
    // Logged before the path is checked, so the tap is counted even when no screen follows.
    events.logEvent(EventName::app_edit);
    const auto path = events.path.get();
    if (!path)
        return;
    switch (*path) {
    case VestiroPathType::animateDiff:
    case VestiroPathType::faceSwapRoop:
    case VestiroPathType::aiAvatar:
    case VestiroPathType::aiMix: FaceSwapKeeper::showUploadPhoto(sharedController()); break;
    default: break;
    }
}

void ImportPhoto2VC::openGallery() {
    VestiroEventsKeeper::shared().logEvent(EventName::galleryOpen);
    // The flag is raised before the picker is presented asynchronously, so a second tap in between
    // cannot present it twice. Every way out of the gallery has to lower it again, or the gallery
    // would never reopen.
    if (isGalleryOpen)
        return;
    isGalleryOpen = true;
    auto& vm = *viewModel();
    const int person = vm.expandedCell;
    // Each person keeps a picker of their own under their card index, so reopening the gallery
    // returns to that person's earlier selection. The photo limit is read only when the picker is
    // created.
    if (!pickerControllers.contains(person)) {
        photos::PhotoPickerConfiguration configuration;
        configuration.selectionLimit = vm.MAX_PHOTO_COUNT;
        pickerControllers[person] = std::make_shared<photos::PhotoPickerController>(configuration);
    }
    const auto weak = weakSelf();
    // The person's index is captured now, so opening another card before the block runs does not
    // switch the picker.
    dispatch::DispatchQueue::main().async([weak, person] {
        auto self = weak.lock();
        if (!self)
            return;
        auto it = self->pickerControllers.find(person);
        // The picker is looked up again because the map may have changed while the block was
        // queued.
        if (it == self->pickerControllers.end()) {
            self->isGalleryOpen = false;
            return;
        }
        auto picker = it->second;
        hookImportPicker(*picker, weak);
        QuorAnalytics::occludeFromSessionRecording(picker->view().get());
        // A picker that cannot be shown (the screen already presents something) leaves the gallery closed.
        if (!ui::present(self, picker, true))
            self->isGalleryOpen = false;
    });
}

void ImportPhoto2VC::addPhotoTapped() {
    const auto weak = weakSelf();
    // openGallery reads the open card when the delay of 0.1 seconds ends, not at the moment of the
    // tap.
    dispatch::DispatchQueue::main().asyncAfter(0.1, [weak] {
        if (auto self = weak.lock())
            self->openGallery();
    });
}

void ImportPhoto2VC::picker(photos::PhotoPickerController& picker, std::vector<photos::PhotoPickerResult> results) {
    ui::dismiss(picker.sharedController(), true);
    isGalleryOpen = false;
    // An empty result starts no import, so the person's earlier photos and status stay as they
    // are.
    if (!results.empty())
        beginImport(*viewModel(), std::move(results));
}

// Covers a gallery closed without delivering results; without it the flag would stay raised and
// openGallery would return early from then on.
void ImportPhoto2VC::presentationControllerDidDismiss(ui::ViewController&) { isGalleryOpen = false; }

// The button of a warning leads straight back to the gallery, for whichever card is open.
void ImportPhoto2VC::firstButtonClicked(const std::optional<std::string>&) { openGallery(); }

// ---------------------------------------------------------------- people

void ImportPhoto2VC::updateExpandedPersonStatus(bool refresh) {
    // The view model works on the open card's person, so this has to run while expandedCell still
    // points at them. Without refresh the button and the other cards stay as they are.
    viewModel()->updateExpandedPersonStatus();
    if (refresh)
        updateContinueAndExpansion();
}

void ImportPhoto2VC::updateContinueAndExpansion() {
    // The view model decides from all its state whether the user may go on; this method only
    // carries the answer over to the button and the cards.
    const auto advance = viewModel()->advance();
    if (auto next = btnContinue.lock()) {
        next->setEnabled(advance.continueEnabled);
        next->setUserInteractionEnabled(advance.continueEnabled);
        if (advance.continueEnabled) {
            next->setBackgroundColor(importColor("VestiroMainColor"));
            next->setTitleColor(gfx::DynamicColor{gfx::Color::whiteColor()});
        } else {
            next->setBackgroundColor(importColor("VestiroDisabledBgColor"));
            next->setTitleColor(importColor("VestiroDisabledTextColor"));
        }
    }
    // Reloading comes last, when the view model has already settled what the cards will read.
    if (advance.reloadCards)
        reloadCards();
}

void ImportPhoto2VC::skinChosen(MultiSelectionCell& cell) {
    // The status is recomputed first, because the new skin tone may be what makes the person
    // ready. The success mark then goes straight onto the cell, which covers the case where no
    // reload was asked for.
    updateExpandedPersonStatus(true);
    if (auto person = viewModel()->expandedPerson(); person && person->status == FaceSwapPersonStatus::ready)
        cell.showSuccess();
}

void ImportPhoto2VC::toggleCard(int index) {
    auto& vm = *viewModel();
    const int count = static_cast<int>(FaceSwapKeeper::shared().people.size());
    // A tap on the open card closes it. With card 1 open, a tap on 1 sets expandedCell to -1,
    // meaning no card is open, and reloads only card 1; a tap on 2 goes to expandCard.
    if (index == vm.expandedCell) {
        // Has to come before expandedCell becomes -1, after which there is no open person left to
        // update.
        updateExpandedPersonStatus(false);
        vm.expandedCell = -1;
        if (auto cards = collectionView.lock(); cards && index >= 0 && index < count)
            cards->reloadItems({ui::IndexPath::forItem(index, 0)});
        return;
    }
    expandCard(index);
}

void ImportPhoto2VC::expandCard(int index) {
    auto& vm = *viewModel();
    const int count = static_cast<int>(FaceSwapKeeper::shared().people.size());
    const int old = vm.expandedCell;
    // Changed before the reload, since sizeForItem and configureCell compare against it to choose
    // height and look.
    vm.expandedCell = index;
    auto cards = collectionView.lock();
    if (!cards)
        return;
    // Both the closing and the opening card change: going from 0 to 2 reloads 0 and 2, while going
    // from -1 to 2 reloads only 2. The range checks also drop an index the people list no longer
    // has.
    std::vector<ui::IndexPath> items;
    if (old >= 0 && old < count)
        items.push_back(ui::IndexPath::forItem(old, 0));
    if (index >= 0 && index < count)
        items.push_back(ui::IndexPath::forItem(index, 0));
    cards->reloadItems(items);
}

void ImportPhoto2VC::reloadCards() {
    if (auto cards = collectionView.lock())
        cards->reloadData();
}

void ImportPhoto2VC::reloadExpandedItem() {
    const int row = viewModel()->expandedCell;
    auto cards = collectionView.lock();
    // With no card open the row is -1 and nothing is reloaded.
    if (cards && row >= 0 && row < static_cast<int>(FaceSwapKeeper::shared().people.size()))
        cards->reloadItems({ui::IndexPath::forItem(row, 0)});
}

// ---------------------------------------------------------------- states

void ImportPhoto2VC::onStateChanged(const ViewState& state) {
    auto import = dynamic_cast<const ImportPhoto2ViewState*>(&state);
    // States of another type are ignored, and an import outcome that the shared handler has dealt
    // with needs nothing more here.
    if (!import || onImportOutcome(*import, 0))
        return;
    if (import->kind == Kind::peopleReady) {
        // A started person's open card asks for photos without showing an error, which a notReady
        // one would.
        if (auto person = viewModel()->expandedPerson())
            person->status = FaceSwapPersonStatus::started;
        // The reload is queued on the main queue, so it happens after the current state change has
        // been handled.
        dispatch::DispatchQueue::main().async([weak = weakSelf()] {
            if (auto self = weak.lock())
                self->reloadCards();
        });
    }
}

bool ImportPhoto2VC::dropRejectedPhotos() {
    // The person's picker keeps the pick without the photos the face check turned down.
    auto& vm = *viewModel();
    // The result tells the caller whether any photo was rejected, even when the open card has no
    // picker to deselect it in.
    if (!vm.idsToDeselect || vm.idsToDeselect->empty())
        return false;
    if (auto it = pickerControllers.find(vm.expandedCell); it != pickerControllers.end())
        it->second->deselectAssets(*vm.idsToDeselect);
    return true;
}

void ImportPhoto2VC::importFailed(bool rejected) {
    if (rejected)
        dropRejectedPhotos();
    // Status first, then the card: the reload draws whatever status the person has at that moment.
    // importCompleted follows the same order.
    updateExpandedPersonStatus(true);
    reloadExpandedItem();
}

void ImportPhoto2VC::importCompleted() {
    // Enough photos came through, but one without a face was left out: the person hears why.
    if (dropRejectedPhotos())
        showWarning(QuorWarning::noFace, std::static_pointer_cast<ImportPhoto2VC>(sharedController()));
    updateExpandedPersonStatus(true);
    reloadExpandedItem();
}

// ---------------------------------------------------------------- cards

int ImportPhoto2VC::numberOfItems(ui::CollectionView&, int) {
    return static_cast<int>(FaceSwapKeeper::shared().people.size());
}

std::shared_ptr<ui::CollectionViewCell> ImportPhoto2VC::cellForItem(ui::CollectionView& collectionView,
                                                                    const ui::IndexPath& indexPath) {
    return configureCell(collectionView, indexPath);
}

std::shared_ptr<ui::CollectionViewCell> ImportPhoto2VC::configureCell(ui::CollectionView& collectionView,
                                                                      const ui::IndexPath& indexPath) {
    auto cell = collectionView.dequeue<MultiSelectionCell>(MultiSelectionCell::kReuseIdentifier, indexPath);
    const auto& people = FaceSwapKeeper::shared().people;
    const int r = indexPath.item;
    // A reload can ask for an index the people list no longer has; the collection view still needs
    // a cell, so a bare one is returned.
    if (!cell || r < 0 || r >= static_cast<int>(people.size()))
        return cell ? cell : ui::View::make<ui::CollectionViewCell>();
    const auto person = people[static_cast<std::size_t>(r)];
    auto& vm = *viewModel();
    const int expanded = vm.expandedCell, min = vm.MIN_PHOTO_COUNT;
    // showThumbnail compares this with the row it was started for, so it must be set before any
    // image load begins.
    cell->index = r;

    // Anything other than "male", a missing gender included, gets the second colour and title.
    const bool male = person->gender && *person->gender == "male";
    if (auto dot = cell->viewSectionDot.lock())
        dot->setBackgroundColor(colorFromHex(male ? "#8DCFFF" : "#FF8DB6").value_or(gfx::Color::clear()));
    if (auto title = cell->lblSectionTitle.lock())
        title->setText(coreLocalized(male ? "Male" : "Female"));
    // Clears what the reused cell showed before. It must precede the skin, thumbnail and status
    // steps below, or it would wipe what they set.
    cell->resetContent();

    if (person->skin) {
        const auto tiles = cell->skinButtons();
        // The tiles pair with kSkinTones by position, so their order must match; the limit of 4
        // keeps the index within the tones used here.
        for (std::size_t i = 0; i < tiles.size() && i < 4; ++i)
            if (*person->skin == kSkinTones[i]) {
                cell->selectSkin(*tiles[i]);
                break;
            }
    }

    if (person->photoPickerResults) {
        const auto weak = weakSelf();
        std::weak_ptr<MultiSelectionCell> weakCell = cell;
        const auto& results = *person->photoPickerResults;
        for (std::size_t i = 0; i < results.size(); ++i) {
            const auto& provider = results[i].itemProvider;
            // A skipped result leaves its slot empty and the others keep theirs: if only results 0
            // and 2 can load, thumbnails 0 and 2 are filled.
            if (!provider || !provider->canLoadImage())
                continue;
            provider->loadImage([weak, weakCell, i, indexPath](std::optional<gfx::Image> image) {
                // The image may arrive after the screen has gone or the cell was reused; the locks
                // cover the first case and showThumbnail the second.
                auto self = weak.lock();
                auto cell = weakCell.lock();
                if (self && cell && image)
                    self->showThumbnail(*image, static_cast<int>(i), *cell, indexPath);
            });
        }
    }

    // No results at all count as too few. With a minimum of 2, one photo is not enough and two
    // are; aiMix is content with one.
    const bool enoughPhotos = person->photoPickerResults && static_cast<int>(person->photoPickerResults->size()) >= min;
    auto add = cell->btnAddPhoto.lock();
    auto setAddTitle = [&](const char* key) {
        if (add)
            add->setTitle(coreLocalized(key));
    };
    if (r == expanded) {
        setHidden(cell->imgViewDownArrow, false);
        setHidden(cell->viewSectionDisabled, true);
        cell->showArrowUp();
        switch (person->status) {
        case FaceSwapPersonStatus::started: setAddTitle("multi.import.photos.add"); break;
        case FaceSwapPersonStatus::notReady:
            setAddTitle(enoughPhotos ? "multi.import.photos.change" : "multi.import.photos.add");
            // The first flag marks the photos as lacking and the second the skin tone, so both can
            // show at once. One photo of two with a skin chosen gives true, false.
            cell->showError(!enoughPhotos, !person->skin);
            break;
        case FaceSwapPersonStatus::ready:
            cell->showSuccess();
            setAddTitle("multi.import.photos.change");
            break;
        default: break;
        }
    } else {
        if (person->status != FaceSwapPersonStatus::disabled) {
            setHidden(cell->imgViewDownArrow, false);
            if (person->status == FaceSwapPersonStatus::ready)
                cell->showSuccess();
            else
                cell->showError(person->photoPickerResults &&
                                    static_cast<int>(person->photoPickerResults->size()) < min,
                                !person->skin);
            setHidden(cell->viewSectionDisabled, true);
        } else {
            // A disabled person's card loses its arrow and is covered by the disabled view.
            setHidden(cell->imgViewDownArrow, true);
            setHidden(cell->viewSectionDisabled, false);
        }
        cell->showArrowDown();
    }

    const auto weak = weakSelf();
    // The cell owns the closures below, so a strong pointer to the cell inside one would make it
    // keep itself alive.
    std::weak_ptr<MultiSelectionCell> weakCell = cell;
    cell->photoTapped = [weak] {
        if (auto self = weak.lock())
            self->addPhotoTapped();
    };
    cell->skinSelected = [weak, weakCell] {
        auto self = weak.lock();
        auto cell = weakCell.lock();
        if (self && cell)
            self->skinChosen(*cell);
    };
    // The index comes from the cell at the time of the tap, not from this configuration.
    cell->sectionSelected = [weak](int index) {
        if (auto self = weak.lock())
            self->toggleCard(index);
    };
    cell->setNeedsLayout();
    return cell;
}

void ImportPhoto2VC::showThumbnail(const gfx::Image& image, int index, MultiSelectionCell& cell,
                                   const ui::IndexPath& indexPath) {
    // A card reused for another person meanwhile shows nothing of this one.
    if (cell.index != indexPath.item || index < 0 || index > 3)
        return;
    const auto thumbs = cell.thumbnails();
    // The first photo doubles as the person's picture in the card's heading.
    if (index == 0)
        if (auto profile = cell.imgViewSectionProfile.lock())
            profile->setImage(ui::Image(image));
    if (static_cast<std::size_t>(index) < thumbs.size())
        thumbs[static_cast<std::size_t>(index)]->setImage(ui::Image(image));
}

std::shared_ptr<ui::CollectionReusableView> ImportPhoto2VC::viewForSupplementaryElement(ui::CollectionView& collectionView,
                                                                                        const std::string& kind,
                                                                                        const ui::IndexPath& indexPath) {
    if (kind != ui::elementKindSectionHeader)
        return ui::View::make<ui::CollectionReusableView>();
    auto header = std::dynamic_pointer_cast<MultiSelectionHeader>(
        collectionView.dequeueReusableSupplementaryView(kind, MultiSelectionHeader::kReuseIdentifier, indexPath));
    if (!header)
        return ui::View::make<ui::CollectionReusableView>();
    auto& vm = *viewModel();
    auto subtitle = coreLocalized("multi.import.page.subtitle");
    // The localised text carries the digits 2 and 4 as placeholders for the limits; with a minimum
    // of 1, each "2" becomes "1".
    subtitle = replacingAll(subtitle, "2", std::to_string(vm.MIN_PHOTO_COUNT));
    subtitle = replacingAll(subtitle, "4", std::to_string(vm.MAX_PHOTO_COUNT));
    if (auto label = header->lblSubtitle.lock())
        label->setText(subtitle);
    return header;
}

void ImportPhoto2VC::didSelectItem(ui::CollectionView& collectionView, const ui::IndexPath& indexPath) {
    // Cards do not stay selected; opening and closing runs through the cell's sectionSelected
    // callback instead.
    collectionView.deselectItem(indexPath, false);
}

std::optional<gfx::Size> ImportPhoto2VC::sizeForItem(ui::CollectionView&, const ui::IndexPath& indexPath) {
    // On a screen 390 wide a card is 390 - 32 = 358 wide.
    const double width = ui::Screen::main().bounds().width() - 32;
    return gfx::Size{width, indexPath.item == viewModel()->expandedCell ? kExpandedHeight : kCollapsedHeight};
}

std::optional<gfx::Size> ImportPhoto2VC::referenceSizeForHeader(ui::CollectionView& collectionView, int) {
    return gfx::Size{collectionView.bounds().width(), kHeaderHeight};
}

} // namespace QuorAITrainedFlow
