#pragma once

#include <memory>

namespace Pictora {

// A screen's state as its view model reports it; screens define their own.
class ViewState {
public:
    virtual ~ViewState() = default;
};

// A screen's input record, set by whoever shows the screen.
class ViewModelData {
public:
    virtual ~ViewModelData() = default;
};

// Receives a view model's state reports (the screen that shows it).
class StateChanged {
public:
    virtual ~StateChanged() = default;
    virtual void stateChanged(const ViewState& state) = 0;
};

// The base of the module's view models. The screen owns its view model; the
// view model knows the screen weakly, so a late report after the screen went
// away reaches nobody.
class BaseViewModel {
public:
    BaseViewModel() = default;
    virtual ~BaseViewModel() = default;
    BaseViewModel(const BaseViewModel&) = delete;
    BaseViewModel& operator=(const BaseViewModel&) = delete;

    std::shared_ptr<const ViewState> state;
    std::weak_ptr<StateChanged> stateDelegation;
    std::shared_ptr<ViewModelData> data;

protected:
    // Tells the screen, when it still exists.
    void report(const ViewState& newState) const {
        if (auto screen = stateDelegation.lock())
            screen->stateChanged(newState);
    }
};

} // namespace Pictora
