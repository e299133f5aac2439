#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Reply {
    long status = 0;
    std::string body;
};

size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

Reply post(const std::string& url, const std::string& body) {
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

// Stops the program however the test ends.
struct Child {
    pid_t pid = -1;
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST(DevServerProgram, RegistersTheImageProcessServiceFromItsSettings) {
    auto settings = std::filesystem::temp_directory_path() / ("devserver-settings-" + std::to_string(getpid()) + ".json");
    std::ofstream(settings) << R"({"imageProcess": {"appId": "com.example.settings", "apiKey": "settings-test-key"}})";
    std::string program = std::string(PICTORA_BINARY_DIR) + "/devserver/devserver";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(program.c_str(), "devserver", "--port", "0", "--settings", settings.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    Child child{pid};
    close(out[1]);
    std::string base;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') base.push_back(c);
    close(out[0]);
    ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;

    auto start = [&](const std::string& appId) {
        return post(base + "/functions/image-upload",
                    nlohmann::json{{"file_key", "jpg"}, {"app_id", appId}, {"app_platform", "IOS"}, {"operation_type", "pictora"}}
                        .dump());
    };
    EXPECT_EQ(start("com.example.other").status, 403);
    auto accepted = start("com.example.settings");
    EXPECT_EQ(accepted.status, 200);
    auto body = nlohmann::json::parse(accepted.body);
    EXPECT_TRUE(body["upload_url"].get<std::string>().starts_with(base + "/uploads/"));
    EXPECT_FALSE(body["correlation_id"].get<std::string>().empty());
    // The gateway wants the configured key.
    EXPECT_EQ(post(base + "/graphql", R"({"query":"mutation { apply_filter }"})").status, 401);

    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    child.pid = -1;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::filesystem::remove(settings);
}

}  // namespace
