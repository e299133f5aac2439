/*
 * Allocates the name and initial zero that copies of a handle share.
 */
#include "layout/Variable.hpp"

namespace layout {

Variable::Variable(std::string name) : data_(std::make_shared<Data>(Data{std::move(name), 0.0})) {}

} // namespace layout
