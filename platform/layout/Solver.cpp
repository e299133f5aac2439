#include "layout/Solver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace layout {

std::string_view toString(SolverErrorKind kind) {
    switch (kind) {
    case SolverErrorKind::unsatisfiable:
        return "unsatisfiable";
    case SolverErrorKind::duplicateConstraint:
        return "duplicateConstraint";
    case SolverErrorKind::duplicateEditVariable:
        return "duplicateEditVariable";
    case SolverErrorKind::unknownConstraint:
        return "unknownConstraint";
    case SolverErrorKind::unknownEditVariable:
        return "unknownEditVariable";
    case SolverErrorKind::requiredEditStrength:
        return "requiredEditStrength";
    case SolverErrorKind::nonFiniteValue:
        return "nonFiniteValue";
    case SolverErrorKind::internal:
        return "internal";
    }
    return "unknown";
}

namespace {

constexpr double epsilon = 1.0e-8;

bool nearZero(double value) {
    return value < epsilon && -value < epsilon;
}

std::unexpected<SolverError> failure(SolverErrorKind kind, std::string message) {
    return std::unexpected(SolverError{kind, std::move(message)});
}

// External symbols are the user's variables (unrestricted); slack and error
// symbols are restricted to be >= 0; dummies mark required equalities and
// must stay at zero, so they never enter the basis during optimisation.
enum class SymbolType : std::uint8_t { invalid, external, slack, error, dummy };

struct Symbol {
    std::uint64_t id = 0;
    SymbolType type = SymbolType::invalid;

    bool valid() const { return type != SymbolType::invalid; }
    bool restricted() const { return type != SymbolType::external && valid(); }
    friend bool operator==(Symbol a, Symbol b) { return a.id == b.id; }
    friend bool operator<(Symbol a, Symbol b) { return a.id < b.id; }
};

struct Cell {
    Symbol symbol;
    double coefficient;
};

// `constant + sum(coefficient * symbol)`. As a tableau row it is the value of
// its basic symbol. Cells are sorted by symbol id (lowest-index pivoting
// depends on that order) and never hold a near-zero coefficient.
class Row {
public:
    explicit Row(double constant = 0.0) : constant_(constant) {}

    double constant() const { return constant_; }
    const std::vector<Cell>& cells() const { return cells_; }

    void add(double value) { constant_ += value; }

    double coefficientFor(Symbol symbol) const {
        auto it = position(symbol);
        return it != cells_.end() && it->symbol == symbol ? it->coefficient : 0.0;
    }

    void insert(Symbol symbol, double coefficient) {
        auto it = position(symbol);
        if (it != cells_.end() && it->symbol == symbol) {
            it->coefficient += coefficient;
            if (nearZero(it->coefficient))
                cells_.erase(it);
        } else if (!nearZero(coefficient)) {
            cells_.insert(it, Cell{symbol, coefficient});
        }
    }

    // this += factor * other
    void insert(const Row& other, double factor) {
        constant_ += other.constant_ * factor;
        if (other.cells_.size() <= 4) {
            for (const Cell& cell : other.cells_)
                insert(cell.symbol, cell.coefficient * factor);
            return;
        }
        // Merge from the back into the grown vector, then close the gap left
        // at the front by shared symbols and cancelled cells; no allocation
        // once the row has room.
        std::ptrdiff_t a = static_cast<std::ptrdiff_t>(cells_.size()) - 1;
        std::ptrdiff_t b = static_cast<std::ptrdiff_t>(other.cells_.size()) - 1;
        cells_.resize(cells_.size() + other.cells_.size());
        std::ptrdiff_t out = static_cast<std::ptrdiff_t>(cells_.size());
        while (b >= 0) {
            const Cell& theirs = other.cells_[static_cast<std::size_t>(b)];
            if (a >= 0 && theirs.symbol < cells_[static_cast<std::size_t>(a)].symbol) {
                cells_[static_cast<std::size_t>(--out)] = cells_[static_cast<std::size_t>(a--)];
                continue;
            }
            double coefficient = theirs.coefficient * factor;
            if (a >= 0 && cells_[static_cast<std::size_t>(a)].symbol == theirs.symbol)
                coefficient += cells_[static_cast<std::size_t>(a--)].coefficient;
            if (!nearZero(coefficient))
                cells_[static_cast<std::size_t>(--out)] = Cell{theirs.symbol, coefficient};
            --b;
        }
        // What is left of this row already sits in place below `out`.
        const auto kept = cells_.begin() + (a + 1);
        cells_.erase(std::move(cells_.begin() + out, cells_.end(), kept), cells_.end());
    }

