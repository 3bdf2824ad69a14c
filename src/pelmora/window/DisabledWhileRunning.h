#pragma once
// A trigger's control stays disabled for the length of the run it started and
// is enabled again however the run ends (returns or raises).
namespace pelmora::window {

template <class Control>
class DisabledWhileRunning {
public:
    explicit DisabledWhileRunning(Control* control) : control(control) { control->setEnabled(false); }
    ~DisabledWhileRunning() {
        // The window may have been closed during the run.
        if (!control->isDisposed()) control->setEnabled(true);
    }
    DisabledWhileRunning(const DisabledWhileRunning&) = delete;
    DisabledWhileRunning& operator=(const DisabledWhileRunning&) = delete;

private:
    Control* control;
};

}  // namespace pelmora::window
