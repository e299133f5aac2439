#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace layout {

// An unknown of the layout. Copies share one identity and one value: the
// solver writes the value on updateVariables() and every copy sees it.
class Variable {
public:
    explicit Variable(std::string name = {});

    const std::string& name() const { return data_->name; }
    void setName(std::string name) { data_->name = std::move(name); }

    // The value from the last Solver::updateVariables() that knew this variable.
    double value() const { return data_->value; }

    const void* identity() const { return data_.get(); }

private:
    friend class Solver;
    void setValue(double value) const { data_->value = value; }

    struct Data {
        std::string name;
        double value = 0.0;
    };
    std::shared_ptr<Data> data_;
};

// Hashing and equality by identity for Variable and Constraint handles
// (their operator== builds constraints, so the standard functors don't fit).
struct IdentityHash {
    template <class Handle> std::size_t operator()(const Handle& handle) const {
        return std::hash<const void*>{}(handle.identity());
    }
};

struct SameIdentity {
    template <class Handle> bool operator()(const Handle& a, const Handle& b) const {
        return a.identity() == b.identity();
    }
};

} // namespace layout
