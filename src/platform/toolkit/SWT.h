/*
 * Style constants are bit flags combined with |, while the event, colour and cursor constants are
 * plain numbers compared whole.
 */
#pragma once
// Style bits, event types, system colours and cursors of the toolkit, at the
// values the program's code passes and compares.
namespace platform::toolkit::SWT {

// Styles
inline constexpr int NONE = 0;
// Several styles share a bit: BAR, SEPARATOR, MULTI and ICON_INFORMATION are all 2, and POP_UP,
// PUSH and READ_ONLY are all 8, so a bit means something only to the class that tests it.
inline constexpr int BAR = 1 << 1;
inline constexpr int POP_UP = 1 << 3;
inline constexpr int SEPARATOR = 1 << 1;
inline constexpr int PUSH = 1 << 3;
inline constexpr int CHECK = 1 << 5;
inline constexpr int SINGLE = 1 << 2;
inline constexpr int MULTI = 1 << 1;
inline constexpr int READ_ONLY = 1 << 3;
// WRAP has the same value as CLOSE, 64.
inline constexpr int WRAP = 1 << 6;
inline constexpr int V_SCROLL = 1 << 9;
inline constexpr int H_SCROLL = 1 << 8;
// HORIZONTAL equals H_SCROLL (256) and VERTICAL equals V_SCROLL (512), so one bit serves both
// meanings.
inline constexpr int HORIZONTAL = 1 << 8;
inline constexpr int VERTICAL = 1 << 9;
inline constexpr int BORDER = 1 << 11;
inline constexpr int LEFT = 1 << 14;
inline constexpr int PASSWORD = 1 << 22;
inline constexpr int RESIZE = 1 << 4;
inline constexpr int TITLE = 1 << 5;
inline constexpr int CLOSE = 1 << 6;
inline constexpr int MIN = 1 << 7;
inline constexpr int MAX = 1 << 10;
inline constexpr int APPLICATION_MODAL = 1 << 16;
inline constexpr int OPEN = 1 << 12;
inline constexpr int SAVE = 1 << 13;
// BALLOON shares 4096 with OPEN.
inline constexpr int BALLOON = 1 << 12;
inline constexpr int ICON_ERROR = 1;
inline constexpr int ICON_INFORMATION = 1 << 1;

// Grid alignment
inline constexpr int BEGINNING = 1;
inline constexpr int FILL = 4;
// CENTER is bit 24, and END is 16777216 + 8 = 16777224, so neither collides with BEGINNING (1) or
// FILL (4).
inline constexpr int CENTER = 1 << 24;
inline constexpr int END = CENTER + 8;
// -1 has every bit set, so DEFAULT can only be tested with ==, never with &.
inline constexpr int DEFAULT = -1;

// Events
inline constexpr int KeyDown = 1;
inline constexpr int KeyUp = 2;
inline constexpr int MouseDown = 3;
inline constexpr int Dispose = 12;
inline constexpr int Selection = 13;
inline constexpr int DefaultSelection = 14;
inline constexpr int FocusIn = 15;
inline constexpr int FocusOut = 16;
inline constexpr int Close = 21;
inline constexpr int Show = 22;
inline constexpr int Hide = 23;
inline constexpr int Modify = 24;
inline constexpr int MenuDetect = 35;

// System colours and cursors
inline constexpr int COLOR_WHITE = 1;
inline constexpr int COLOR_BLACK = 2;
inline constexpr int COLOR_RED = 3;
inline constexpr int COLOR_BLUE = 9;
inline constexpr int COLOR_WIDGET_BACKGROUND = 22;
inline constexpr int COLOR_LINK_FOREGROUND = 36;  // the theme's colour of links
inline constexpr int CURSOR_ARROW = 0;
inline constexpr int CURSOR_HAND = 21;

}  // namespace platform::toolkit::SWT
