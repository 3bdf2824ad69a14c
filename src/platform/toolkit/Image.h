#pragma once
// A picture decoded from PNG, GIF or ICO file bytes; an icon file keeps
// every picture it holds, so windows can pick the size they need.
#include <QIcon>
#include <QImage>
#include <string>
#include <vector>

namespace platform::toolkit {

class Display;

class Image {
public:
    // Throws std::runtime_error when the bytes are no picture Qt can read.
    Image(Display* display, const std::string& bytes);

    int getWidth() const;
    int getHeight() const;
    const std::vector<QImage>& frames() const { return frames_; }
    // Every picture, for Qt to pick a size from; empty once disposed.
    QIcon icon() const;
    void dispose() { frames_.clear(); disposed_ = true; }
    bool isDisposed() const { return disposed_; }
    Display* getDisplay() const { return display_; }

private:
    Display* display_;
    std::vector<QImage> frames_;
    bool disposed_ = false;
};

}  // namespace platform::toolkit
