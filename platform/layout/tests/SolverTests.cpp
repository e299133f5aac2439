/*
 * Exercises the solver on small layouts whose frames can be worked out by hand. Boxes supply the
 * variables, constraints built from them go into a solver, and updateVariables() has to run before
 * the frames are compared, since values change only then. The tests cover priorities, refusals,
 * removal, edit variables, intrinsic sizes and a large grid. Constraints are told apart by handle,
 * so a test that later removes or looks up a constraint keeps the handle it added.
 */
#include "layout/IntrinsicSize.hpp"
#include "layout/Solver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace layout;

// Only the origin and size are unknowns. The other edges and the centres are expressions over
// them, built on each call, so a constraint on right() really ties left and width together.
struct Box {
    explicit Box(const std::string& name)
        : left(name + ".left"), top(name + ".top"), width(name + ".width"), height(name + ".height") {}

    Variable left, top, width, height;

    Expression right() const { return left + width; }
    Expression bottom() const { return top + height; }
    Expression centerX() const { return left + width / 2; }
    Expression centerY() const { return top + height / 2; }
};

struct Rect {
    double left, top, width, height;
};

// Reads the values last written, so the solver's updateVariables() must come first. The non-fatal
// checks report each wrong side by its variable name.
void expectFrame(const Box& box, Rect expected) {
    EXPECT_NEAR(box.left.value(), expected.left, 1e-6) << box.left.name();
    EXPECT_NEAR(box.top.value(), expected.top, 1e-6) << box.top.name();
    EXPECT_NEAR(box.width.value(), expected.width, 1e-6) << box.width.name();
    EXPECT_NEAR(box.height.value(), expected.height, 1e-6) << box.height.name();
}

// Stops at the first refused constraint and prints the solver's message. The fatal assertion
// leaves this helper only; the calling test goes on.
void add(Solver& solver, const std::vector<Constraint>& constraints) {
    for (const Constraint& constraint : constraints) {
        auto added = solver.addConstraint(constraint);
        ASSERT_TRUE(added.has_value()) << added.error().message;
    }
}

// Pins the container with required equalities, so in the tests that use it the other boxes have to
// adapt. Each call makes new constraints with identities of their own.
std::vector<Constraint> containerFrame(const Box& container, double width, double height) {
    return {container.left == 0, container.top == 0, container.width == width, container.height == height};
}

// A new Screen brings new variables starting at 0, so no value carries over from one case to the
// next.
struct Screen {
    Box container{"container"};
    Box a{"a"};
    Box b{"b"};
};

// The constraints come from a function because the variables they refer to don't exist until the
// case's Screen is made. The second frame is left out where only the first box is constrained.
struct LayoutCase {
    std::string name;
    std::function<std::vector<Constraint>(const Screen&)> constraints;
    Rect a;
    std::optional<Rect> b = std::nullopt;
};

