#pragma once

#include "services/Backend.hpp"
#include "services/ServiceLog.hpp"

#include "dispatch/Testing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>
#include <string>

// Each test gets its own data folder (so logs and service state start empty)
// and the manual clock.
class ServicesTest : public ::testing::Test {
protected:
    ServicesTest() {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() /
               ("pictora-services-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            oldData_ = old;
        setenv("XDG_DATA_HOME", dir_.c_str(), 1);
        services::Backend::reset();
    }
    ~ServicesTest() override {
        services::Backend::reset();
        if (oldData_)
            setenv("XDG_DATA_HOME", oldData_->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    const std::filesystem::path& dataDir() const { return dir_; }

    // Waits in real time for a callback that a service makes on its own thread.
    template <class T> static T await(std::future<T>& future) {
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            throw std::runtime_error("no answer from the service");
        return future.get();
    }

    dispatch::testing::ManualTime time_;

private:
    std::filesystem::path dir_;
    std::optional<std::string> oldData_;
};
