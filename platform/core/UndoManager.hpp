#pragma once

#include <functional>
#include <memory>

namespace core {

// Undo and redo stacks of groups of actions. Each registration names a target (used only
// to remove its actions) and a handler that undoes one step; a handler run by undo()
// registers the step back, and those registrations land on the redo stack.
//
// With `groupsByEvent` (the default) registrations are grouped by turn of the main run
// loop: the first registration of a turn opens a group that closes when the turn ends.
// Main thread only.
class UndoManager {
public:
    UndoManager();
    ~UndoManager();
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;

    using Handler = std::function<void()>;

    void registerUndo(const void* target, Handler handler);

    bool groupsByEvent() const;
    void setGroupsByEvent(bool groupsByEvent);
    // Explicit groups nest; only the outermost one becomes an undo step.
    void beginUndoGrouping();
    void endUndoGrouping();
    int groupingLevel() const;

    bool canUndo() const;
    bool canRedo() const;
    // Closes a group the current turn opened, then runs the newest group's handlers,
    // newest first.
    void undo();
    void redo();
    bool isUndoing() const;
    bool isRedoing() const;

    void removeAllActions();
    void removeAllActions(const void* target);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace core