TEST(LayoutSolver, SolvesSmallLayouts) {
    const std::vector<LayoutCase> cases = {
        {"pinned inside the container with insets",
         [](const Screen& s) -> std::vector<Constraint> {
             // The right edge is 320 - 16 = 304, so the width is 304 - 16 = 288; the bottom edge
             // is 480 - 8 = 472, so the height is 472 - 20 = 452.
             return {s.a.left == s.container.left + 16, s.a.top == s.container.top + 20,
                     s.a.right() == s.container.right() - 16, s.a.bottom() == s.container.bottom() - 8};
         },
         {16, 20, 288, 452}},
        {"centred with a fixed size",
         [](const Screen& s) -> std::vector<Constraint> {
             // The centre is (160, 240), which puts the origin at 160 - 50 = 110 and 240 - 25 =
             // 215.
             return {s.a.width == 100, s.a.height == 50, s.a.centerX() == s.container.centerX(),
                     s.a.centerY() == s.container.centerY()};
         },
         {110, 215, 100, 50}},
        {"equal widths with spacing split the container",
         [](const Screen& s) -> std::vector<Constraint> {
             // Two equal widths and one gap fill the container: 2w + 10 = 320, so w = 155 and the
             // second box starts at 165.
             return {s.a.left == s.container.left,
                     s.b.left == s.a.right() + 10,
                     s.b.right() == s.container.right(),
                     s.a.width == s.b.width,
                     s.a.top == s.container.top,
                     s.b.top == s.a.top,
                     s.a.height == 40,
                     s.b.height == s.a.height};
         },
         {0, 0, 155, 40},
         Rect{165, 0, 155, 40}},
        {"aspect ratio through a multiplier",
         [](const Screen& s) -> std::vector<Constraint> {
             // The width is 300 - 20 = 280, and 280 * 9 / 16 = 157.5.
             return {s.a.left == s.container.left + 20, s.a.right() == s.container.right() - 20,
                     s.a.top == s.container.top, s.a.height == s.a.width * (9.0 / 16.0)};
         },
         {20, 0, 280, 157.5}},
        {"greater-or-equal at a higher priority beats less-or-equal",
         [](const Screen& s) -> std::vector<Constraint> {
             // The higher level accepts any width from 200 up; the lower one then picks the
             // smallest of them, 200, with an error of 80.
             return {s.a.left == 0, s.a.top == 0, s.a.height == 10,
                     (s.a.width >= 200) | strengthFromPriority(750),
                     (s.a.width <= 120) | strengthFromPriority(250)};
         },
         {0, 0, 200, 10}},
        {"less-or-equal at a higher priority beats greater-or-equal",
         [](const Screen& s) -> std::vector<Constraint> {
             // The mirror image: widths up to 120 satisfy the higher level, and the lower one
             // pulls the width up to that limit.
             return {s.a.left == 0, s.a.top == 0, s.a.height == 10,
                     (s.a.width >= 200) | strengthFromPriority(250),
                     (s.a.width <= 120) | strengthFromPriority(750)};
         },
         {0, 0, 120, 10}},
        {"an optional constraint that cannot be met gives way to required ones",
         [](const Screen& s) -> std::vector<Constraint> {
             // The left edge at 20 and the right limit of 320 leave at most 300. The optional 500
             // is missed by 200 rather than refused, even at 999.
             return {s.a.left == s.container.left + 20, s.a.right() <= s.container.right(), s.a.top == 0,
                     s.a.height == 10, (s.a.width == 500) | strengthFromPriority(999)};
         },
         {20, 0, 300, 10}},
        {"equal minimum and maximum pin a size",
         [](const Screen& s) -> std::vector<Constraint> {
             // The two required inequalities leave 100 as the sole width, so the strong wish for
             // 300 keeps an error of 200.
             return {s.a.left == 0,    s.a.top == 0,     s.a.height == 10,
                     s.a.width >= 100, s.a.width <= 100, (s.a.width == 300) | strength::strong};
         },
         {0, 0, 100, 10}},
        {"one priority beats any number of slightly lower ones",
         [](const Screen& s) {
             std::vector<Constraint> constraints = {s.a.left == 0, s.a.top == 0, s.a.height == 10,
                                                    (s.a.width == 10) | strengthFromPriority(501)};
             // At width 10 these add up to an error of 50 * 290 = 14500, yet the single constraint
             // at 501 still wins because levels are never traded against each other. Equal content
             // is no duplicate, as each is a separate constraint.
             for (int i = 0; i < 50; ++i)
                 constraints.push_back((s.a.width == 300) | strengthFromPriority(500));
             return constraints;
         },
         {0, 0, 10, 10}},
        {"same priority: errors add up",
         [](const Screen& s) {
             std::vector<Constraint> constraints = {s.a.left == 0, s.a.top == 0, s.a.height == 10,
                                                    (s.a.width == 10) | strengthFromPriority(500)};
             // Within one level the sums decide: width 10 costs 3 * 290 = 870, width 300 costs
             // 290. Each point towards 300 adds 1 and saves 3.
             for (int i = 0; i < 3; ++i)
                 constraints.push_back((s.a.width == 300) | strengthFromPriority(500));
             return constraints;
         },
         {0, 0, 300, 10}},
    };

    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen;
        Solver solver;
        add(solver, containerFrame(screen.container, 320, 480));
        add(solver, c.constraints(screen));
        solver.updateVariables();
        expectFrame(screen.container, {0, 0, 320, 480});
        expectFrame(screen.a, c.a);
        if (c.b)
            expectFrame(screen.b, *c.b);
    }
}

