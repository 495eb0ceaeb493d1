#pragma once
// Synthetic input through an X server's XTest extension, as a user gives it: pointer moves,
// button presses, the wheel and keys go to whatever window is under the pointer or has the
// focus, through the whole path a program's events take. Also reads the screen back
// (XGetImage), faster than an outside tool. Header-only for the tests that drive windows.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/framework_gl/gl_harness.h"

namespace xinput {

class TXInput
{
public:
    // Connects to ADisplay (":N"); Connected() is false when that fails or XTest is missing.
    explicit TXInput(const std::string& ADisplay)
    {
        FDisplay = XOpenDisplay(ADisplay.c_str());
        int event = 0, error = 0, major = 0, minor = 0;
        if (FDisplay && !XTestQueryExtension(FDisplay, &event, &error, &major, &minor)) {
            XCloseDisplay(FDisplay);
            FDisplay = nullptr;
        }
    }
    ~TXInput()
    {
        if (FDisplay) XCloseDisplay(FDisplay);
    }
    TXInput(const TXInput&) = delete;
    TXInput& operator=(const TXInput&) = delete;

    bool Connected() const { return FDisplay != nullptr; }

    // Between two events the program gets time to take the first, as between a user's.
    std::function<void()> Pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(40)); };

    void MoveTo(int AX, int AY)
    {
        XTestFakeMotionEvent(FDisplay, -1, AX, AY, CurrentTime);
        Flush();
    }
    // Button 1 left, 3 right, 4 and 5 the wheel up and down.
    void Press(unsigned AButton)
    {
        XTestFakeButtonEvent(FDisplay, AButton, True, CurrentTime);
        Flush();
    }
    void Release(unsigned AButton)
    {
        XTestFakeButtonEvent(FDisplay, AButton, False, CurrentTime);
        Flush();
    }
    void Click(int AX, int AY, unsigned AButton = 1)
    {
        MoveTo(AX, AY);
        Press(AButton);
        Release(AButton);
    }
    // A press at the start, moves in ASteps steps, the release at the end.
    void Drag(int AX0, int AY0, int AX1, int AY1, unsigned AButton = 1, int ASteps = 8)
    {
        MoveTo(AX0, AY0);
        Press(AButton);
        for (int i = 1; i <= ASteps; ++i) MoveTo(AX0 + (AX1 - AX0) * i / ASteps, AY0 + (AY1 - AY0) * i / ASteps);
        Release(AButton);
    }
    void Wheel(bool AUp, int ANotches = 1)
    {
        for (int i = 0; i < ANotches; ++i) {
            Press(AUp ? 4 : 5);
            Release(AUp ? 4 : 5);
        }
    }
    void KeyDown(KeySym AKey)
    {
        XTestFakeKeyEvent(FDisplay, XKeysymToKeycode(FDisplay, AKey), True, CurrentTime);
        Flush();
    }
    void KeyUp(KeySym AKey)
    {
        XTestFakeKeyEvent(FDisplay, XKeysymToKeycode(FDisplay, AKey), False, CurrentTime);
        Flush();
    }
    // A key (a keysym such as XK_BackSpace) pressed and released at once, as xdotool does,
    // optionally with Ctrl held.
    void Key(KeySym AKey, bool ACtrl = false)
    {
        const KeyCode ctrl = XKeysymToKeycode(FDisplay, XK_Control_L);
        if (ACtrl) {
            XTestFakeKeyEvent(FDisplay, ctrl, True, CurrentTime);
            Flush();
        }
        const KeyCode code = XKeysymToKeycode(FDisplay, AKey);
        XTestFakeKeyEvent(FDisplay, code, True, CurrentTime);
        XTestFakeKeyEvent(FDisplay, code, False, CurrentTime);
        Flush();
        if (ACtrl) {
            XTestFakeKeyEvent(FDisplay, ctrl, False, CurrentTime);
            Flush();
        }
    }
    // Plain text of characters that have a key of their own (letters, digits, "/", ".", "_"
    // with shift), each pressed and released at once.
    void Type(const std::string& AText)
    {
        for (char c : AText) {
            KeySym sym = NoSymbol;
            bool shift = false;
            switch (c) {
            case '/': sym = XK_slash; break;
            case '.': sym = XK_period; break;
            case '-': sym = XK_minus; break;
            case ' ': sym = XK_space; break;
            case '_':
                sym = XK_underscore;
                shift = true;
                break;
            default:
                if (c >= 'A' && c <= 'Z') {
                    shift = true;
                    sym = XK_a + (c - 'A');
                } else {
                    sym = static_cast<KeySym>(static_cast<unsigned char>(c));
                }
            }
            const KeyCode shiftCode = XKeysymToKeycode(FDisplay, XK_Shift_L);
            KeyCode code = XKeysymToKeycode(FDisplay, sym);
            if (c == '_') code = XKeysymToKeycode(FDisplay, XK_minus);
            if (shift) XTestFakeKeyEvent(FDisplay, shiftCode, True, CurrentTime);
            XTestFakeKeyEvent(FDisplay, code, True, CurrentTime);
            XTestFakeKeyEvent(FDisplay, code, False, CurrentTime);
            if (shift) XTestFakeKeyEvent(FDisplay, shiftCode, False, CurrentTime);
            Flush();
        }
    }

    // The screen's rectangle (AX, AY, AWidth, AHeight) read back.
    gltest::TScreenshot Grab(int AX, int AY, int AWidth, int AHeight) const
    {
        gltest::TScreenshot shot;
        XImage* image = XGetImage(FDisplay, DefaultRootWindow(FDisplay), AX, AY, static_cast<unsigned>(AWidth),
            static_cast<unsigned>(AHeight), AllPlanes, ZPixmap);
        if (!image) return shot;
        shot.Width = AWidth;
        shot.Height = AHeight;
        shot.Pixels.resize(static_cast<size_t>(AWidth) * AHeight);
        for (int y = 0; y < AHeight; ++y)
            for (int x = 0; x < AWidth; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                shot.Pixels[static_cast<size_t>(y) * AWidth + x] = {
                    static_cast<uint8_t>((p & image->red_mask) >> gltest::detail::MaskShift(image->red_mask)),
                    static_cast<uint8_t>((p & image->green_mask) >> gltest::detail::MaskShift(image->green_mask)),
                    static_cast<uint8_t>((p & image->blue_mask) >> gltest::detail::MaskShift(image->blue_mask)), 255};
            }
        XDestroyImage(image);
        return shot;
    }

private:
    void Flush()
    {
        XSync(FDisplay, False);
        if (Pause) Pause();
    }

    Display* FDisplay = nullptr;
};

} // namespace xinput

// Xlib's macros would turn the framework's enumerators (TAlignLayout::None, ...) into numbers.
#undef None
#undef Bool
#undef Status
#undef True
#undef False
#undef Always
#undef Success
#undef CurrentTime
