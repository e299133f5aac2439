/*
 * Collects registered actions in one open group, which moves to a stack when its outermost level
 * closes. Undoing or redoing pops a group and runs its handlers with the mode set, and that mode
 * decides which stack receives whatever the handlers register. All of this lives in a shared
 * State, so an end-of-turn callback can tell whether the manager still exists.
 */
#include "core/UndoManager.hpp"

#include <algorithm>
#include <vector>

#include "dispatch/RunLoop.hpp"

namespace core {

namespace {

struct Action {
    const void* target;
    UndoManager::Handler handler;
};

using Group = std::vector<Action>;

} // namespace

struct UndoManager::State {
    std::vector<Group> undoStack, redoStack;
    Group open; // the group being filled
    int level = 0;
    bool groupsByEvent = true;
    bool eventGroupOpen = false; // the open level-1 group was opened by a registration
    enum class Mode { normal, undoing, redoing } mode = Mode::normal;

    std::vector<Group>& target() { return mode == Mode::undoing ? redoStack : undoStack; }

    // Only the step from level 1 to 0 stores the group; from 2 to 1 it just counts down. An empty
    // group leaves no undo step, and a call at level 0 does nothing.
    void close() {
        if (level == 0)
            return;
        if (--level > 0)
            return;
        eventGroupOpen = false;
        if (open.empty())
            return;
        target().push_back(std::move(open));
        open.clear();
    }
};

UndoManager::UndoManager() : state_(std::make_shared<State>()) {}
UndoManager::~UndoManager() = default;

void UndoManager::registerUndo(const void* target, Handler handler) {
    State& s = *state_;
    if (s.level == 0) {
        if (!s.groupsByEvent) {
            // Without a group there is nothing to add the action to.
            s.target().push_back(Group{{target, std::move(handler)}});
            // A fresh action invalidates the redo steps, but one registered while redoing must
            // keep those still waiting.
            if (s.mode == State::Mode::normal)
                s.redoStack.clear();
            return;
        }
        s.level = 1;
        s.eventGroupOpen = true;
        std::weak_ptr<State> weak = state_;
        dispatch::RunLoop::main().atEndOfTurn([weak] {
            // undo() or removeAllActions() may have ended the group earlier in the turn, and a
            // nested explicit group may still be open, so both conditions are checked again.
            if (auto state = weak.lock(); state && state->eventGroupOpen && state->level == 1)
                state->close();
        });
    }
    s.open.push_back({target, std::move(handler)});
    if (s.mode == State::Mode::normal)
        s.redoStack.clear();
}

bool UndoManager::groupsByEvent() const {
    return state_->groupsByEvent;
}
void UndoManager::setGroupsByEvent(bool groupsByEvent) {
    state_->groupsByEvent = groupsByEvent;
}

void UndoManager::beginUndoGrouping() {
    State& s = *state_;
    if (s.level == 0)
        s.eventGroupOpen = false;
    ++s.level;
}

void UndoManager::endUndoGrouping() {
    state_->close();
}

int UndoManager::groupingLevel() const {
    return state_->level;
}

bool UndoManager::canUndo() const {
    const State& s = *state_;
    // During undo or redo the open group holds the reverse step being built, so it doesn't count
    // here.
    return !s.undoStack.empty() || (s.mode == State::Mode::normal && !s.open.empty());
}

bool UndoManager::canRedo() const {
    return !state_->redoStack.empty();
}

void UndoManager::undo() {
    State& s = *state_;
    if (s.mode != State::Mode::normal)
        return;
    // Actions registered this turn become the newest step, so they are what gets undone.
    if (s.level == 1 && s.eventGroupOpen)
        s.close();
    if (s.level > 0 || s.undoStack.empty())
        return;
    // Taken off the stack before running, so handlers can change the stacks without disturbing the
    // loop.
    Group group = std::move(s.undoStack.back());
    s.undoStack.pop_back();
    s.mode = State::Mode::undoing;
    beginUndoGrouping();
    // Registered A, B, C run as C, B, A; their reverse actions are registered in that order, so
    // redo runs them as A, B, C.
    for (auto it = group.rbegin(); it != group.rend(); ++it)
        it->handler();
    // Must precede the return to normal mode, or the group would land on the undo stack.
    endUndoGrouping();
    s.mode = State::Mode::normal;
}

void UndoManager::redo() {
    State& s = *state_;
    if (s.mode != State::Mode::normal)
        return;
    if (s.level == 1 && s.eventGroupOpen)
        s.close();
    if (s.level > 0 || s.redoStack.empty())
        return;
    Group group = std::move(s.redoStack.back());
    s.redoStack.pop_back();
    s.mode = State::Mode::redoing;
    beginUndoGrouping();
    for (auto it = group.rbegin(); it != group.rend(); ++it)
        it->handler();
    endUndoGrouping();
    s.mode = State::Mode::normal;
}

bool UndoManager::isUndoing() const {
    return state_->mode == State::Mode::undoing;
}
bool UndoManager::isRedoing() const {
    return state_->mode == State::Mode::redoing;
}

void UndoManager::removeAllActions() {
    State& s = *state_;
    s.undoStack.clear();
    s.redoStack.clear();
    s.open.clear();
    s.level = 0;
    s.eventGroupOpen = false;
}

void UndoManager::removeAllActions(const void* target) {
    State& s = *state_;
    auto strip = [target](Group& g) {
        std::erase_if(g, [target](const Action& a) { return a.target == target; });
    };
    strip(s.open);
    for (auto* stack : {&s.undoStack, &s.redoStack}) {
        for (Group& g : *stack)
            strip(g);
        // Groups left empty are dropped, so no undo or redo is spent on a step that does nothing.
        std::erase_if(*stack, [](const Group& g) { return g.empty(); });
    }
}

} // namespace core
