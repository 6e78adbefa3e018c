// Driving Win32 windows under wine as a user would: waiting for a window,
// typing with SendInput, pressing keys, clicking and hovering with the
// mouse, and reading the screen's pixels (with a screenshot written as a
// BMP file for looking at afterwards).
#pragma once

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "windows/win32.h"

namespace sayvel::testing {

using namespace std::chrono_literals;

// Polls `done` on the calling thread about every 20 ms, so a predicate reading state shared with
// another thread must take that state's lock itself. It returns as soon as the condition holds;
// `limit` does not interrupt a predicate that blocks.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look: a condition that turned true during the final sleep still counts, and a zero
  // limit still tests once.
  return done();
}

// A visible top-level window of `cls` (any class when null) titled `title`.
inline HWND wait_for_window(const wchar_t* cls, const wchar_t* title,
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  HWND found = nullptr;
  wait_until(
      [&] {
        found = FindWindowW(cls, title);
        return found && IsWindowVisible(found);
      },
      limit);
  // On a timeout `found` may hold a window that exists but is still hidden, so visibility is
  // tested again before it is handed out.
  return found && IsWindowVisible(found) ? found : nullptr;
}

// Passing the whole sequence to one SendInput call keeps other input from slipping between its
// events. The pause only gives the receiver time to react; a caller that depends on the outcome
// still has to wait for it.
inline void send_inputs(std::vector<INPUT> inputs) {
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  std::this_thread::sleep_for(60ms);
}

inline INPUT key_input(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return in;
}

inline void press_key(WORD vk) {
  send_inputs({key_input(vk, false), key_input(vk, true)});
}

// Ctrl (or another modifier) held around `vk`.
inline void press_chord(WORD modifier, WORD vk) {
  // Released in reverse order, so the modifier is down for the whole press of `vk`.
  send_inputs({key_input(modifier, false), key_input(vk, false), key_input(vk, true),
               key_input(modifier, true)});
}

// Sends UTF-16 units rather than keys, which makes the text independent of the keyboard layout. A
// newline goes as a real Return key press, so a window handling VK_RETURN sees it.
inline void type_text(const std::wstring& text) {
  std::vector<INPUT> inputs;
  for (wchar_t c : text) {
    if (c == L'\n') {
      inputs.push_back(key_input(VK_RETURN, false));
      inputs.push_back(key_input(VK_RETURN, true));
      continue;
    }
    for (bool up : {false, true}) {
      INPUT in{};
      in.type = INPUT_KEYBOARD;
      // `wVk` stays 0, as KEYEVENTF_UNICODE requires; the scan code field carries the character.
      in.ki.wScan = c;
      in.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
      inputs.push_back(in);
    }
  }
  send_inputs(inputs);
}

// Injected keys go to whatever has the focus, so this comes before any typing. A failure is only
// printed, and the caller carries on.
inline void bring_to_front(HWND window) {
  SetForegroundWindow(window);
  if (!wait_until([&] { return GetForegroundWindow() == window; }, 2s))
    std::fprintf(stderr, "not in front: %p, front %p\n", (void*)window,
                 (void*)GetForegroundWindow());
}