    void remove(Symbol symbol) {
        auto it = position(symbol);
        if (it != cells_.end() && it->symbol == symbol)
            cells_.erase(it);
    }

    void reverseSign() {
        constant_ = -constant_;
        for (Cell& cell : cells_)
            cell.coefficient = -cell.coefficient;
    }

    // Read as `0 = row`, rewrites the row as the value of `symbol`.
    void solveFor(Symbol symbol) {
        auto it = position(symbol);
        const double factor = -1.0 / it->coefficient;
        cells_.erase(it);
        constant_ *= factor;
        for (Cell& cell : cells_)
            cell.coefficient *= factor;
    }

    // Read as `lhs = row`, rewrites the row as the value of `rhs`.
    void solveFor(Symbol lhs, Symbol rhs) {
        insert(lhs, -1.0);
        solveFor(rhs);
    }

    // Replaces `symbol` by `row`; says whether the symbol was there.
    bool substitute(Symbol symbol, const Row& row) {
        auto it = position(symbol);
        if (it == cells_.end() || !(it->symbol == symbol))
            return false;
        const double coefficient = it->coefficient;
        cells_.erase(it);
        insert(row, coefficient);
        return true;
    }

private:
    std::vector<Cell>::iterator position(Symbol symbol) {
        return std::lower_bound(cells_.begin(), cells_.end(), symbol,
                                [](const Cell& cell, Symbol s) { return cell.symbol < s; });
    }
    std::vector<Cell>::const_iterator position(Symbol symbol) const {
        return std::lower_bound(cells_.begin(), cells_.end(), symbol,
                                [](const Cell& cell, Symbol s) { return cell.symbol < s; });
    }

    double constant_;
    std::vector<Cell> cells_;
};

// The weighted errors to minimise, one row per priority, compared
// lexicographically from the highest priority down. Keeping the levels apart
// (instead of folding them into one weighted sum) is what lets any higher
// priority beat any number of lower ones.
class Objective {
public:
    struct Level {
        double priority;
        Row row;
    };

    Row& level(double priority) {
        auto it = std::lower_bound(levels_.begin(), levels_.end(), priority,
                                   [](const Level& level, double p) { return level.priority > p; });
        if (it == levels_.end() || it->priority != priority)
            it = levels_.insert(it, Level{priority, Row()});
        return it->row;
    }

    const std::vector<Level>& levels() const { return levels_; }

    void substitute(Symbol symbol, const Row& row) {
        for (Level& level : levels_)
            level.row.substitute(symbol, row);
    }

    void remove(Symbol symbol) {
        for (Level& level : levels_)
            level.row.remove(symbol);
    }

    void pruneEmptyLevels() {
        std::erase_if(levels_, [](const Level& level) { return level.row.cells().empty(); });
    }

    // The lowest symbol whose reduced cost is lexicographically negative, or
    // none at the optimum. Lowest-index choice keeps degenerate pivots from
    // cycling.
    Symbol entering() const {
        Symbol best;
        for (std::size_t i = 0; i < levels_.size(); ++i) {
            for (const Cell& cell : levels_[i].row.cells()) {
                if (cell.coefficient >= 0.0 || cell.symbol.type == SymbolType::dummy)
                    continue;
                if (best.valid() && best.id <= cell.symbol.id)
                    break;
                bool decidedAbove = false;
                for (std::size_t j = 0; j < i && !decidedAbove; ++j)
                    decidedAbove = levels_[j].row.coefficientFor(cell.symbol) != 0.0;
                if (!decidedAbove) {
                    best = cell.symbol;
                    break;
                }
            }
        }
        return best;
    }

    void costOf(Symbol symbol, double divisor, std::vector<double>& out) const {
        out.resize(levels_.size());
        for (std::size_t i = 0; i < levels_.size(); ++i)
            out[i] = levels_[i].row.coefficientFor(symbol) / divisor;
    }

private:
    std::vector<Level> levels_; // by descending priority
};

bool lexicographicallyLess(const std::vector<double>& a, const std::vector<double>& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double difference = a[i] - b[i];
        if (difference < -epsilon)
            return true;
        if (difference > epsilon)
            return false;
    }
    return false;
}

