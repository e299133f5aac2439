#pragma once
// The per-person import's view model: the people of a two-person job from
// the paths configuration, the person being worked on, the import of that
// person's photos, and the rules that move the people on.

#include "QuorAITrainedFlow/import/PhotoImportVM.hpp"

#include <memory>

namespace QuorAITrainedFlow {

class ImportPhoto2ViewState : public QuorVestiroCore::ViewState {
public:
    enum class Kind { progress, notEnoughPhoto, notHaveFaces, peopleReady, success };

    explicit ImportPhoto2ViewState(Kind kind, int count = 0, int total = 0) : kind(kind), count(count), total(total) {}

    const Kind kind;
    // progress, notEnoughPhoto: the photos picked; notHaveFaces: the photos accepted.
    const int count;
    // notHaveFaces: the photos picked.
    const int total;
};

const char* toString(ImportPhoto2ViewState::Kind kind);

// What the advance rule asks of the screen.
struct PeopleAdvance {
    bool continueEnabled = false;
    // The expanded person changed: every card is drawn again.
    bool reloadCards = false;
};

class ImportPhoto2VM : public PhotoImportVM {
public:
    ImportPhoto2VM();

    // The person being worked on; -1 when every card is collapsed.
    int expandedCell = 0;

    // One person per entry of the flow's collection's people, each with its
    // gender; publishes peopleReady. A configuration without the path, the
    // collection or its people leaves no people and publishes nothing.
    void setupPeople();
    // The person at expandedCell, or nothing.
    std::shared_ptr<FaceSwapPerson> expandedPerson() const;
    // The expanded person is ready with enough accepted photos and a skin colour, else notReady.
    void updateExpandedPersonStatus();
    // Starts and expands the first person who is not ready; the continue
    // button is enabled only when nobody is left.
    PeopleAdvance advance();

protected:
    std::shared_ptr<FaceSwapPerson> importTarget() const override { return expandedPerson(); }
    void publishProgress(int picked) override;
    void publishNotEnoughPhoto(int picked) override;
    void publishNotHaveFaces(int accepted, int picked) override;
    void publishSuccess() override;

private:
    void publish(ImportPhoto2ViewState::Kind kind, int count = 0, int total = 0);
};

} // namespace QuorAITrainedFlow
