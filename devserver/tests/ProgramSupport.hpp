#pragma once

#include "dispatch/Testing.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace devservertest {

struct HttpReply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

// One request over a connection of its own, with the header lines given.
inline HttpReply http(const std::string& method, const std::string& url, const std::string& body = {},
                      const std::vector<std::string>& headers = {}) {
    HttpReply reply;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Only a guard against a hang: a busy machine answers late, not wrongly.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(dispatch::testing::kHangCeiling.count()));
    if (method != "GET") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, size * n);
        return size * n;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    reply.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return reply;
}

// The built devserver program, running on a free port until stopped (or until
// the test ends, however it ends).
class RunningDevserver {
public:
    // Starts the program with `arguments` after "--port 0"; `address` is the
    // first line it prints ("http://127.0.0.1:<port>"), empty when it did not start.
    explicit RunningDevserver(const std::vector<std::string>& arguments = {}) : arguments_(arguments) { start("0"); }
    ~RunningDevserver() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    RunningDevserver(const RunningDevserver&) = delete;
    RunningDevserver& operator=(const RunningDevserver&) = delete;

    // Sends SIGTERM and waits: the exit code, or -1 when it did not exit by itself.
    int stop() {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        int status = 0;
        pid_t ended = waitpid(pid_, &status, 0);
        pid_ = -1;
        return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // A new run of the program on the address of the one stopped (it keeps no state).
    bool restart() {
        auto colon = address.rfind(':');
        if (pid_ > 0 || colon == std::string::npos) return false;
        const std::string old = address;
        address.clear();
        start(old.substr(colon + 1));
        return address == old;
    }

    std::string address;
    pid_t pid() const { return pid_; }

private:
    void start(const std::string& port) {
        std::string program = std::string(PICTORA_BINARY_DIR) + "/devserver/devserver";
        std::vector<std::string> all{"devserver", "--port", port};
        all.insert(all.end(), arguments_.begin(), arguments_.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        char c;
        while (pid_ > 0 && read(out[0], &c, 1) == 1 && c != '\n') address.push_back(c);
        close(out[0]);
    }

    std::vector<std::string> arguments_;
    pid_t pid_ = -1;
};

}  // namespace devservertest