// The tableau's rows by basic symbol, stored flat: every pivot sweeps all
// of them, and a contiguous sweep is much cheaper than walking a tree.
class Rows {
public:
    struct Entry {
        Symbol basic;
        Row row;
    };

    Row* find(Symbol basic) {
        auto it = index_.find(basic.id);
        return it == index_.end() ? nullptr : &entries_[it->second].row;
    }
    bool contains(Symbol basic) const { return index_.contains(basic.id); }

    void insert(Symbol basic, Row row) {
        index_.emplace(basic.id, entries_.size());
        entries_.push_back(Entry{basic, std::move(row)});
    }

    Row take(Symbol basic) {
        auto it = index_.find(basic.id);
        const std::size_t position = it->second;
        index_.erase(it);
        Row row = std::move(entries_[position].row);
        if (position + 1 != entries_.size()) {
            entries_[position] = std::move(entries_.back());
            index_[entries_[position].basic.id] = position;
        }
        entries_.pop_back();
        return row;
    }

    void erase(Symbol basic) {
        if (contains(basic))
            take(basic);
    }

    std::vector<Entry>::iterator begin() { return entries_.begin(); }
    std::vector<Entry>::iterator end() { return entries_.end(); }

private:
    std::vector<Entry> entries_;
    std::unordered_map<std::uint64_t, std::size_t> index_;
};

bool isFinite(const Expression& expression) {
    if (!std::isfinite(expression.constant()))
        return false;
    for (const Term& term : expression.terms())
        if (!std::isfinite(term.coefficient))
            return false;
    return true;
}

} // namespace

class Solver::Impl {
public:
    std::expected<void, SolverError> addConstraint(const Constraint& constraint);
    std::expected<void, SolverError> removeConstraint(const Constraint& constraint);
    bool hasConstraint(const Constraint& constraint) const { return constraints_.contains(constraint); }

    std::expected<void, SolverError> addEditVariable(const Variable& variable, Strength strength);
    std::expected<void, SolverError> removeEditVariable(const Variable& variable);
    bool hasEditVariable(const Variable& variable) const { return edits_.contains(variable); }
    std::expected<void, SolverError> suggestValue(const Variable& variable, double value);

    void updateVariables();

private:
    // The symbols a constraint added: its marker (slack, dummy or the positive
    // error) and, for optional constraints, the other error symbol.
    struct Tag {
        Symbol marker;
        Symbol other;
    };
    struct VariableInfo {
        Symbol symbol;
        std::size_t uses = 0;
    };
    struct EditInfo {
        Constraint constraint;
        Tag tag;
        double constant;
    };

    Symbol makeSymbol(SymbolType type) { return Symbol{nextId_++, type}; }
    Symbol symbolFor(const Variable& variable, std::vector<Variable>& created);
    void useVariables(const Constraint& constraint);
    void releaseVariables(const Constraint& constraint);

    Row createRow(const Constraint& constraint, Tag& tag, std::vector<Variable>& created);
    static Symbol chooseSubject(const Row& row, const Tag& tag);
    static bool allDummies(const Row& row);
    std::expected<bool, SolverError> addWithArtificialVariable(const Row& row);
    void removeErrorEffects(Symbol symbol, Strength strength);

    void pivot(Symbol leaving, Symbol entering);
    void substitute(Symbol symbol, const Row& row);
    std::expected<void, SolverError> optimize(const Objective& objective);
    std::expected<void, SolverError> dualOptimize();
    Symbol leavingRow(Symbol entering);
    Symbol markerLeavingRow(Symbol marker);
    Symbol dualEntering(const Row& row) const;

    Rows rows_;
    std::unordered_map<Constraint, Tag, IdentityHash, SameIdentity> constraints_;
    std::unordered_map<Variable, VariableInfo, IdentityHash, SameIdentity> variables_;
    std::unordered_map<Variable, EditInfo, IdentityHash, SameIdentity> edits_;
    std::vector<Symbol> infeasible_;
    Objective objective_;
    // Set while a row is added through an artificial variable.
    Objective* artificial_ = nullptr;
    std::vector<std::pair<Symbol, Symbol>>* pivotLog_ = nullptr;
    std::uint64_t nextId_ = 1;
};

