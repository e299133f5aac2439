// The files read at start: the input is read as the settings file and as a
// user defaults file. Defaults that load must write back and load the same.

#include "FuzzCheck.hpp"

#include "Pictora/App/Settings.hpp"
#include "core/UserDefaults.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

void write(const std::filesystem::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    FUZZ_CHECK(out.flush(), file.string());
}

std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::text(data, size);
    if (auto json = core::parseJson(text))
        (void)Pictora::Settings::parse(*json);

    static const auto file = fuzz::scratchFolder() / "defaults.json";
    write(file, text);
    std::string written;
    std::size_t count = 0;
    {
        core::UserDefaults defaults(file);
        auto values = defaults.dictionaryRepresentation();
        count = values.size();
        for (const auto& [key, value] : values) {
            (void)defaults.string(key);
            (void)defaults.boolValue(key);
            (void)defaults.integer(key);
            (void)defaults.floatValue(key);
            (void)defaults.array(key);
        }
        FUZZ_CHECK(defaults.synchronize(), "the defaults are written");
        written = read(file);
    }
    core::UserDefaults again(file);
    FUZZ_CHECK(again.dictionaryRepresentation().size() == count, "every written value loads again");
    FUZZ_CHECK(again.synchronize() && read(file) == written, "loaded defaults write the same file");
    // A damaged input is kept aside beside the file: one copy per input would fill the folder.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ec))
        if (entry.path().filename().string().starts_with(file.filename().string() + ".unreadable-"))
            std::filesystem::remove(entry.path(), ec);
    return 0;
}
