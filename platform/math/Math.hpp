#pragma once

#include "math/Easing.hpp"
#include "math/Types.hpp"
#include "math/Vector.hpp"
