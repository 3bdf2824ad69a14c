/*
 * Decodes file bytes into one or more QImage frames by reading them through a read-only in-memory
 * buffer. Reading stops at the first frame that cannot be reached or decoded, and the constructor
 * throws when not even one frame was read. icon() turns the kept frames into one QIcon, and the
 * size getters report the first frame.
 */
#include "platform/toolkit/Image.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <stdexcept>

namespace platform::toolkit {

Image::Image(Display* display, const std::string& bytes) : display_(display) {
    QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // imageCount may report 0 for a format without a count; max(1, …) still tries one read.
    const int count = std::max(1, reader.imageCount());
    for (int i = 0; i < count; ++i) {
        // The first frame is read from the start without a jump.
        if (i > 0 && !reader.jumpToImage(i)) break;
        QImage frame = reader.read();
        if (frame.isNull()) break;
        frames_.push_back(std::move(frame));
    }
    if (frames_.empty())
        throw std::runtime_error("Unsupported or invalid image data: " + reader.errorString().toStdString());
}

QIcon Image::icon() const {
    QIcon icon;
    for (const QImage& frame : frames_) icon.addPixmap(QPixmap::fromImage(frame));
    return icon;
}

// Frames are cleared by dispose, so the width is then 0.
int Image::getWidth() const { return frames_.empty() ? 0 : frames_.front().width(); }

int Image::getHeight() const { return frames_.empty() ? 0 : frames_.front().height(); }

}  // namespace platform::toolkit