Symbol Solver::Impl::symbolFor(const Variable& variable, std::vector<Variable>& created) {
    auto [it, inserted] = variables_.try_emplace(variable);
    if (inserted) {
        it->second.symbol = makeSymbol(SymbolType::external);
        created.push_back(variable);
    }
    return it->second.symbol;
}

void Solver::Impl::useVariables(const Constraint& constraint) {
    for (const Term& term : constraint.expression().terms())
        ++variables_.at(term.variable).uses;
}

void Solver::Impl::releaseVariables(const Constraint& constraint) {
    for (const Term& term : constraint.expression().terms()) {
        auto it = variables_.find(term.variable);
        if (it == variables_.end() || --it->second.uses > 0)
            continue;
        // Unused now, so nothing else in the tableau refers to it.
        rows_.erase(it->second.symbol);
        variables_.erase(it);
    }
}

Row Solver::Impl::createRow(const Constraint& constraint, Tag& tag, std::vector<Variable>& created) {
    const Expression& expression = constraint.expression();
    Row row(expression.constant());
    for (const Term& term : expression.terms()) {
        const Symbol symbol = symbolFor(term.variable, created);
        if (const Row* basic = rows_.find(symbol))
            row.insert(*basic, term.coefficient);
        else
            row.insert(symbol, term.coefficient);
    }

    // Optional constraints get error symbols weighted in the objective; such a
    // row always has a subject, so adding it cannot fail after this point.
    const Strength strength = constraint.strength();
    switch (constraint.relation()) {
    case Relation::lessOrEqual:
    case Relation::greaterOrEqual: {
        const double sign = constraint.relation() == Relation::lessOrEqual ? 1.0 : -1.0;
        tag.marker = makeSymbol(SymbolType::slack);
        row.insert(tag.marker, sign);
        if (!strength.isRequired()) {
            tag.other = makeSymbol(SymbolType::error);
            row.insert(tag.other, -sign);
            objective_.level(strength.priority()).insert(tag.other, 1.0);
        }
        break;
    }
    case Relation::equal:
        if (strength.isRequired()) {
            tag.marker = makeSymbol(SymbolType::dummy);
            row.insert(tag.marker, 1.0);
        } else {
            tag.marker = makeSymbol(SymbolType::error);
            tag.other = makeSymbol(SymbolType::error);
            row.insert(tag.marker, -1.0);
            row.insert(tag.other, 1.0);
            Row& level = objective_.level(strength.priority());
            level.insert(tag.marker, 1.0);
            level.insert(tag.other, 1.0);
        }
        break;
    }

    if (row.constant() < 0.0)
        row.reverseSign();
    return row;
}

// An external symbol if there is one; otherwise a new slack or error symbol
// with a negative coefficient, which keeps the row feasible once solved for it.
Symbol Solver::Impl::chooseSubject(const Row& row, const Tag& tag) {
    for (const Cell& cell : row.cells())
        if (cell.symbol.type == SymbolType::external)
            return cell.symbol;
    for (Symbol symbol : {tag.marker, tag.other})
        if ((symbol.type == SymbolType::slack || symbol.type == SymbolType::error) &&
            row.coefficientFor(symbol) < 0.0)
            return symbol;
    return {};
}

bool Solver::Impl::allDummies(const Row& row) {
    for (const Cell& cell : row.cells())
        if (cell.symbol.type != SymbolType::dummy)
            return false;
    return true;
}

