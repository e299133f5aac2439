#pragma once

#include "layout/Constraint.hpp"
#include "layout/Expression.hpp"
#include "layout/SolverError.hpp"
#include "layout/Strength.hpp"
#include "layout/Variable.hpp"

#include <expected>
#include <memory>

namespace layout {

// An incremental linear constraint solver (Cassowary): a tableau kept in
// solved form and at the optimum of the optional constraints' errors, taken
// priority by priority (see Strength). Adding or
// removing a constraint changes the tableau in place; a suggested value of an
// edit variable is followed by a dual simplex from the current solution.
//
// Failures are values. A failed call leaves the solver as it was (an
// `internal` error, which means a broken invariant, is the exception).
class Solver {
public:
    Solver();
    ~Solver();
    Solver(Solver&&) noexcept;
    Solver& operator=(Solver&&) noexcept;
    Solver(const Solver&) = delete;
    Solver& operator=(const Solver&) = delete;

    // Errors: duplicateConstraint, unsatisfiable (required constraints only),
    // nonFiniteValue.
    std::expected<void, SolverError> addConstraint(const Constraint& constraint);
    // Errors: unknownConstraint.
    std::expected<void, SolverError> removeConstraint(const Constraint& constraint);
    bool hasConstraint(const Constraint& constraint) const;

    // Makes `variable` follow suggestValue() at `strength`, which must be
    // optional. Until the first suggestion it holds its current value.
    // Errors: duplicateEditVariable, requiredEditStrength.
    std::expected<void, SolverError> addEditVariable(const Variable& variable, Strength strength);
    // Errors: unknownEditVariable.
    std::expected<void, SolverError> removeEditVariable(const Variable& variable);
    bool hasEditVariable(const Variable& variable) const;
    // Errors: unknownEditVariable, nonFiniteValue.
    std::expected<void, SolverError> suggestValue(const Variable& variable, double value);

    // Writes the solution into every variable the solver knows. A variable no
    // longer used by any constraint keeps its last value.
    void updateVariables();

private:
    class Impl;
    static void assign(const Variable& variable, double value) { variable.setValue(value); }
    std::unique_ptr<Impl> impl_;
};

} // namespace layout
