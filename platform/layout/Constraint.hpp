#pragma once

#include "layout/Expression.hpp"
#include "layout/Strength.hpp"

#include <memory>
#include <string>

namespace layout {

enum class Relation { equal, lessOrEqual, greaterOrEqual };

// `expression relation 0` at a strength. Copies share one identity: the
// solver knows a constraint by its handle, not by its content.
class Constraint {
public:
    Constraint(const Expression& expression, Relation relation, Strength strength = strength::required);
    // A new constraint with the content of `other` and another strength.
    Constraint(const Constraint& other, Strength strength);

    // Reduced: one term per variable, the right-hand side moved to the left.
    const Expression& expression() const { return data_->expression; }
    Relation relation() const { return data_->relation; }
    Strength strength() const { return data_->strength; }

    const void* identity() const { return data_.get(); }

private:
    struct Data {
        Expression expression;
        Relation relation;
        Strength strength;
    };
    std::shared_ptr<const Data> data_;
};

Constraint operator==(const Expression& lhs, const Expression& rhs);
Constraint operator<=(const Expression& lhs, const Expression& rhs);
Constraint operator>=(const Expression& lhs, const Expression& rhs);
// `x >= 10 | strength::weak`: the same relation at another strength.
Constraint operator|(const Constraint& constraint, Strength strength);

// Readable form for messages, e.g. "2*x + y - 10 >= 0 (priority 750)".
std::string toString(const Constraint& constraint);

} // namespace layout