std::expected<void, SolverError> Solver::Impl::addConstraint(const Constraint& constraint) {
    if (constraints_.contains(constraint))
        return failure(SolverErrorKind::duplicateConstraint,
                       "constraint already added: " + toString(constraint));
    if (!isFinite(constraint.expression()))
        return failure(SolverErrorKind::nonFiniteValue, "constraint is not finite: " + toString(constraint));

    std::vector<Variable> created;
    auto forgetCreated = [&] {
        for (const Variable& variable : created)
            variables_.erase(variable);
    };
    Tag tag;
    Row row = createRow(constraint, tag, created);
    Symbol subject = chooseSubject(row, tag);

    // Only required markers left: either the row repeats the tableau
    // (redundant, fine) or contradicts it.
    if (!subject.valid() && allDummies(row)) {
        if (!nearZero(row.constant())) {
            forgetCreated();
            return failure(SolverErrorKind::unsatisfiable,
                           "unsatisfiable constraint: " + toString(constraint));
        }
        subject = tag.marker;
    }

    if (subject.valid()) {
        row.solveFor(subject);
        substitute(subject, row);
        rows_.insert(subject, std::move(row));
    } else {
        auto satisfiable = addWithArtificialVariable(row);
        if (!satisfiable || !*satisfiable) {
            forgetCreated();
            if (!satisfiable)
                return std::unexpected(satisfiable.error());
            return failure(SolverErrorKind::unsatisfiable,
                           "unsatisfiable constraint: " + toString(constraint));
        }
    }

    constraints_.emplace(constraint, tag);
    useVariables(constraint);
    auto optimized = optimize(objective_);
    // Primal steps keep every row feasible; what was queued is rounding noise.
    infeasible_.clear();
    return optimized;
}

// Phase one for a row without a usable subject: minimise an artificial
// variable equal to the row. It reaches zero exactly when the constraint can
// hold together with the required ones already in the tableau.
std::expected<bool, SolverError> Solver::Impl::addWithArtificialVariable(const Row& row) {
    const Symbol artificial = makeSymbol(SymbolType::slack);
    rows_.insert(artificial, row);
    Objective objective;
    objective.level(std::numeric_limits<double>::infinity()) = row;

    std::vector<std::pair<Symbol, Symbol>> pivots;
    artificial_ = &objective;
    pivotLog_ = &pivots;
    auto optimized = optimize(objective);
    artificial_ = nullptr;
    pivotLog_ = nullptr;

    const bool satisfiable =
        optimized && nearZero(objective.level(std::numeric_limits<double>::infinity()).constant());
    if (!satisfiable) {
        // The artificial variable stayed basic, so undoing the pivots in
        // reverse brings back the earlier basis and with it the same solution.
        for (auto it = pivots.rbegin(); it != pivots.rend(); ++it)
            pivot(it->first, it->second);
        rows_.erase(artificial);
        infeasible_.clear();
        if (!optimized)
            return std::unexpected(optimized.error());
        return false;
    }

    // Still basic (at zero): hand its row to another symbol of the row.
    if (rows_.contains(artificial)) {
        Row row = rows_.take(artificial);
        Symbol entering;
        for (const Cell& cell : row.cells()) {
            if (cell.symbol.type == SymbolType::slack || cell.symbol.type == SymbolType::error) {
                entering = cell.symbol;
                break;
            }
            if (!entering.valid() && cell.symbol.type == SymbolType::dummy)
                entering = cell.symbol;
        }
        if (entering.valid()) {
            row.solveFor(artificial, entering);
            substitute(entering, row);
            rows_.insert(entering, std::move(row));
        }
    }
    for (Rows::Entry& entry : rows_)
        entry.row.remove(artificial);
    objective_.remove(artificial);
    return true;
}

void Solver::Impl::removeErrorEffects(Symbol symbol, Strength strength) {
    if (symbol.type != SymbolType::error)
        return;
    Row& level = objective_.level(strength.priority());
    if (const Row* basic = rows_.find(symbol))
        level.insert(*basic, -1.0);
    else
        level.insert(symbol, -1.0);
}

std::expected<void, SolverError> Solver::Impl::removeConstraint(const Constraint& constraint) {
    auto found = constraints_.find(constraint);
    if (found == constraints_.end())
        return failure(SolverErrorKind::unknownConstraint,
                       "constraint not in the solver: " + toString(constraint));
    const Tag tag = found->second;

    // The marker leaves the tableau by becoming basic and dropping its row.
    const bool markerBasic = rows_.contains(tag.marker);
    const Symbol leaving = markerBasic ? Symbol() : markerLeavingRow(tag.marker);
    if (!markerBasic && !leaving.valid())
        return failure(SolverErrorKind::internal, "no row holds the constraint: " + toString(constraint));

    constraints_.erase(found);
    removeErrorEffects(tag.marker, constraint.strength());
    removeErrorEffects(tag.other, constraint.strength());
    if (markerBasic) {
        rows_.erase(tag.marker);
    } else {
        Row row = rows_.take(leaving);
        row.solveFor(leaving, tag.marker);
        substitute(tag.marker, row);
    }
    releaseVariables(constraint);

    auto optimized = optimize(objective_);
    objective_.pruneEmptyLevels();
    infeasible_.clear();
    return optimized;
}

