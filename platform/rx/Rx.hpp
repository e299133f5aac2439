#pragma once

#include "rx/Cancellable.hpp"
#include "rx/Future.hpp"
#include "rx/Publisher.hpp"
#include "rx/Subjects.hpp"