// Sets up a layout with slack, offers it one impossible constraint, and then checks the frame
// twice: right after the refusal, and again after further changes that would expose a tableau left
// half altered.
TEST(LayoutSolver, UnsatisfiableRequiredConstraintIsReportedAndChangesNothing) {
    struct Case {
        std::string name;
        std::function<Constraint(const Screen&)> conflict;
    };
    // Each conflicts with the base layout below, where the width is at least 100 and the right
    // edge at most 300. The last has no variables and reduces to a false statement about
    // constants.
    const std::vector<Case> cases = {
        {"equality against a fixed width", [](const Screen& s) { return s.a.width == 50; }},
        {"equality through other variables",
         [](const Screen& s) { return s.a.right() == s.container.right(); }},
        {"inequality past the container",
         [](const Screen& s) { return s.a.right() >= s.container.right() + 10; }},
        {"inequality below a minimum", [](const Screen& s) { return s.a.width <= 50; }},
        {"constant contradiction", [](const Screen& s) { return Expression(1.0) == Expression(2.0); }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s;
        Solver solver;
        add(solver, containerFrame(s.container, 320, 480));
        const Constraint width = s.a.width >= 100;
        const Constraint maxRight = s.a.right() <= s.container.right() - 20;
        // The right limit of 300 and the left edge at 20 cap the width at 280, the closest it gets
        // to the strong 500. The height stays at the required 10 despite the weak 30.
        add(solver, {s.a.left == s.container.left + 20, width, maxRight, s.a.top == 0, s.a.height == 10,
                     (s.a.width == 500) | strength::strong, (s.a.height == 30) | strength::weak});
        solver.updateVariables();
        expectFrame(s.a, {20, 0, 280, 10});

        // Built once and kept, since hasConstraint() looks for this handle; an equal constraint
        // built anew would be absent in any case.
        const Constraint conflict = c.conflict(s);
        auto added = solver.addConstraint(conflict);
        ASSERT_FALSE(added.has_value());
        EXPECT_EQ(added.error().kind, SolverErrorKind::unsatisfiable);
        EXPECT_FALSE(solver.hasConstraint(conflict));
        solver.updateVariables();
        expectFrame(s.a, {20, 0, 280, 10});

        // The tableau still works: later changes solve as they would have before.
        ASSERT_TRUE(solver.removeConstraint(maxRight).has_value());
        // Without the right limit nothing stops the strong 500. The new cap of 150 below is
        // compatible with the minimum of 100, so the width settles at 150.
        solver.updateVariables();
        expectFrame(s.a, {20, 0, 500, 10});
        add(solver, {s.a.width <= 150});
        solver.updateVariables();
        expectFrame(s.a, {20, 0, 150, 10});
    }
}

// Each failed call must return its own error kind and leave the first constraint in place, which
// the successful removal near the end confirms.
TEST(LayoutSolver, ReportsMisuseAsErrors) {
    Variable x("x");
    Solver solver;
    const Constraint c = x == 10;
    ASSERT_TRUE(solver.addConstraint(c).has_value());

    auto duplicate = solver.addConstraint(c);
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_EQ(duplicate.error().kind, SolverErrorKind::duplicateConstraint);

    auto unknown = solver.removeConstraint(x == 10); // same content, another constraint
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().kind, SolverErrorKind::unknownConstraint);

    const double infinity = std::numeric_limits<double>::infinity();
    // Covers an infinite constant, a NaN coefficient and an infinite coefficient. They are new
    // constraints, so the duplicate check can't answer first.
    for (const Constraint& bad : {x == infinity, x * std::nan("") >= 0, x * infinity <= 3}) {
        auto added = solver.addConstraint(bad);
        ASSERT_FALSE(added.has_value());
        EXPECT_EQ(added.error().kind, SolverErrorKind::nonFiniteValue) << added.error().message;
    }

    ASSERT_TRUE(solver.removeConstraint(c).has_value());
    EXPECT_FALSE(solver.hasConstraint(c));
    // The handle is still valid after removal, but the solver no longer knows it.
    auto again = solver.removeConstraint(c);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind, SolverErrorKind::unknownConstraint);
}

