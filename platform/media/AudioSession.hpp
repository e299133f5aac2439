#pragma once

#include <mutex>
#include <string>

namespace media {

// What the application means to do with sound. Playback here is silent, so
// the category is only kept for whoever asks.
enum class AudioSessionCategory { ambient, soloAmbient, playback, record, playAndRecord };

class AudioSession {
public:
    static AudioSession& sharedInstance() {
        static AudioSession session;
        return session;
    }
    AudioSessionCategory category() const {
        std::lock_guard lock(mutex_);
        return category_;
    }
    // Never fails on this desktop.
    bool setCategory(AudioSessionCategory category) {
        std::lock_guard lock(mutex_);
        category_ = category;
        return true;
    }

private:
    mutable std::mutex mutex_;
    AudioSessionCategory category_ = AudioSessionCategory::soloAmbient;
};

} // namespace media
