#pragma once

#include <string>
#include <string_view>

namespace layout {

enum class SolverErrorKind {
    // A required constraint conflicts with the required constraints already added.
    unsatisfiable,
    // The constraint (or edit variable) is already in the solver.
    duplicateConstraint,
    duplicateEditVariable,
    // The constraint (or edit variable) is not in the solver.
    unknownConstraint,
    unknownEditVariable,
    // Edit variables must be optional, or suggestions could not be followed.
    requiredEditStrength,
    // A coefficient, constant or suggested value is NaN or infinite.
    nonFiniteValue,
    // The tableau lost an invariant; should never happen.
    internal,
};

std::string_view toString(SolverErrorKind kind);

struct SolverError {
    SolverErrorKind kind;
    std::string message;
};

} // namespace layout
