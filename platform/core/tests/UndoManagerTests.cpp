/*
 * Checks how registered inverse actions are grouped into steps and replayed by undo and redo. A
 * counter registers its old value on every change, so its value after each call shows which
 * actions ran. With event grouping, changes made in one turn of the main loop form one step;
 * without it, groups are opened and closed by hand.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/UndoManager.hpp"
#include "dispatch/RunLoop.hpp"
#include "dispatch/Testing.hpp"

namespace {

// A value whose every change is undoable, the way a model registers its inverse steps.
struct Counter {
    core::UndoManager& undo;
    int value = 0;

    // When undo runs the closure, set is entered again and registers the value being replaced, and
    // that registration becomes the redo step. Going from 2 to 3 registers set(2); undoing it
    // registers set(3).
    void set(int v) {
        const int old = value;
        value = v;
        undo.registerUndo(this, [this, old] { set(old); });
    }
};

struct UndoManagerTest : ::testing::Test {
    dispatch::testing::ManualTime time;
    core::UndoManager undo;
    // Declared after the manager because it holds a reference to it.
    Counter counter{undo};
};

TEST_F(UndoManagerTest, ChangesOfOneTurnFormOneStepAndUndoRedoRestoreThem) {
    EXPECT_FALSE(undo.canUndo());
    dispatch::post([&] {
        counter.set(1);
        counter.set(2);
    });
    dispatch::post([&] { counter.set(3); });
    time.runUntilIdle();
    EXPECT_EQ(undo.groupingLevel(), 0);
    ASSERT_TRUE(undo.canUndo());

    undo.undo();
    // The second turn changed 2 to 3, so its step alone leads back to 2.
    EXPECT_EQ(counter.value, 2);
    EXPECT_TRUE(undo.canRedo());
    undo.undo(); // both changes of the first turn at once
    EXPECT_EQ(counter.value, 0);
    EXPECT_FALSE(undo.canUndo());

    undo.redo();
    EXPECT_EQ(counter.value, 2);
    undo.redo();
    EXPECT_EQ(counter.value, 3);
    EXPECT_FALSE(undo.canRedo());
    undo.undo();
    EXPECT_EQ(counter.value, 2);
}

TEST_F(UndoManagerTest, UndoClosesTheTurnsOpenGroupAndANewChangeClearsRedo) {
    counter.set(5); // outside any task: the group stays open until the loop runs
    EXPECT_EQ(undo.groupingLevel(), 1);
    EXPECT_TRUE(undo.canUndo());
    undo.undo();
    EXPECT_EQ(counter.value, 0);
    EXPECT_TRUE(undo.canRedo());

    counter.set(7);
    time.runUntilIdle();
    EXPECT_FALSE(undo.canRedo());
    undo.undo();
    EXPECT_EQ(counter.value, 0);
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(UndoManagerTest, ExplicitGroupsAndRemovingActions) {
    undo.setGroupsByEvent(false);
    undo.beginUndoGrouping();
    counter.set(1);
    // The inner group folds into the outer one, so 1 and 2 make a single step. The undos below go
    // from 3 to 2, then straight to 0.
    undo.beginUndoGrouping();
    counter.set(2);
    undo.endUndoGrouping();
    EXPECT_EQ(undo.groupingLevel(), 1);
    undo.endUndoGrouping();
    counter.set(3); // a group of its own without event grouping
    undo.undo();
    EXPECT_EQ(counter.value, 2);
    undo.undo();
    EXPECT_EQ(counter.value, 0);

    Counter other{undo};
    other.set(9);
    counter.set(4);
    // Drops the steps whose target is this counter. The undo below therefore reverts the other
    // counter from 9 to 0 and leaves this one at 4.
    undo.removeAllActions(&counter);
    EXPECT_FALSE(undo.canRedo());
    ASSERT_TRUE(undo.canUndo());
    undo.undo();
    EXPECT_EQ(other.value, 0);
    EXPECT_EQ(counter.value, 4);
    // The undo above left a redo action that points at the local counter; clearing covers redo as
    // well.
    undo.removeAllActions();
    EXPECT_FALSE(undo.canUndo());
    EXPECT_FALSE(undo.canRedo());
}

TEST_F(UndoManagerTest, AManagerGoneBeforeTheTurnEndsIsNotTouched) {
    {
        // Destroyed with its group still open, before the loop gets a turn to close it.
        core::UndoManager shortLived;
        shortLived.registerUndo(nullptr, [] {});
    }
    EXPECT_NO_FATAL_FAILURE(time.runUntilIdle());
}

} // namespace