std::expected<void, SolverError> Solver::Impl::addEditVariable(const Variable& variable, Strength strength) {
    if (edits_.contains(variable))
        return failure(SolverErrorKind::duplicateEditVariable,
                       "already an edit variable: " + variable.name());
    if (strength.isRequired())
        return failure(SolverErrorKind::requiredEditStrength,
                       "edit variables must be optional: " + variable.name());
    const double current = std::isfinite(variable.value()) ? variable.value() : 0.0;
    Constraint constraint(Expression(variable) - current, Relation::equal, strength);
    if (auto added = addConstraint(constraint); !added)
        return added;
    edits_.emplace(variable, EditInfo{constraint, constraints_.at(constraint), current});
    return {};
}

std::expected<void, SolverError> Solver::Impl::removeEditVariable(const Variable& variable) {
    auto it = edits_.find(variable);
    if (it == edits_.end())
        return failure(SolverErrorKind::unknownEditVariable, "not an edit variable: " + variable.name());
    const Constraint constraint = it->second.constraint;
    edits_.erase(it);
    return removeConstraint(constraint);
}

std::expected<void, SolverError> Solver::Impl::suggestValue(const Variable& variable, double value) {
    if (!std::isfinite(value))
        return failure(SolverErrorKind::nonFiniteValue, "suggested value is not finite: " + variable.name());
    auto it = edits_.find(variable);
    if (it == edits_.end())
        return failure(SolverErrorKind::unknownEditVariable, "not an edit variable: " + variable.name());
    EditInfo& info = it->second;
    const double delta = value - info.constant;
    info.constant = value;

    // The edit row reads `variable - constant - marker + other = 0`; moving the
    // constant shifts whichever error symbol is basic, or else every row that
    // holds the marker.
    if (Row* row = rows_.find(info.tag.marker)) {
        row->add(-delta);
        if (row->constant() < 0.0)
            infeasible_.push_back(info.tag.marker);
    } else if (Row* row = rows_.find(info.tag.other)) {
        row->add(delta);
        if (row->constant() < 0.0)
            infeasible_.push_back(info.tag.other);
    } else {
        for (Rows::Entry& entry : rows_) {
            const double coefficient = entry.row.coefficientFor(info.tag.marker);
            if (coefficient == 0.0)
                continue;
            entry.row.add(delta * coefficient);
            if (entry.basic.restricted() && entry.row.constant() < 0.0)
                infeasible_.push_back(entry.basic);
        }
    }
    return dualOptimize();
}

void Solver::Impl::updateVariables() {
    for (const auto& [variable, info] : variables_) {
        const Row* row = rows_.find(info.symbol);
        const double value = row ? row->constant() : 0.0;
        Solver::assign(variable, value == 0.0 ? 0.0 : value); // no "-0"
    }
}

void Solver::Impl::pivot(Symbol leaving, Symbol entering) {
    Row row = rows_.take(leaving);
    row.solveFor(leaving, entering);
    substitute(entering, row);
    rows_.insert(entering, std::move(row));
    if (pivotLog_)
        pivotLog_->emplace_back(entering, leaving);
}

void Solver::Impl::substitute(Symbol symbol, const Row& row) {
    for (Rows::Entry& entry : rows_)
        if (entry.row.substitute(symbol, row) && entry.basic.restricted() && entry.row.constant() < 0.0)
            infeasible_.push_back(entry.basic);
    objective_.substitute(symbol, row);
    if (artificial_)
        artificial_->substitute(symbol, row);
}

std::expected<void, SolverError> Solver::Impl::optimize(const Objective& objective) {
    for (;;) {
        const Symbol entering = objective.entering();
        if (!entering.valid())
            return {};
        const Symbol leaving = leavingRow(entering);
        if (!leaving.valid())
            return failure(SolverErrorKind::internal, "the objective is unbounded");
        pivot(leaving, entering);
    }
}