// Adds constraints that override each other, then takes them away in the order they were added, so
// that removal has to bring back solutions the solver has since left.
TEST(LayoutSolver, RemovingConstraintsRestoresEarlierValues) {
    Screen s;
    Solver solver;
    add(solver, containerFrame(s.container, 320, 480));
    // The required edges leave 320 - 10 = 310 for both widths but don't say how to share it. The
    // medium equality does, giving 155 each.
    add(solver, {s.a.left == s.container.left, s.b.left == s.a.right() + 10,
                 s.b.right() == s.container.right(), (s.a.width == s.b.width) | strength::medium,
                 s.a.top == 0, s.b.top == 0, s.a.height == 40, s.b.height == 40});
    solver.updateVariables();
    expectFrame(s.a, {0, 0, 155, 40});
    expectFrame(s.b, {165, 0, 155, 40});

    const Constraint narrowA = (s.a.width == 100) | strength::strong;
    const Constraint minB = s.b.width >= 250;
    // The strong 100 overrides the medium equality, so the second box gets 310 - 100 = 210 and
    // starts at 110.
    add(solver, {narrowA});
    solver.updateVariables();
    expectFrame(s.a, {0, 0, 100, 40});
    expectFrame(s.b, {110, 0, 210, 40});
    // The required minimum of 250 leaves the first box 310 - 250 = 60, so now the strong 100 has
    // to give way.
    add(solver, {minB});
    solver.updateVariables();
    expectFrame(s.a, {0, 0, 60, 40});

    // The frame doesn't move: the medium equality would like 155, but the minimum still allows no
    // more than 60, and that is the closest it gets.
    ASSERT_TRUE(solver.removeConstraint(narrowA).has_value());
    solver.updateVariables();
    expectFrame(s.a, {0, 0, 60, 40});
    expectFrame(s.b, {70, 0, 250, 40});

    // With the minimum gone too, the medium equality is met in full again and the widths return to
    // 155.
    ASSERT_TRUE(solver.removeConstraint(minB).has_value());
    solver.updateVariables();
    expectFrame(s.a, {0, 0, 155, 40});
    expectFrame(s.b, {165, 0, 155, 40});

    // A removed constraint can come back.
    add(solver, {narrowA});
    solver.updateVariables();
    expectFrame(s.a, {0, 0, 100, 40});
    ASSERT_TRUE(solver.removeConstraint(narrowA).has_value());
    solver.updateVariables();
    expectFrame(s.a, {0, 0, 155, 40});
}

