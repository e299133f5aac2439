#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace media {

// What the application means to do with sound. Playback here is silent, so
// the category is only kept for whoever asks.
enum class AudioSessionCategory { ambient, soloAmbient, playback, record, playAndRecord };

class AudioSession {
public:
    using VolumeObserver = std::function<void(float volume)>;
    // Ends the observation when destroyed or reset.
    class Observation {
    public:
        Observation() = default;
        Observation(AudioSession* session, std::uint64_t id) : session_(session), id_(id) {}
        Observation(Observation&& other) noexcept { *this = std::move(other); }
        Observation& operator=(Observation&& other) noexcept {
            if (this != &other) {
                invalidate();
                session_ = std::exchange(other.session_, nullptr);
                id_ = std::exchange(other.id_, 0);
            }
            return *this;
        }
        ~Observation() { invalidate(); }
        void invalidate() {
            if (session_)
                session_->removeObserver(id_);
            session_ = nullptr;
        }
        bool isValid() const { return session_ != nullptr; }

    private:
        AudioSession* session_ = nullptr;
        std::uint64_t id_ = 0;
    };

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
    bool isActive() const {
        std::lock_guard lock(mutex_);
        return active_;
    }
    // Never fails on this desktop.
    bool setActive(bool active) {
        std::lock_guard lock(mutex_);
        active_ = active;
        return true;
    }

    // The output volume from 0 to 1, as the desktop's mixer reports it.
    float outputVolume() const {
        std::lock_guard lock(mutex_);
        return volume_;
    }
    // A change of the output volume: observers hear it on this thread, after
    // the value is stored, unless it is the same value.
    void setOutputVolume(float volume) {
        std::vector<VolumeObserver> told;
        {
            std::lock_guard lock(mutex_);
            if (volume == volume_)
                return;
            volume_ = volume;
            for (const auto& [id, observer] : observers_)
                told.push_back(observer);
        }
        for (const auto& observer : told)
            observer(volume);
    }
    // Later changes of the output volume, without a call for the current one.
    [[nodiscard]] Observation observeOutputVolume(VolumeObserver observer) {
        std::lock_guard lock(mutex_);
        const auto id = ++lastId_;
        observers_[id] = std::move(observer);
        return Observation(this, id);
    }
    std::size_t outputVolumeObserverCount() const {
        std::lock_guard lock(mutex_);
        return observers_.size();
    }

private:
    void removeObserver(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        observers_.erase(id);
    }

    mutable std::mutex mutex_;
    AudioSessionCategory category_ = AudioSessionCategory::soloAmbient;
    bool active_ = false;
    float volume_ = 0.5f;
    std::uint64_t lastId_ = 0;
    std::map<std::uint64_t, VolumeObserver> observers_;
};

} // namespace media
