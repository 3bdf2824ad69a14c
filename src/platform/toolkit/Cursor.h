#pragma once
// A system cursor, by its toolkit id (CURSOR_*).
namespace platform::toolkit {

struct Cursor {
    int id = 0;
    bool operator==(const Cursor&) const = default;
};

}  // namespace platform::toolkit