// Follows one edit variable from its addition through suggestions inside and outside the permitted
// range to its removal, with misuse checked while it is active.
TEST(LayoutSolver, EditVariablesFollowSuggestions) {
    Box container("container");
    Box a("a");
    Solver solver;
    add(solver, containerFrame(container, 320, 480));
    // A width of 100 inside a container of 320 lets left range from 0 to 220. The weak preference
    // for 10 decides where it sits as long as nothing stronger speaks.
    add(solver, {a.width == 100, a.height == 20, a.top == 0, a.left >= container.left,
                 a.right() <= container.right(), (a.left == 10) | strength::weak});
    solver.updateVariables();
    EXPECT_DOUBLE_EQ(a.left.value(), 10);

    // Adding the edit variable holds the current value until a suggestion.
    ASSERT_TRUE(solver.addEditVariable(a.left, strength::strong).has_value());
    EXPECT_TRUE(solver.hasEditVariable(a.left));
    solver.updateVariables();
    EXPECT_NEAR(a.left.value(), 10, 1e-9);

    // Suggestions beyond the range stop at its ends: 300 gives 220 and -10 gives 0. No reset
    // happens in between, so each solve starts from the previous solution, including a jump from
    // one end to the other.
    for (auto [suggested, expected] :
         std::vector<std::pair<double, double>>{{50, 50}, {300, 220}, {-10, 0}, {220, 220}, {119.5, 119.5}}) {
        ASSERT_TRUE(solver.suggestValue(a.left, suggested).has_value());
        solver.updateVariables();
        EXPECT_NEAR(a.left.value(), expected, 1e-9) << "suggested " << suggested;
        EXPECT_NEAR(a.right().value(), expected + 100, 1e-9);
    }

    // A different strength doesn't make it a new edit; the variable alone decides.
    auto duplicate = solver.addEditVariable(a.left, strength::medium);
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_EQ(duplicate.error().kind, SolverErrorKind::duplicateEditVariable);
    // This variable isn't an edit yet, so the strength is what gets refused. The refusal also
    // leaves it unregistered, which the next suggestion relies on.
    auto required = solver.addEditVariable(a.top, strength::required);
    ASSERT_FALSE(required.has_value());
    EXPECT_EQ(required.error().kind, SolverErrorKind::requiredEditStrength);
    auto notEdit = solver.suggestValue(a.top, 5);
    ASSERT_FALSE(notEdit.has_value());
    EXPECT_EQ(notEdit.error().kind, SolverErrorKind::unknownEditVariable);
    // The variable is a registered edit here, so the error can come only from the value.
    auto nan = solver.suggestValue(a.left, std::nan(""));
    ASSERT_FALSE(nan.has_value());
    EXPECT_EQ(nan.error().kind, SolverErrorKind::nonFiniteValue);

    // Without the edit, the weak preference applies again.
    ASSERT_TRUE(solver.removeEditVariable(a.left).has_value());
    EXPECT_FALSE(solver.hasEditVariable(a.left));
    // The last suggestion was 119.5, so a return to 10 shows that the edit's pull is really gone.
    solver.updateVariables();
    EXPECT_NEAR(a.left.value(), 10, 1e-9);
    auto removedTwice = solver.removeEditVariable(a.left);
    ASSERT_FALSE(removedTwice.has_value());
    EXPECT_EQ(removedTwice.error().kind, SolverErrorKind::unknownEditVariable);
}

// The tableau is built once; each resize is only a suggestion, and the
// constraints (the same handles) stay in the solver throughout.
TEST(LayoutSolver, SuggestionsUpdateAnExistingLayoutIncrementally) {
    Screen s;
    Solver solver;
    // The container's width is deliberately not fixed here, so the edit can drive it. Across the
    // row, 8 + w + 10 + w + 8 equals the container's width, so w = (container - 26) / 2.
    const std::vector<Constraint> constraints = {
        s.container.left == 0,        s.container.top == 0,
        s.container.height == 100,    s.a.left == s.container.left + 8,
        s.b.left == s.a.right() + 10, s.b.right() == s.container.right() - 8,
        s.a.width == s.b.width,       s.a.top == s.container.top,
        s.b.top == s.a.top,           s.a.height == s.a.width * 0.5,
        s.b.height == s.a.height,     (s.a.width <= 200) | strength::medium};
    add(solver, constraints);
    // 999 is still optional, as an edit must be, but ranks above the medium cap.
    ASSERT_TRUE(solver.addEditVariable(s.container.width, strengthFromPriority(999)).has_value());

    struct Step {
        double containerWidth;
        double expectedWidth; // of a and b
    };
    // The 999 edit outweighs the medium cap on the widths.
    for (const Step step : {Step{320, 147}, Step{200, 87}, Step{1000, 487}, Step{26, 0}, Step{320, 147}}) {
        SCOPED_TRACE(step.containerWidth);
        ASSERT_TRUE(solver.suggestValue(s.container.width, step.containerWidth).has_value());
        solver.updateVariables();
        const double width = step.expectedWidth;
        EXPECT_NEAR(s.container.width.value(), step.containerWidth, 1e-9);
        expectFrame(s.a, {8, 0, width, width / 2});
        expectFrame(s.b, {8 + width + 10, 0, width, width / 2});
    }
    for (const Constraint& constraint : constraints)
        EXPECT_TRUE(solver.hasConstraint(constraint));
}

