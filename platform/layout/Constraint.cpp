/*
 * Turns comparisons of linear expressions into immutable constraints against zero, and prints
 * them. The operators subtract the right side from the left, so `x >= 10` becomes `x - 10 >= 0`;
 * the constructor then reduces the result, merging repeated variables.
 */
#include "layout/Constraint.hpp"

#include <cstdio>

namespace layout {

Constraint::Constraint(const Expression& expression, Relation relation, Strength strength)
    : data_(std::make_shared<const Data>(Data{expression.reduced(), relation, strength})) {}

// The fresh Data gives the result its own identity, so a solver holding `other` does not recognise
// it. The expression is already reduced and is taken as it is.
Constraint::Constraint(const Constraint& other, Strength strength)
    : data_(std::make_shared<const Data>(Data{other.expression(), other.relation(), strength})) {}

Constraint operator==(const Expression& lhs, const Expression& rhs) {
    return Constraint(lhs - rhs, Relation::equal);
}

Constraint operator<=(const Expression& lhs, const Expression& rhs) {
    return Constraint(lhs - rhs, Relation::lessOrEqual);
}

Constraint operator>=(const Expression& lhs, const Expression& rhs) {
    return Constraint(lhs - rhs, Relation::greaterOrEqual);
}

Constraint operator|(const Constraint& constraint, Strength strength) {
    return Constraint(constraint, strength);
}

std::string toString(const Constraint& constraint) {
    std::string text = toString(constraint.expression());
    switch (constraint.relation()) {
    case Relation::equal:
        text += " == 0";
        break;
    case Relation::lessOrEqual:
        text += " <= 0";
        break;
    case Relation::greaterOrEqual:
        text += " >= 0";
        break;
    }
    if (constraint.strength().isRequired())
        return text + " (required)";
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, " (priority %g)", constraint.strength().priority());
    return text + buffer;
}

} // namespace layout
