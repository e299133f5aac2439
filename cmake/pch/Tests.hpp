// Precompiled for every test program: the modules' set, GoogleTest and the
// test helpers every test source sees.
#pragma once

#include "pch/Modules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dispatch/Testing.hpp"
#include "testing/TestPaths.hpp"