// Plays a label's natural width of 200 against an edge that either limits or stretches it. The
// outcome depends on how the edge's priority ranks against hugging and compression resistance.
TEST(LayoutSolver, IntrinsicSizeHuggingAndCompressionResistance) {
    struct Case {
        std::string name;
        double containerWidth;
        Relation edge; // label.right against container.right - 10
        float edgePriority;
        float hugging;
        float resistance;
        double expectedWidth;
    };
    // The label starts at 10 and its edge lies 10 inside the container, so meeting the edge means
    // a width of container - 20: 130 for 150, 380 for 400 and 200 for 220. Where resistance
    // outranks the edge, the label keeps 200 and overshoots by 70.
    const std::vector<Case> cases = {
        {"too small, required edge wins", 150, Relation::lessOrEqual, 1000, 250, 750, 130},
        {"too small, resistance above the edge", 150, Relation::lessOrEqual, 500, 250, 750, 200},
        {"too small, resistance below the edge", 150, Relation::lessOrEqual, 500, 250, 250, 130},
        {"too small, resistance 999 still below required", 150, Relation::lessOrEqual, 1000, 250, 999, 130},
        {"room to spare, hugging above the stretch", 400, Relation::equal, 250, 251, 750, 200},
        {"room to spare, hugging below the stretch", 400, Relation::equal, 250, 200, 750, 380},
        {"fits exactly", 220, Relation::equal, 1000, 250, 750, 200},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Box container("container");
        Box label("label");
        Solver solver;
        add(solver, containerFrame(container, c.containerWidth, 100));
        add(solver, {label.left == container.left + 10, label.top == 0, label.height == 20});
        // Moved to one side so that it is compared with zero. The relation is case data, so the
        // constraint is constructed directly instead of through a comparison operator.
        const Expression edge = label.right() - (container.right() - 10);
        add(solver, {Constraint(edge, c.edge, strengthFromPriority(c.edgePriority))});
        const IntrinsicSizeConstraints intrinsic =
            intrinsicSizeConstraints(label.width, 200, c.hugging, c.resistance);
        add(solver, {intrinsic.hugging, intrinsic.compressionResistance});
        solver.updateVariables();
        EXPECT_NEAR(label.width.value(), c.expectedWidth, 1e-9);
    }
}