std::expected<void, SolverError> Solver::Impl::dualOptimize() {
    while (!infeasible_.empty()) {
        const Symbol leaving = infeasible_.back();
        infeasible_.pop_back();
        const Row* row = rows_.find(leaving);
        if (!row || row->constant() >= 0.0 || nearZero(row->constant()))
            continue;
        const Symbol entering = dualEntering(*row);
        if (!entering.valid()) {
            infeasible_.clear();
            return failure(SolverErrorKind::internal, "no feasible solution for the suggested value");
        }
        pivot(leaving, entering);
    }
    return {};
}

// Ratio test: the restricted row that first reaches zero as `entering`
// grows; ties go to the lowest basic symbol, which rules out cycling.
Symbol Solver::Impl::leavingRow(Symbol entering) {
    Symbol found;
    double ratio = std::numeric_limits<double>::max();
    for (Rows::Entry& entry : rows_) {
        if (!entry.basic.restricted())
            continue;
        const double coefficient = entry.row.coefficientFor(entering);
        if (coefficient >= 0.0)
            continue;
        const double candidate = -entry.row.constant() / coefficient;
        if (candidate < ratio || (candidate == ratio && entry.basic < found)) {
            ratio = candidate;
            found = entry.basic;
        }
    }
    return found;
}

// The row to pivot a non-basic marker into, keeping the other rows feasible:
// the tightest restricted row where the marker has a negative coefficient,
// then the tightest with a positive one, then any unrestricted row.
Symbol Solver::Impl::markerLeavingRow(Symbol marker) {
    struct Best {
        Symbol basic;
        double ratio = std::numeric_limits<double>::max();
        void offer(Symbol candidate, double r) {
            if (!basic.valid() || r < ratio || (r == ratio && candidate < basic)) {
                basic = candidate;
                ratio = r;
            }
        }
    };
    Best negative, positive, unrestricted;
    for (Rows::Entry& entry : rows_) {
        const double coefficient = entry.row.coefficientFor(marker);
        if (coefficient == 0.0)
            continue;
        if (!entry.basic.restricted())
            unrestricted.offer(entry.basic, 0.0);
        else if (coefficient < 0.0)
            negative.offer(entry.basic, -entry.row.constant() / coefficient);
        else
            positive.offer(entry.basic, entry.row.constant() / coefficient);
    }
    if (negative.basic.valid())
        return negative.basic;
    if (positive.basic.valid())
        return positive.basic;
    return unrestricted.basic;
}

// Dual ratio test: among symbols that can raise the infeasible row, the one
// whose reduced cost per unit is lexicographically smallest, so the tableau
// stays optimal.
Symbol Solver::Impl::dualEntering(const Row& row) const {
    Symbol entering;
    std::vector<double> best;
    std::vector<double> candidate;
    for (const Cell& cell : row.cells()) {
        if (cell.coefficient <= 0.0 || cell.symbol.type == SymbolType::dummy)
            continue;
        objective_.costOf(cell.symbol, cell.coefficient, candidate);
        if (!entering.valid() || lexicographicallyLess(candidate, best)) {
            entering = cell.symbol;
            best.swap(candidate);
        }
    }
    return entering;
}

Solver::Solver() : impl_(std::make_unique<Impl>()) {}
Solver::~Solver() = default;
Solver::Solver(Solver&&) noexcept = default;
Solver& Solver::operator=(Solver&&) noexcept = default;

std::expected<void, SolverError> Solver::addConstraint(const Constraint& constraint) {
    return impl_->addConstraint(constraint);
}

std::expected<void, SolverError> Solver::removeConstraint(const Constraint& constraint) {
    return impl_->removeConstraint(constraint);
}

bool Solver::hasConstraint(const Constraint& constraint) const {
    return impl_->hasConstraint(constraint);
}

std::expected<void, SolverError> Solver::addEditVariable(const Variable& variable, Strength strength) {
    return impl_->addEditVariable(variable, strength);
}

std::expected<void, SolverError> Solver::removeEditVariable(const Variable& variable) {
    return impl_->removeEditVariable(variable);
}

bool Solver::hasEditVariable(const Variable& variable) const {
    return impl_->hasEditVariable(variable);
}

std::expected<void, SolverError> Solver::suggestValue(const Variable& variable, double value) {
    return impl_->suggestValue(variable, value);
}

void Solver::updateVariables() {
    impl_->updateVariables();
}

} // namespace layout