// The centre of a control in screen co-ordinates.
inline POINT centre_of(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Absolute mouse positions run from 0 to 65535 across the primary screen, hence the scaling by
// size minus one. On a screen 1920 wide, x = 1919 gives 65535 and x = 960 gives 32785.
inline INPUT mouse_input(DWORD flags, POINT at) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = MulDiv(at.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
  in.mi.dy = MulDiv(at.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
  in.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
  return in;
}

inline void move_mouse(POINT at) {
  send_inputs({mouse_input(0, at)});
}

// Leaves the button held, so a test can look at the pressed state; pair it with `mouse_up`.
inline void mouse_down(POINT at) {
  send_inputs({mouse_input(0, at), mouse_input(MOUSEEVENTF_LEFTDOWN, at)});
}

inline void mouse_up(POINT at) {
  send_inputs({mouse_input(MOUSEEVENTF_LEFTUP, at)});
}

inline void click(POINT at) {
  send_inputs({mouse_input(0, at), mouse_input(MOUSEEVENTF_LEFTDOWN, at),
               mouse_input(MOUSEEVENTF_LEFTUP, at)});
}

inline void click(HWND control) {
  click(centre_of(control));
}

// The screen's pixels, captured at once.
class Screenshot {
 public:
  Screenshot() {
    width_ = GetSystemMetrics(SM_CXSCREEN);
    height_ = GetSystemMetrics(SM_CYSCREEN);
    pixels_.assign(static_cast<std::size_t>(width_) * height_, 0);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width_;
    // A negative height makes the bitmap top-down: row 0 is the top of the screen, as the indexing
    // in `at` expects.
    info.bmiHeader.biHeight = -height_;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    BitBlt(dc, 0, 0, width_, height_, screen, 0, 0, SRCCOPY);
    // GDI may batch drawing calls; the copy has to be finished before the bitmap's memory is read
    // directly.
    GdiFlush();
    // Rows of 32-bit pixels need no padding, so the image copies as one block.
    std::memcpy(pixels_.data(), bits, pixels_.size() * 4);
    // A bitmap cannot be deleted while it is selected into a device context.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
  }

  // 0xRRGGBB at a screen point (0 outside the screen).
  unsigned at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    // Bytes lie in memory as blue, green, red, unused, so f1 66 63 reads as 0x6366f1 once the mask
    // drops the top byte.
    return pixels_[static_cast<std::size_t>(y) * width_ + x] & 0xffffff;
  }
  // At a point of `window`'s client area.
  unsigned at(HWND window, int x, int y) const {
    // The window's position is looked up now, not at capture, so a window moved since then yields
    // the wrong pixels.
    POINT p{x, y};
    ClientToScreen(window, &p);
    return at(p.x, p.y);
  }
  // How many pixels of a client rectangle have `rgb`.
  int count(HWND window, RECT r, unsigned rgb) const {
    // Only exact matches count, so blended edge pixels of text are left out. The right and bottom
    // edges are exclusive.
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += at(window, x, y) == rgb;
    return n;
  }
  // The pixels of a client rectangle, row by row.
  std::vector<unsigned> region(HWND window, RECT r) const {
    std::vector<unsigned> out;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) out.push_back(at(window, x, y));
    return out;
  }

  // Writes the window's outer rectangle as a 24-bit BMP.
  void save(HWND window, const std::string& path) const {
    RECT r;
    GetWindowRect(window, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    // BMP rows are padded to a multiple of 4 bytes: 501 pixels take 1503 bytes and get a stride of
    // 1504.
    const int stride = (w * 3 + 3) & ~3;
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER head{};
    head.biSize = sizeof(head);
    head.biWidth = w;
    head.biHeight = -h;
    head.biPlanes = 1;
    head.biBitCount = 24;
    file.bfType = 0x4d42;
    file.bfOffBits = sizeof(file) + sizeof(head);
    file.bfSize = file.bfOffBits + static_cast<DWORD>(stride * h);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof(file));
    out.write(reinterpret_cast<const char*>(&head), sizeof(head));
    // Reused for each row; the padding bytes are never written and stay 0.
    std::vector<char> row(static_cast<std::size_t>(stride), 0);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        unsigned p = at(r.left + x, r.top + y);
        row[x * 3] = static_cast<char>(p & 0xff);
        row[x * 3 + 1] = static_cast<char>((p >> 8) & 0xff);
        row[x * 3 + 2] = static_cast<char>((p >> 16) & 0xff);
      }
      out.write(row.data(), stride);
    }
  }

 private:
  int width_ = 0, height_ = 0;
  std::vector<unsigned> pixels_;
};

// Skips the leading `#`, so "#6366f1" becomes 0x6366f1, directly comparable with what `at`
// returns.
inline unsigned hex(const char* colour) {
  return static_cast<unsigned>(std::stoul(colour + 1, nullptr, 16));
}

// Where the tests leave their screenshots.
inline std::string screenshot_path(const std::string& name) {
  std::string dir = std::string(SAYVEL_BINARY_DIR) + "/screenshots";
  // The result is ignored because the directory usually exists already. Only this last level is
  // created.
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir + "/" + name + ".bmp";
}

// A child of `parent` by its control id.
inline HWND control(HWND parent, int id) {
  return GetDlgItem(parent, id);
}

inline std::wstring text_of(HWND window) {
  int n = GetWindowTextLengthW(window);
  std::wstring s(static_cast<std::size_t>(n) + 1, L'\0');
  // Trims the terminator's slot, and follows the count actually copied, since the reported length
  // can exceed it.
  s.resize(static_cast<std::size_t>(GetWindowTextW(window, s.data(), n + 1)));
  return s;
}

// Client rectangle of a child control, in its parent's client co-ordinates.
inline RECT rect_in_parent(HWND child) {
  RECT r;
  GetWindowRect(child, &r);
  // Treats the rectangle as two points, its corners, and maps both from the screen to the parent.
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// A message box titled `title` whose text contains `needle`.
inline HWND find_message_box(const std::wstring& title, const std::wstring& needle,
                             std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  HWND found = nullptr;
  wait_until(
      [&] {
        found = nullptr;
        HWND box = nullptr;
        // Passing the previous box resumes the search after it, so several boxes with the same
        // title are each examined.
        while ((box = FindWindowExW(nullptr, box, L"#32770", title.c_str()))) {
          wchar_t text[1024] = {};
          GetDlgItemTextW(box, 0xFFFF, text, 1023);
          if (std::wstring(text).find(needle) != std::wstring::npos && IsWindowVisible(box)) {
            found = box;
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

inline std::wstring message_box_text(HWND box) {
  wchar_t text[1024] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 1023);
  return text;
}

}  // namespace sayvel::testing