// A screenful: a 10x10 grid of tiles, 510 constraints, resized by an edit
// variable, then taken apart.
TEST(LayoutSolver, SolvesAndDismantlesAGridOfHundredsOfConstraints) {
    constexpr int columns = 10;
    constexpr int rows = 10;
    constexpr double spacing = 10;
    Box container("container");
    std::vector<Box> tiles;
    for (int i = 0; i < rows * columns; ++i)
        tiles.emplace_back("tile" + std::to_string(i));

    std::vector<Constraint> constraints = {container.left == 0, container.top == 0};
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const Box& tile = tiles[r * columns + c];
            // Tiles are stored row by row, so index - 1 is the left neighbour and index - columns
            // the one above. Chaining them makes a change of width ripple through the whole row.
            constraints.push_back(c == 0 ? tile.left == container.left + spacing
                                         : tile.left == tiles[r * columns + c - 1].right() + spacing);
            // Closes the chain, which ties the tile width to the container's. Since the rows share
            // one width, rows after the first repeat a fact already implied, and the solver must
            // accept such redundant required constraints.
            if (c == columns - 1)
                constraints.push_back(tile.right() == container.right() - spacing);
            constraints.push_back(r == 0 ? tile.top == container.top + spacing
                                         : tile.top == tiles[(r - 1) * columns + c].bottom() + spacing);
            // The first tile is skipped because its width would be equated with itself.
            if (r + c > 0)
                constraints.push_back(tile.width == tiles[0].width);
            constraints.push_back(tile.height == tile.width * 0.5);
            // Met at a container width of 500, where tiles are 39 wide, and violated at 1000,
            // where they are 89; resizing therefore moves these errors to and from zero.
            constraints.push_back((tile.width <= 50) | strength::weak);
        }
    }
    Solver solver;
    add(solver, constraints);
    ASSERT_TRUE(solver.addEditVariable(container.width, strength::strong).has_value());
    EXPECT_GE(constraints.size(), 500u);

    for (double containerWidth : {1000.0, 500.0, 1000.0}) {
        ASSERT_TRUE(solver.suggestValue(container.width, containerWidth).has_value());
        solver.updateVariables();
        // Ten tiles have eleven gaps, counting both ends: (1000 - 110) / 10 = 89 and (500 - 110) /
        // 10 = 39.
        const double width = (containerWidth - (columns + 1) * spacing) / columns;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                expectFrame(tiles[r * columns + c], {spacing + c * (width + spacing),
                                                     spacing + r * (width / 2 + spacing), width, width / 2});
    }

    // Removal follows insertion order with the edit still in place, so the tableau passes through
    // many partly constrained states and each handle must still be found.
    for (const Constraint& constraint : constraints)
        ASSERT_TRUE(solver.removeConstraint(constraint).has_value());
    ASSERT_TRUE(solver.removeEditVariable(container.width).has_value());
    // An empty solver takes a fresh layout on the same variables.
    add(solver, {tiles[0].width == 42});
    // The width was 89 after the last resize, so 42 can come only from the new constraint.
    solver.updateVariables();
    EXPECT_DOUBLE_EQ(tiles[0].width.value(), 42);
}

// Checks how comparisons turn into a normalised expression against zero, and how priorities are
// clamped and ordered. No solver is involved.
TEST(LayoutSolver, ExpressionsAndStrengths) {
    Variable x("x");
    Variable y("y");
    // Moving the right side over gives 2x + x = 3x, y - 3y = -2y and -10 + 4 = -6. Like terms
    // merge, and the order of first appearance is kept.
    const Constraint c = 2 * x + y - 10 + x == y * 3 - 4;
    const Expression& e = c.expression();
    ASSERT_EQ(e.terms().size(), 2u);
    EXPECT_EQ(e.terms()[0].variable.identity(), x.identity());
    EXPECT_DOUBLE_EQ(e.terms()[0].coefficient, 3);
    EXPECT_DOUBLE_EQ(e.terms()[1].coefficient, -2);
    EXPECT_DOUBLE_EQ(e.constant(), -6);
    EXPECT_EQ(toString(c), "3*x - 2*y - 6 == 0 (required)");
    // Terms that cancel to zero are dropped, leaving a constraint on the constant alone.
    EXPECT_TRUE((x - x + 1 >= 0).expression().terms().empty());
    EXPECT_EQ(toString((x / 2 <= -y) | strengthFromPriority(250)), "0.5*x + y <= 0 (priority 250)");

    struct Mapping {
        float priority;
        double expected;
        bool required;
    };
    // Covers both clamps: 5000 becomes 1000 and with it required, while 0 and -3 become 1. NaN
    // also ends at 1 because it fails the test for being at least 1. 999.5 shows that fractions
    // survive and that just below 1000 is still optional.
    for (const Mapping m : {Mapping{250, 250, false}, Mapping{999.5f, 999.5, false},
                            Mapping{1000, 1000, true}, Mapping{5000, 1000, true}, Mapping{0, 1, false},
                            Mapping{-3, 1, false}, Mapping{std::nanf(""), 1, false}}) {
        const Strength s = strengthFromPriority(m.priority);
        EXPECT_DOUBLE_EQ(s.priority(), m.expected) << m.priority;
        EXPECT_EQ(s.isRequired(), m.required) << m.priority;
    }
    EXPECT_LT(strengthFromPriority(749), strength::strong);
    EXPECT_LT(strength::strong, strength::required);
}

} // namespace
