/*
 * Checks the incremental solver against a fresh one on pseudo-random constraint systems. One
 * solver lives through suggestions, removals and additions; after each step its solution is scored
 * and compared with that of a new solver given the same constraints in one pass. Both write into
 * the same shared variables, so the first score must be taken before the second solver updates
 * them. Scores are compared rather than values because several solutions can be equally good.
 */
#include "layout/Solver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace layout;

// Small deterministic generator, so the sequences are the same everywhere.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed * 2862933555777941757ULL + 3037000493ULL) {}
    // Returns 0 to bound - 1, so bound must be positive. The high bits are used because the low
    // bits of such a generator repeat quickly; the shift leaves 31 bits.
    int below(int bound) {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((state_ >> 33) % static_cast<std::uint64_t>(bound));
    }

private:
    std::uint64_t state_;
};

// Measures against zero at the variables' current values, so the solver must have written them
// first. For x - 10 <= 0, x = 13 gives 3 and x = 7 gives 0.
double violation(const Constraint& constraint) {
    const double value = constraint.expression().value();
    switch (constraint.relation()) {
    case Relation::equal:
        return std::abs(value);
    case Relation::lessOrEqual:
        return std::max(0.0, value);
    case Relation::greaterOrEqual:
        return std::max(0.0, -value);
    }
    return 0.0;
}

// Total error of the optional constraints at each priority, highest first:
// what an optimal solution minimises lexicographically.
std::map<double, double, std::greater<>> errorsByPriority(const std::vector<Constraint>& constraints) {
    std::map<double, double, std::greater<>> errors;
    // A satisfied constraint still creates its level with error 0, so two maps built from the same
    // constraints have the same keys and at() finds them.
    for (const Constraint& constraint : constraints)
        if (!constraint.strength().isRequired())
            errors[constraint.strength().priority()] += violation(constraint);
    return errors;
}

void expectOptimal(const std::vector<Constraint>& constraints, Solver& solver) {
    solver.updateVariables();
    for (const Constraint& constraint : constraints) {
        if (constraint.strength().isRequired()) {
            ASSERT_LT(violation(constraint), 1e-6) << toString(constraint);
        }
    }
    // Must be computed before the fresh solver's update overwrites the shared variables.
    const auto incremental = errorsByPriority(constraints);

    Solver fresh;
    for (const Constraint& constraint : constraints) {
        auto added = fresh.addConstraint(constraint);
        ASSERT_TRUE(added.has_value()) << added.error().message;
    }
    fresh.updateVariables();
    const auto scratch = errorsByPriority(constraints);
    for (const auto& [priority, error] : scratch) {
        // Lexicographic optimum: equal errors level by level, from the top.
        ASSERT_NEAR(incremental.at(priority), error, 1e-6) << "priority " << priority;
    }
    solver.updateVariables(); // the shared variables back to the incremental solution
}

// Mirrors what the solver was last told. The starting 0.0 matches the value of a new variable,
// which an edit holds until its first suggestion.
struct Edit {
    Variable variable;
    Strength strength;
    double value;
};

// Random layouts of six unknowns, grown and shrunk one constraint at a time
// while two edit variables take suggestions; after every step the incremental
// solution must be as good as a fresh solve of the same constraints, and a
// refused constraint must change nothing.
TEST(LayoutSolverProperties, IncrementalChangesMatchAFreshSolve) {
    for (std::uint64_t seed = 1; seed <= 25; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Random random(seed);
        std::vector<Variable> variables;
        for (int i = 0; i < 6; ++i)
            variables.emplace_back("v" + std::to_string(i));
        // Listing required twice makes conflicts more likely; 251 sits just above weak to exercise
        // adjacent levels.
        const Strength strengths[] = {strength::required, strength::required, strength::strong,
                                      strength::medium,   strength::weak,     strengthFromPriority(251)};

        Solver solver;
        std::vector<Edit> edits = {{variables[0], strengthFromPriority(600), 0.0},
                                   {variables[1], strengthFromPriority(300), 0.0}};
        for (const Edit& edit : edits)
            ASSERT_TRUE(solver.addEditVariable(edit.variable, edit.strength).has_value());
        std::vector<Constraint> active;
        for (int step = 0; step < 80; ++step) {
            // 0 and 1 suggest a value for that edit, 2 and 3 remove a constraint, and the rest add
            // one. With nothing to remove, 2 and 3 add as well.
            const int action = random.below(8);
            if (action < 2) {
                Edit& edit = edits[static_cast<std::size_t>(action)];
                edit.value = random.below(401) - 200;
                ASSERT_TRUE(solver.suggestValue(edit.variable, edit.value).has_value());
            } else if (!active.empty() && action < 4) {
                const std::size_t index =
                    static_cast<std::size_t>(random.below(static_cast<int>(active.size())));
                ASSERT_TRUE(solver.removeConstraint(active[index]).has_value());
                EXPECT_FALSE(solver.hasConstraint(active[index]));
                active.erase(active.begin() + static_cast<std::ptrdiff_t>(index));
            } else {
                Expression expression(random.below(201) - 100);
                const int terms = 1 + random.below(3);
                // Coefficients run from -2 to 2.5 and may be 0, and a variable may be drawn twice,
                // so terms can merge or vanish.
                for (int t = 0; t < terms; ++t)
                    expression += (random.below(5) - 2 + (random.below(2) == 0 ? 0.5 : 0.0)) *
                                  Expression(variables[static_cast<std::size_t>(random.below(6))]);
                const Relation relation = static_cast<Relation>(random.below(3));
                const Constraint constraint(expression, relation, strengths[random.below(6)]);

                // A refusal must keep the very same solution, not just an equally good one, so
                // exact values are recorded.
                std::vector<double> before;
                solver.updateVariables();
                for (const Variable& variable : variables)
                    before.push_back(variable.value());
                auto added = solver.addConstraint(constraint);
                if (added) {
                    active.push_back(constraint);
                } else {
                    ASSERT_EQ(added.error().kind, SolverErrorKind::unsatisfiable) << added.error().message;
                    // An optional constraint can absorb its error, so a refusal is legitimate only
                    // for a required one.
                    ASSERT_TRUE(constraint.strength().isRequired());
                    solver.updateVariables();
                    for (std::size_t i = 0; i < variables.size(); ++i)
                        ASSERT_NEAR(variables[i].value(), before[i], 1e-9) << toString(constraint);
                }
            }
            // The edits as the plain constraints a fresh solver would need.
            std::vector<Constraint> all = active;
            // An edit last set to 50 becomes variable - 50 == 0 at the edit's strength.
            for (const Edit& edit : edits)
                all.push_back(Constraint(edit.variable - edit.value, Relation::equal, edit.strength));
            expectOptimal(all, solver);
            // A fatal assertion in a helper returns only from that helper, so the test has to stop
            // itself here.
            if (testing::Test::HasFatalFailure())
                return;
        }
    }
}

} // namespace
