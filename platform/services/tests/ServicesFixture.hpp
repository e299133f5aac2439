#pragma once

#include "services/Backend.hpp"
#include "services/ServiceLog.hpp"

#include "core/testing/TempDir.hpp"
#include "dispatch/Testing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

// Each test gets its own data folder (so logs and service state start empty)
// and the manual clock.
class ServicesTest : public ::testing::Test {
protected:
    ServicesTest() {
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            oldData_ = old;
        setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
        services::Backend::reset();
    }
    ~ServicesTest() override {
        services::Backend::reset();
        if (oldData_)
            setenv("XDG_DATA_HOME", oldData_->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

    const std::filesystem::path& dataDir() const { return dir_.path(); }

    // Waits in real time for a callback that a service makes on its own thread.
    template <class T> static T await(std::future<T>& future) {
        if (future.wait_for(dispatch::testing::kHangCeiling) != std::future_status::ready)
            throw std::runtime_error("no answer from the service");
        return future.get();
    }

    dispatch::testing::ManualTime time_;

private:
    core::testing::TempDir dir_{"pictora-services-"};
    std::optional<std::string> oldData_;
};
