#pragma once

// Puts the program's window into full screen and back. Requests are not
// waited for and report nothing back.
class WindowService {
public:
    virtual ~WindowService() = default;
    virtual void enterFullScreen() = 0;
    virtual void leaveFullScreen() = 0;
};
